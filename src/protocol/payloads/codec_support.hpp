#pragma once
// Helpers shared by the payload codecs of this folder; not for other users.
#include <cstdint>
#include <expected>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/try.hpp"

namespace protocol::payload_detail {

inline std::unexpected<CodecError> invalidPayload() { return std::unexpected(CodecError(DecodeError::invalidPayload())); }
inline std::unexpected<CodecError> invalidEnumRawValue() { return std::unexpected(CodecError(ReadError::invalidEnumRawValue)); }

// A data field whose announced length is refused before any byte is copied.
inline CodecResult<Bytes> readDataAtMost(ByteReader& reader, std::uint64_t maxBytes, const CodecError& tooLong) {
  HOST_TRY(auto count, reader.readUInt32());
  if (count > maxBytes) return std::unexpected(tooLong);
  HOST_TRY(auto bytes, reader.readBytes(count));
  return bytes;
}

// A data field that must be exactly `size` bytes long.
inline CodecResult<Bytes> readDataOfSize(ByteReader& reader, std::uint64_t size) {
  HOST_TRY(auto count, reader.readUInt32());
  if (count != size) return invalidPayload();
  HOST_TRY(auto bytes, reader.readBytes(count));
  return bytes;
}

}  // namespace protocol::payload_detail
