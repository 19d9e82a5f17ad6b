// The phone app's two bundle settings and the account-deletion address:
// any text either yields nothing or an address that passes its checks again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "presentation/account_pages.hpp"
#include "presentation/phone_app_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The address setting up to the first NUL, the store identifier after it.
  const auto split = text.find('\0');
  const std::string address(text.substr(0, split));
  const std::string identifier(split == std::string_view::npos ? std::string_view() : text.substr(split + 1));
  if (const auto link = presentation::iPhoneAppStoreURL(address, identifier)) {
    const auto parsed = presentation::parseRawURL(*link);
    if (!parsed || parsed->scheme != "https" || parsed->user || parsed->path.size() < 2) std::abort();
    // An accepted link is accepted again as it stands.
    if (presentation::iPhoneAppStoreURL(*link, std::nullopt) != link) std::abort();
    (void)presentation::isAppStoreListing(*link);
  }
  if (const auto removal = presentation::deleteAccountURL(std::string(text))) {
    if (presentation::deleteAccountURL(*removal) != removal) std::abort();
  }
  (void)presentation::trimSpacesAndTabs(text);
  (void)presentation::avatarInitials(text);
  return 0;
}
