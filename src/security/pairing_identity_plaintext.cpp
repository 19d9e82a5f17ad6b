/*
 * Writes and reads the identity fields as length-prefixed values in one fixed order; encode and
 * decode must change together, because nothing in the bytes names a field.
 */
#include "security/pairing_identity_plaintext.hpp"

#include "protocol/byte_codec.hpp"
#include "protocol/try.hpp"

namespace security {

void PairingIdentityPlaintext::encode(protocol::Bytes& out) const {
  protocol::appendLengthPrefixedData(out, publicKey);
  protocol::appendLengthPrefixedString(out, deviceName);
  protocol::appendLengthPrefixedString(out, deviceModel);
  // A present but empty assertion still writes its length prefix, so decode tells it apart from an
  // absent one.
  if (accountAssertion) protocol::appendLengthPrefixedData(out, *accountAssertion);
}

protocol::CodecResult<PairingIdentityPlaintext> PairingIdentityPlaintext::decode(protocol::ByteView bytes) {
  protocol::ByteReader reader(bytes);
  PairingIdentityPlaintext identity;
  HOST_TRY(identity.publicKey, reader.readData());
  HOST_TRY(identity.deviceName, reader.readString());
  HOST_TRY(identity.deviceModel, reader.readString());
  if (reader.remaining() >= 4) {
    HOST_TRY(identity.accountAssertion, reader.readData());
  }
  return identity;
}

}  // namespace security
