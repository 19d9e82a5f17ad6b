/*
 * Shared helpers turn readable hex into payloads and payloads back into bytes or hex, so that
 * tests can state wire layouts as text. They work for a type that offers a static decode from a
 * ByteReader and an encode that appends to Bytes.
 */
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "support/hex.hpp"

namespace protocol::testing {

// Hexadecimal with spaces allowed between groups, for readable fixtures.
inline Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  return testsupport::bytesFromHex(digits);
}

template <typename Payload>
CodecResult<Payload> decodeHex(std::string_view text) {
  auto bytes = hex(text);
  ByteReader reader(bytes);
  // Bytes left in the reader are not checked, so a test about trailing input sees just what the
  // payload's own decode makes of it.
  return Payload::decode(reader);
}

template <typename Payload>
CodecResult<Payload> decodeBytes(const Bytes& bytes) {
  ByteReader reader(bytes);
  return Payload::decode(reader);
}

template <typename Payload>
Bytes encoded(const Payload& payload) {
  Bytes out;
  payload.encode(out);
  return out;
}

template <typename Payload>
std::string encodedHex(const Payload& payload) {
  return hexString(encoded(payload));
}

// The payload after `encode` then `decode`.
template <typename Payload>
Payload roundTrip(const Payload& payload) {
  auto decoded = decodeBytes<Payload>(encoded(payload));
  // Throwing before the dereference lets the helper return a plain payload; GoogleTest reports the
  // exception as a test failure.
  if (!decoded) throw std::runtime_error("round trip failed: " + describe(decoded.error()));
  return *decoded;
}

}  // namespace protocol::testing
