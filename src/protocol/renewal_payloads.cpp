#include "protocol/renewal_payloads.hpp"

#include "protocol/try.hpp"

namespace protocol {

void AccountAssertionRenewalPayload::encode(Bytes& out) const { appendLengthPrefixedData(out, token); }

CodecResult<AccountAssertionRenewalPayload> AccountAssertionRenewalPayload::decode(ByteReader& reader) {
  HOST_TRY(auto count, reader.readUInt32());
  if (count == 0 || count > maxTokenBytes) return std::unexpected(ReadError::outOfBounds);
  HOST_TRY(auto token, reader.readBytes(count));
  return AccountAssertionRenewalPayload{std::move(token)};
}

void AccountAssertionRenewedPayload::encode(Bytes& out) const {
  appendBool(out, accepted);
  appendUInt64(out, expires);
  appendLengthPrefixedString(out, reason.value_or(std::string()));
}

CodecResult<AccountAssertionRenewedPayload> AccountAssertionRenewedPayload::decode(ByteReader& reader) {
  AccountAssertionRenewedPayload payload;
  HOST_TRY(payload.accepted, reader.readBool());
  HOST_TRY(payload.expires, reader.readUInt64());
  HOST_TRY(auto reason, reader.readString());
  if (!reason.empty()) payload.reason = std::move(reason);
  return payload;
}

}  // namespace protocol
