/*
 * Reads and writes the fields that message payloads are made of, integers with the most
 * significant byte first. Larger reads are built from smaller ones: a string is a u16 count and
 * then a view, a UUID is parsed from such a string, and the first failure is passed up to the
 * caller. The append functions mirror them at the end of a byte vector and report no errors, so
 * text or data too long for its count is cut instead.
 */
#include "protocol/byte_codec.hpp"

#include <cstring>

namespace protocol {

const char* describe(ReadError error) {
  switch (error) {
    case ReadError::outOfBounds: return "outOfBounds";
    case ReadError::invalidUTF8: return "invalidUTF8";
    case ReadError::invalidUUID: return "invalidUUID";
    case ReadError::invalidEnumRawValue: return "invalidEnumRawValue";
  }
  return "unknown";
}

ReadResult<std::uint8_t> ByteReader::readUInt8() { return readInteger<std::uint8_t>(); }
ReadResult<std::uint16_t> ByteReader::readUInt16() { return readInteger<std::uint16_t>(); }
ReadResult<std::uint32_t> ByteReader::readUInt32() { return readInteger<std::uint32_t>(); }
ReadResult<std::uint64_t> ByteReader::readUInt64() { return readInteger<std::uint64_t>(); }

ReadResult<float> ByteReader::readFloat32() {
  auto bits = readUInt32();
  if (!bits) return std::unexpected(bits.error());
  return std::bit_cast<float>(*bits);
}

ReadResult<bool> ByteReader::readBool() {
  auto byte = readUInt8();
  if (!byte) return std::unexpected(byte.error());
  return *byte != 0;
}

ReadResult<ByteView> ByteReader::readByteView(std::int64_t count) {
  // Comparing with what remains, rather than adding to the position, keeps a huge count from
  // wrapping round. A count of zero succeeds even at the end.
  if (count < 0 || static_cast<std::uint64_t>(count) > remaining()) return std::unexpected(ReadError::outOfBounds);
  // The view borrows the reader's bytes and is valid only while their buffer lives; readBytes
  // copies.
  auto view = bytes_.subspan(position_, static_cast<std::size_t>(count));
  position_ += static_cast<std::size_t>(count);
  return view;
}

ReadResult<Bytes> ByteReader::readBytes(std::int64_t count) {
  auto view = readByteView(count);
  if (!view) return std::unexpected(view.error());
  return Bytes(view->begin(), view->end());
}

// A failure can leave the position moved: past the count when the body is short, past the whole
// string when its UTF-8 is ill-formed.
ReadResult<std::string> ByteReader::readString() {
  auto count = readUInt16();
  if (!count) return std::unexpected(count.error());
  auto view = readByteView(*count);
  if (!view) return std::unexpected(view.error());
  if (!isValidUTF8(*view)) return std::unexpected(ReadError::invalidUTF8);
  return toString(*view);
}

ReadResult<Bytes> ByteReader::readData() {
  auto count = readUInt32();
  if (!count) return std::unexpected(count.error());
  // The count is checked against the remaining bytes before anything is allocated, so a false one
  // costs no memory.
  return readBytes(*count);
}

ReadResult<Uuid> ByteReader::readUUID() {
  auto text = readString();
  if (!text) return std::unexpected(text.error());
  auto uuid = Uuid::parse(*text);
  if (!uuid) return std::unexpected(ReadError::invalidUUID);
  return *uuid;
}

std::optional<std::uint64_t> ByteReader::readOptionalTrailingUInt64() {
  if (remaining() < 8) return std::nullopt;
  // Needs no check of its own: too few bytes is the read's only failure, ruled out above.
  return *readUInt64();
}

void appendUInt8(Bytes& out, std::uint8_t value) { out.push_back(value); }

void appendUInt16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void appendUInt32(Bytes& out, std::uint32_t value) {
  // The shift must be signed, as the loop ends when it reaches -8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendUInt64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendFloat32(Bytes& out, float value) { appendUInt32(out, std::bit_cast<std::uint32_t>(value)); }

void appendBool(Bytes& out, bool value) { out.push_back(value ? 1 : 0); }

void appendRaw(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void appendLengthPrefixedString(Bytes& out, std::string_view text) {
  // With 65,536 bytes ending in a two-byte character, the cut falls back to 65,534, so the cast
  // below loses nothing.
  auto fitted = utf8Prefix(text, maxStringBytes);
  appendUInt16(out, static_cast<std::uint16_t>(fitted.size()));
  appendRaw(out, asBytes(fitted));
}

void appendLengthPrefixedData(Bytes& out, ByteView bytes) {
  if (bytes.size() > maxDataBytes) bytes = bytes.first(static_cast<std::size_t>(maxDataBytes));
  appendUInt32(out, static_cast<std::uint32_t>(bytes.size()));
  appendRaw(out, bytes);
}

void appendUUID(Bytes& out, const Uuid& uuid) { appendLengthPrefixedString(out, uuid.uuidString()); }

}  // namespace protocol
