/*
 * Computes and checks an HMAC-SHA256 tag over a fixed label followed by the message.
 */
#include "security/account_claim.hpp"

#include "security/crypto.hpp"
#include "security/security_v2.hpp"

namespace security::AccountClaim {

protocol::Bytes tag(protocol::ByteView key, protocol::ByteView message) {
  if (key.empty()) return {};
  return crypto::hmacSha256(key, {protocol::asBytes(label), message});
}

bool verifyTag(protocol::ByteView presentedTag, protocol::ByteView key, protocol::ByteView message) {
  // tag returns empty bytes for an empty key, so empty input is refused before it could compare
  // equal.
  if (presentedTag.empty() || key.empty()) return false;
  return SecurityV2::constantTimeEquals(tag(key, message), presentedTag);
}

}  // namespace security::AccountClaim
