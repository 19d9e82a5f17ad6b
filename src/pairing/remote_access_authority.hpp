#pragma once
// What the authenticator needs of the Mac's remote-access policy: the
// account it is signed in to and the account checks around the handshake.
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "pairing/pairing_failure.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"
#include "security/mac_handshake.hpp"

namespace pairing {

class RemoteAccessAuthority {
 public:
  enum class Intent { session, pairing };

  struct Account {
    enum class Kind { signedIn, ungated, restoring, signedOut };
    Kind kind = Kind::signedOut;
    protocol::Bytes tag;  // for signedIn: the 16-byte account tag
    bool operator==(const Account&) const = default;
  };

  virtual ~RemoteAccessAuthority() = default;

  // Read under the authority's lock.
  virtual Account account() const = 0;
  virtual bool hasAssertionKeys() const = 0;

  virtual bool isBoundToCurrentAccount(const protocol::Uuid& device) const = 0;
  // None admits. May wait while the account is restoring.
  virtual boost::asio::awaitable<std::optional<security::HandshakeRejection>> admit(
      protocol::Uuid device, Intent intent, bool known, std::optional<ClaimEvidence> claim) = 0;
  virtual std::optional<security::HandshakeRejection> checkClaim(const protocol::Uuid& device,
                                                                 const std::optional<ClaimEvidence>& claim) = 0;
  virtual std::optional<security::HandshakeRejection> acceptAssertion(
      const protocol::Uuid& device, const security::AccountAssertionEvidence& evidence,
      protocol::ByteView phonePublicKey, bool claimPresented) = 0;
  virtual void bindToCurrentAccount(const protocol::Uuid& device) = 0;
  virtual void recordClaimant(const protocol::Uuid& device) = 0;
};

}  // namespace pairing
