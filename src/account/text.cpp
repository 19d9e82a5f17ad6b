/*
 * Works on UTF-8 text byte by byte. Trimming, counting and truncating all step through
 * sequenceLength, which decodes one scalar and says how far to move, so they agree on where a
 * character begins. Malformed input is never rejected: each bad byte passes as one U+FFFD.
 */
#include "account/text.hpp"

#include <cstdint>

namespace account {

// Bytes outside A-Z stay as they are, so multi-byte sequences survive and the result doesn't
// depend on the locale.
std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

namespace {

// Length of the UTF-8 sequence at `i`, or 1 for a malformed byte.
std::size_t sequenceLength(std::string_view text, std::size_t i, char32_t* scalar) {
  auto b = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
  // byte gets 0.
  std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    *scalar = 0xFFFD;
    return 1;
  }
  char32_t value = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if ((c >> 6) != 2) {
      *scalar = 0xFFFD;
      // Advancing by one lets the byte that broke the sequence be read again as a possible start.
      return 1;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (c & 0x3F);
  }
  *scalar = value;
  return length;
}

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t scalar = 0;
    auto length = sequenceLength(text, begin, &scalar);
    if (!isWhitespaceOrNewline(scalar)) break;
    begin += length;
  }
  // Scans forward, moving end only past non-blank scalars: " a b " gives begin 1, end 4. All-blank
  // text leaves end at begin, so the result is empty.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t scalar = 0;
    auto length = sequenceLength(text, i, &scalar);
    i += length;
    if (!isWhitespaceOrNewline(scalar)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    char32_t scalar = 0;
    i += sequenceLength(text, i, &scalar);
  }
  return count;
}

std::string truncatedCharacters(std::string_view text, std::size_t limit, std::string_view ellipsis) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < limit) {
    char32_t scalar = 0;
    i += sequenceLength(text, i, &scalar);
    ++count;
  }
  // Text of exactly limit characters comes back whole: "abc" with limit 3 gets no ellipsis, with
  // limit 2 it becomes "ab" plus the ellipsis.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + std::string(ellipsis);
}

std::string lowerHex(protocol::ByteView bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace account
