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

bool bidiControl(char32_t code) {
  return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

void appendLogSafe(std::string& out, std::string_view text, std::size_t limit) {
  const std::size_t start = out.size();
  auto fits = [&](std::size_t more) { return limit == std::string::npos || out.size() - start + more <= limit; };
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode(text.substr(i), code);
    if (length == 0 || code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f)) {
      // C1 controls show their code point, a stray byte itself.
      const auto value = length == 0 ? static_cast<std::uint8_t>(text[i]) : static_cast<std::uint8_t>(code);
      if (!fits(4)) return;
      const char escape[] = {'\\', 'x', hexDigits[value >> 4], hexDigits[value & 15]};
      out.append(escape, sizeof escape);
      i += length == 0 ? 1 : length;
    } else if (bidiControl(code)) {
      if (!fits(6)) return;
      const char escape[] = {'\\', 'u', hexDigits[(code >> 12) & 15], hexDigits[(code >> 8) & 15],
                             hexDigits[(code >> 4) & 15], hexDigits[code & 15]};
      out.append(escape, sizeof escape);
      i += length;
    } else {
      if (!fits(length)) return;
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

std::string logSafe(std::string_view text) {
  std::string out;
  appendLogSafe(out, text, maxLogTextBytes);
  return out;
}

}  // namespace platform
