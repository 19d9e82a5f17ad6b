// Any bytes a peer can put into a log line (a phone's name, a backend's or
// agent's text), through the log's own formatting: the record is one line of
// well-formed UTF-8 with no control character, line or paragraph separator
// or bidirectional formatting character left; it reads back as exactly the
// bytes that went in, and the clipped form as the start of them, within its
// bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log.hpp"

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
    if (code == 0x2028 || code == 0x2029) std::abort();
    if (code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
        (code >= 0x2066 && code <= 0x2069) || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
      std::abort();
    i += length;
  }
}

unsigned hexValue(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
    else std::abort();
  }
  return value;
}

// The bytes an escaped text stands for; ends the run on a backslash that
// starts no escape, which a reader could take either way.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) std::abort();
    const char kind = text[++i];
    if (kind == '\\') {
      out += '\\';
    } else if (kind == 'x' && i + 3 <= text.size()) {
      out += static_cast<char>(hexValue(text.substr(i + 1, 2)));
      i += 2;
    } else if (kind == 'u' && i + 5 <= text.size()) {
      const unsigned code = hexValue(text.substr(i + 1, 4));
      if (code < 0x80) std::abort();
      if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
      } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      }
      out += static_cast<char>(0x80 | (code & 0x3f));
      i += 4;
    } else {
      std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::logdetail::makeArg;
  using platform::logdetail::render;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::logdetail::Arg args[] = {makeArg(text), makeArg(size > 0 ? text[0] : 'a')};
  checkLine(render("peer %{public}s said %{public}c", args, 2));

  const auto whole = render("%{public}s", args, 1);
  checkLine(whole);
  if (unescaped(whole) != text) std::abort();

  const auto clipped = render("%{public}.200s", args, 1);
  if (clipped.size() > 200) std::abort();
  checkLine(clipped);
  const auto start = unescaped(clipped);
  if (!text.starts_with(start)) std::abort();
  return 0;
}
