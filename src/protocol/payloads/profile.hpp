#pragma once
// The name and picture a phone's owner chose.
#include <cstddef>
#include <string>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

struct PeerProfilePayload {
  using PayloadError = PeerProfilePayloadError;  // tooLarge

  static constexpr std::size_t maxDisplayNameBytes = 512;
  static constexpr std::size_t maxAvatarBytes = 65'536;

  std::string displayName;
  Bytes avatar;  // may be empty

  bool operator==(const PeerProfilePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<PeerProfilePayload> decode(ByteReader& reader);
};

}  // namespace protocol
