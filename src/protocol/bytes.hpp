#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline Bytes toBytes(std::string_view text) {
  auto view = asBytes(text);
  return Bytes(view.begin(), view.end());
}
inline std::string toString(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(ByteView bytes);
// The well-formed sequence at `i`, stepping `i` past it; none when the bytes
// there are ill-formed or cut short (and `i` stays).
std::optional<char32_t> decodeUTF8Scalar(ByteView bytes, std::size_t& i);
// The scalars of `text` up to its first ill-formed byte.
std::u32string utf8Scalars(std::string_view text);
// One scalar as UTF-8; the caller keeps to Unicode scalar values.
std::string utf8Of(char32_t scalar);
inline bool isValidUTF8(std::string_view text) { return isValidUTF8(asBytes(text)); }

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// character boundary (for valid UTF-8 input).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// Lower-case hexadecimal text of the bytes; for logs of public values and tests.
std::string hexString(ByteView bytes);

}  // namespace protocol
