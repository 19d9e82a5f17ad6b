// A phone's lock-screen secret as the sign-in policy validates it before
// anything is typed: accepted exactly when it is 1 to 256 bytes of
// well-formed UTF-8 free of control and separator characters, and then the
// scalars are the text's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/sign_in_policy.hpp"
#include "protocol/bytes.hpp"

namespace {

bool refused(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const protocol::ByteView bytes(data, size);
  auto text = app::SignInSecret::validatedText(bytes);

  const std::string_view view(reinterpret_cast<const char*>(data), size);
  const std::u32string scalars = protocol::isValidUTF8(bytes) ? protocol::utf8Scalars(view) : std::u32string();
  bool acceptable = size >= 1 && size <= app::SignInSecret::maxBytes && protocol::isValidUTF8(bytes);
  for (char32_t c : scalars) acceptable = acceptable && !refused(c);
  if (text.has_value() != acceptable) std::abort();
  if (!text) return 0;

  if (text->size() != scalars.size()) std::abort();
  std::string again;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] != scalars[i]) std::abort();
    again += protocol::utf8Of((*text)[i]);
  }
  if (again != view) std::abort();
  return 0;
}
