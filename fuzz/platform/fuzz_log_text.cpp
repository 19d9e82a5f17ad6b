// Any bytes a peer can put into a log line (a phone's name, a backend's or
// agent's text), through the log's own formatting: the record is one line of
// well-formed UTF-8 with no control character or bidirectional formatting
// character left, and the clipped form stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "platform/log_text.hpp"

namespace {

// Ends the run when `text` is not well-formed UTF-8 or holds a character a
// log line must not.
void checkLine(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : 2;
    if (b0 >= 0x80 && (b0 < 0xc2 || b0 > 0xf4)) std::abort();
    if (i + length > text.size()) std::abort();
    char32_t code = length == 1 ? b0 : length == 2 ? (b0 & 0x1f) : length == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xc0) != 0x80) std::abort();
      code = (code << 6) | (b & 0x3f);
    }
    if (code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f)) std::abort();
    if (code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
        (code >= 0x2066 && code <= 0x2069) || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
      std::abort();
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::logdetail::Arg args[] = {platform::logdetail::makeArg(text),
                                           platform::logdetail::makeArg(size > 0 ? text[0] : 'a')};
  checkLine(platform::logdetail::render("peer %{public}s said %{public}c", args, 2));
  const auto clipped = platform::logSafe(text);
  if (clipped.size() > platform::maxLogTextBytes) std::abort();
  checkLine(clipped);
  return 0;
}
