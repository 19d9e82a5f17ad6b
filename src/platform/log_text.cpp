#include "platform/log_text.hpp"

#include <cstdint>

namespace platform {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at the start of `text` and
// its code point; a length of 0 when it is not one (a stray continuation
// byte, an overlong form, a surrogate, a truncated sequence, past U+10FFFF).
std::size_t decode(std::string_view text, char32_t& code) {
  const auto b0 = static_cast<std::uint8_t>(text[0]);
  std::size_t length = 0;
  char32_t lowest = 0;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, code = b0 & 0x1f, lowest = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, code = b0 & 0x0f, lowest = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, code = b0 & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if ((b & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3f);
  }
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// The characters shown by their code point: the C1 controls (a stray byte
// of the same value is "\xNN", so the two read apart), the line breaks a
// viewer may honour beside those (U+0085 is C1; U+2028, U+2029), with which a
// name could forge a line, and the bidirectional controls, which move or turn
// around the text after them so that a line's end shows in its middle. The
// zero-width characters (U+200B to U+200D, U+2060 to U+2064, U+FEFF) stay as
// they are: they neither break a line nor move or hide any of its other
// text, and the joiners are part of ordinary names (emoji sequences, Persian
// and Indic scripts).
bool shownByCodePoint(char32_t code) {
  return (code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029 || code == 0x061c || code == 0x200e ||
         code == 0x200f || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

void appendLogSafe(std::string& out, std::string_view text, std::size_t limit) {
  const std::size_t start = out.size();
  auto fits = [&](std::size_t more) { return limit == std::string::npos || out.size() - start + more <= limit; };
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode(text.substr(i), code);
    if (length == 0 || code < 0x20 || code == 0x7f) {
      // A stray byte is shown as itself; below 0x80 the byte is the character.
      const auto value = static_cast<std::uint8_t>(text[i]);
      if (!fits(4)) return;
      const char escape[] = {'\\', 'x', hexDigits[value >> 4], hexDigits[value & 15]};
      out.append(escape, sizeof escape);
      i += 1;
    } else if (shownByCodePoint(code)) {
      if (!fits(6)) return;
      const char escape[] = {'\\', 'u', hexDigits[(code >> 12) & 15], hexDigits[(code >> 8) & 15],
                             hexDigits[(code >> 4) & 15], hexDigits[code & 15]};
      out.append(escape, sizeof escape);
      i += length;
    } else if (code == '\\') {
      if (!fits(2)) return;
      out.append("\\\\");
      i += 1;
    } else {
      if (!fits(length)) return;
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

}  // namespace platform
