/*
 * Builds EdDSA-signed tokens in the compact JWT form and publishes the matching public key. The
 * key pair is made with each object, so a token verifies only against the verifyKeysJSON() of the
 * object that issued it.
 */
#include "support/backend/account_assertions.hpp"

#include <nlohmann/json.hpp>

#include "protocol/payloads/base64url.hpp"
#include "protocol/uuid.hpp"

namespace backend {

std::string AccountAssertions::verifyKeysJSON() const {
  return nlohmann::json{{keyID, protocol::base64URLEncode(key_.publicKeyRaw())}}.dump();
}

protocol::Bytes AccountAssertions::issue(const protocol::Bytes& accountTag, const protocol::Bytes& identityKey,
                                         std::chrono::system_clock::time_point issuedAt,
                                         std::chrono::seconds lifetime) const {
  // Whole seconds: an `issuedAt` of 1000.9 s gives iat 1000 and, with the default lifetime, exp
  // 4600. An `issuedAt` far enough back yields an expired token.
  const auto iat = std::chrono::duration_cast<std::chrono::seconds>(issuedAt.time_since_epoch()).count();
  const nlohmann::json header = {{"alg", "EdDSA"}, {"typ", "tva-account+jwt"}, {"kid", keyID}};
  const nlohmann::json claims = {
      {"ver", 1},
      {"use", "account"},
      {"iss", issuer},
      {"aud", "tavrin-mac"},
      {"iat", iat},
      {"nbf", iat},
      {"exp", iat + lifetime.count()},
      {"acct", protocol::base64URLEncode(accountTag)},
      {"idk", protocol::base64URLEncode(identityKey)},
      {"jti", protocol::Uuid::random().uuidString()},
  };
  auto text = [](const nlohmann::json& part) {
    const auto dumped = part.dump();
    return protocol::base64URLEncode(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(dumped.data()), dumped.size()));
  };
  // The signature covers the encoded text, dot included, so the parts must go into the token
  // exactly as they were signed.
  const std::string input = text(header) + "." + text(claims);
  const auto signature =
      key_.sign(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  const std::string token = input + "." + protocol::base64URLEncode(*signature);
  return protocol::Bytes(token.begin(), token.end());
}

}  // namespace backend
