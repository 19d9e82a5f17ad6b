#pragma once
#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

// Cases in wire order; `invalidEnumRawValue` is raised by payload codecs, never by the reader.
enum class ReadError { outOfBounds, invalidUTF8, invalidUUID, invalidEnumRawValue };

const char* describe(ReadError error);

template <typename T>
using ReadResult = std::expected<T, ReadError>;

// Reads the field kinds of every payload. A primitive read advances only when
// it succeeds; after any failure the decoder abandons the reader.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

  ReadResult<std::uint8_t> readUInt8();
  ReadResult<std::uint16_t> readUInt16();
  ReadResult<std::uint32_t> readUInt32();
  ReadResult<std::uint64_t> readUInt64();
  ReadResult<float> readFloat32();
  ReadResult<bool> readBool();  // any non-zero byte is true
  // A count below zero is outOfBounds, so a length computed by a caller can
  // never turn into a huge unsigned read.
  ReadResult<Bytes> readBytes(std::int64_t count);
  ReadResult<ByteView> readByteView(std::int64_t count);
  ReadResult<std::string> readString();  // u16 count, strict UTF-8
  ReadResult<Bytes> readData();          // u32 count, then the bytes
  ReadResult<Uuid> readUUID();
  // Absent without reading when fewer than 8 bytes remain.
  std::optional<std::uint64_t> readOptionalTrailingUInt64();

  std::size_t remaining() const { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }

 private:
  template <typename T>
  ReadResult<T> readInteger() {
    if (remaining() < sizeof(T)) return std::unexpected(ReadError::outOfBounds);
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes_[position_ + i]);
    position_ += sizeof(T);
    return value;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

inline constexpr std::size_t maxStringBytes = 0xFFFF;
inline constexpr std::uint64_t maxDataBytes = 0xFFFFFFFFull;

void appendUInt8(Bytes& out, std::uint8_t value);
void appendUInt16(Bytes& out, std::uint16_t value);
void appendUInt32(Bytes& out, std::uint32_t value);
void appendUInt64(Bytes& out, std::uint64_t value);
void appendFloat32(Bytes& out, float value);
void appendBool(Bytes& out, bool value);
void appendRaw(Bytes& out, ByteView bytes);
// Text longer than a u16 count can carry is cut on a character boundary, so
// the prefix always tells the truth about the bytes that follow.
void appendLengthPrefixedString(Bytes& out, std::string_view text);
// Data longer than a u32 count can carry is cut to 4,294,967,295 bytes.
void appendLengthPrefixedData(Bytes& out, ByteView bytes);
void appendUUID(Bytes& out, const Uuid& uuid);

}  // namespace protocol
