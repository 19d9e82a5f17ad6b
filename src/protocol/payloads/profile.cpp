#include "protocol/payloads/profile.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {

void PeerProfilePayload::encode(Bytes& out) const {
  appendLengthPrefixedString(out, displayName);
  appendLengthPrefixedData(out, avatar);
}

CodecResult<PeerProfilePayload> PeerProfilePayload::decode(ByteReader& reader) {
  PeerProfilePayload payload;
  HOST_TRY(payload.displayName, reader.readString());
  if (payload.displayName.size() > maxDisplayNameBytes) return std::unexpected(CodecError(PayloadError{}));
  HOST_TRY(payload.avatar, payload_detail::readDataAtMost(reader, maxAvatarBytes, CodecError(PayloadError{})));
  return payload;
}

}  // namespace protocol
