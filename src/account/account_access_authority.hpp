#pragma once
// Which phones may reach the Mac: only those of the account the Mac is
// signed in to. Decides when a phone starts to authenticate, when its
// handshake completed (its account claim and signed account assertion) and
// before every later request. Every answer is an optional refusal; none
// admits. Shared between threads: `lock` guards the account state, the
// authorizations and the session check, and is never held while the
// bindings' own lock is taken, across a wait or a call of the session check.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/remote_access_bindings.hpp"
#include "pairing/remote_access_authority.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "security/account_assertion.hpp"
#include "security/mac_handshake.hpp"
#include "security/paired_device_record.hpp"

namespace platform {
class UserDefaults;
}

namespace account {

using RemoteAccessAccount = pairing::RemoteAccessAuthority::Account;
using RemoteAccessIntent = pairing::RemoteAccessAuthority::Intent;

// The tag of the account whose session the backend refused, under
// "remoteAccess.refusedAccountTag"; in memory without defaults.
class RefusedSessionMarker {
 public:
  static constexpr const char* key = "remoteAccess.refusedAccountTag";
  explicit RefusedSessionMarker(platform::UserDefaults* defaults) : defaults_(defaults) {}
  std::optional<protocol::Bytes> refusedTag() const;
  void mark(const protocol::Bytes& tag);
  // Only when the stored tag is this one (two absent values count as equal).
  void clear(const std::optional<protocol::Bytes>& tag);
  std::mutex& lock() const { return lock_; }

 private:
  std::optional<protocol::Bytes> readLocked() const;
  platform::UserDefaults* defaults_;
  mutable std::mutex lock_;
  std::optional<protocol::Bytes> here_;
};

// Whether the phones paired before the Mac had an account have been bound,
// under "remoteAccess.legacyPairingsSettled"; in memory without defaults.
class LegacyPairingSettlement {
 public:
  static constexpr const char* key = "remoteAccess.legacyPairingsSettled";
  explicit LegacyPairingSettlement(platform::UserDefaults* defaults) : defaults_(defaults) {}
  bool isSettled() const;
  void markSettled();

 private:
  platform::UserDefaults* defaults_;
  mutable std::mutex lock_;
  bool settledHere_ = false;
};

class RemoteAccessAuthority final : public pairing::RemoteAccessAuthority {
 public:
  using SessionCheck = std::function<boost::asio::awaitable<bool>(Intent)>;
  struct Dependencies {
    std::shared_ptr<RemoteAccessBindings> bindings;
    std::shared_ptr<LegacyPairingSettlement> legacy;
    std::optional<security::AccountAssertion::VerifyKeys> assertionKeys;
    // The restoring wait sleeps on these; the wall clock is their clock's.
    platform::Timers& timers;
    // ungated without a backend configuration, restoring with one.
    Account initial;
  };

  static constexpr auto restoringWait = std::chrono::seconds(5);
  static constexpr auto restoringStep = std::chrono::milliseconds(50);

  explicit RemoteAccessAuthority(Dependencies deps);

  // pairing::RemoteAccessAuthority
  Account account() const override;
  bool hasAssertionKeys() const override { return deps_.assertionKeys.has_value(); }
  bool isBoundToCurrentAccount(const protocol::Uuid& device) const override;
  boost::asio::awaitable<std::optional<security::HandshakeRejection>> admit(
      protocol::Uuid device, Intent intent, bool known, std::optional<pairing::ClaimEvidence> claim) override;
  std::optional<security::HandshakeRejection> checkClaim(const protocol::Uuid& device,
                                                         const std::optional<pairing::ClaimEvidence>& claim) override;
  std::optional<security::HandshakeRejection> acceptAssertion(const protocol::Uuid& device,
                                                              const security::AccountAssertionEvidence& evidence,
                                                              protocol::ByteView identityKey, bool hasClaim) override;
  void bindToCurrentAccount(const protocol::Uuid& device) override;
  void recordClaimant(const protocol::Uuid& device) override { noteClaimant(device); }

  std::optional<security::HandshakeRejection> accountGate(const protocol::Uuid& device, Intent intent,
                                                          bool known) const;
  std::optional<security::HandshakeRejection> check(const protocol::Uuid& device) const;
  void setAccount(const Account& account, const std::optional<protocol::Bytes>& previousTag,
                  const std::vector<protocol::Uuid>& pairedDevices);
  std::vector<security::PairedDeviceRecord> devicesForCurrentAccount(
      const std::vector<security::PairedDeviceRecord>& records) const;
  void noteClaimant(const protocol::Uuid& device);
  void forget(const protocol::Uuid& device);
  // A forget cut short by a crash leaves the phone's binding behind; at
  // start the bindings follow the trusted list.
  void retainOnly(const std::set<protocol::Uuid>& trusted);
  std::optional<protocol::Bytes> latestToken(const protocol::Uuid& device) const;
  std::optional<platform::WallClock::time_point> authorizationExpiry(const protocol::Uuid& device) const;
  void dropAuthorization(const protocol::Uuid& device);
  // Written once by the composition root.
  void setSessionCheck(SessionCheck check);

  const std::optional<security::AccountAssertion::VerifyKeys>& assertionKeys() const { return deps_.assertionKeys; }
  platform::WallClock::time_point now() const { return deps_.timers.clock().wallNow(); }
  RemoteAccessBindings& bindings() const { return *deps_.bindings; }

 private:
  struct Authorization {
    protocol::Bytes account;
    platform::WallClock::time_point until;
  };
  struct Assertion {
    protocol::Bytes account;
    protocol::Bytes token;
  };
  std::optional<security::HandshakeRejection> gate(const Account& account, const protocol::Uuid& device, Intent intent,
                                                   bool known) const;
  std::optional<security::HandshakeRejection> claimVerdict(const protocol::Bytes& tag, const protocol::Uuid& device,
                                                           const std::optional<pairing::ClaimEvidence>& claim) const;
  // The account gate, else (signed in, and pairing or known) the claim verdict.
  std::optional<security::HandshakeRejection> gateThenClaim(const protocol::Uuid& device, Intent intent, bool known,
                                                            const std::optional<pairing::ClaimEvidence>& claim,
                                                            bool& signedIn) const;

  Dependencies deps_;
  mutable std::mutex lock_;
  Account account_;
  std::map<protocol::Uuid, Authorization> authorizedUntil_;
  std::map<protocol::Uuid, Assertion> latestAssertion_;
  SessionCheck sessionCheck_;
};

// The log's text for a state ("signed out", "ungated", "restoring").
const char* describe(RemoteAccessAccount::Kind kind);

// The log of remote access: the authority's answers and the enforcer's checks.
const platform::Logger& remoteAccessLog();

}  // namespace account
