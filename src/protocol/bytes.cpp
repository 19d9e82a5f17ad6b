/*
 * Converts between bytes, UTF-8 text and Unicode scalars. Validation and scalar extraction both
 * step through the input with decodeUTF8Scalar, so they agree on what is well formed. Encoding,
 * prefix cutting and hex output do no validation of their own.
 */
#include "protocol/bytes.hpp"

namespace protocol {

std::optional<char32_t> decodeUTF8Scalar(ByteView bytes, std::size_t& i) {
  if (i >= bytes.size()) return std::nullopt;
  const std::uint8_t b0 = bytes[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = 0;
  // The allowed range of the second byte rules out overlong forms,
  // surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only begin overlong forms; 80 to BF cannot begin a
  // character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    // E0 9F BF would give U+07FF, which fits two bytes; ED A0 80 would give the surrogate U+D800.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    // F0 8F BF BF would give U+FFFF, which fits three bytes; F4 90 80 80 would give 0x110000.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = bytes[i + k];
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return std::nullopt;
    // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  i += length;
  return value;
}

bool isValidUTF8(ByteView s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!decodeUTF8Scalar(s, i)) return false;
  return true;
}

std::u32string utf8Scalars(std::string_view text) {
  const ByteView bytes = asBytes(text);
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto scalar = decodeUTF8Scalar(bytes, i);
    // A failed decode leaves `i` in place, so going on would loop for ever.
    if (!scalar) break;
    out.push_back(*scalar);
  }
  return out;
}

std::string utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The result is a view into `text`. For the bytes 61 C3 A9 and a limit of 2, text[2] is a
// continuation byte, so the cut moves to 1 and only 61 is kept.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Step back over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string hexString(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace protocol
