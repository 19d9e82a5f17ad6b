// Every link the host is opened with goes through this reader first. Whatever
// it accepts has a scheme and holds no space or control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/url.hpp"

namespace {

void checkClean(const std::optional<std::string>& part) {
  if (!part) return;
  for (unsigned char c : *part)
    if (c <= 0x20 || c == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = account::parseURL(text);
  if (!url) return 0;
  if (!url->scheme || url->scheme->empty()) std::abort();
  checkClean(url->scheme);
  checkClean(url->host);
  checkClean(url->path);
  checkClean(url->query);
  checkClean(url->fragment);
  return 0;
}
