#pragma once
// The backend's account assertions: short-lived tokens, signed with a key of
// the backend, that tell a Mac which account a phone is signed in to. The
// Mac trusts the key through its bundle settings (verifyKeysJSON, issuer).
#include <chrono>
#include <cstdint>
#include <string>

#include "protocol/bytes.hpp"
#include "security/crypto.hpp"

namespace backend {

class AccountAssertions {
 public:
  static constexpr const char* keyID = "test-key";
  static constexpr const char* issuer = "https://backend.test/assertions";

  // MacTavrinAccountVerifyKeys: {"test-key": "<base64url public key>"}.
  std::string verifyKeysJSON() const;
  // A token for the phone's identity key and the account's 16-byte tag,
  // valid from `issuedAt` for `lifetime`.
  protocol::Bytes issue(const protocol::Bytes& accountTag, const protocol::Bytes& identityKey,
                        std::chrono::system_clock::time_point issuedAt,
                        std::chrono::seconds lifetime = std::chrono::seconds(3600)) const;

 private:
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
};

}  // namespace backend
