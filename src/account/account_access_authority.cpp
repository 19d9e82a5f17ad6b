/*
 * Turns the Mac's account state into an optional refusal for a phone, where an empty value means
 * no objection. The account state is judged first, then the phone's binding, then the claim or
 * signed assertion it sent. Each verdict works on one copy from account(), so a change on another
 * thread can't split it between two accounts. An accepted assertion leaves an expiring entry
 * tagged with the account, which check() reads later and setAccount() clears when the account
 * changes. Bindings have their own lock, and the two markers fall back to memory without user
 * defaults.
 */
#include "account/account_access_authority.hpp"

#include "platform/log.hpp"
#include "platform/user_defaults.hpp"
#include "security/account_claim.hpp"

namespace account {

namespace asio = boost::asio;
using security::HandshakeRejection;
using Kind = RemoteAccessAccount::Kind;

const platform::Logger& remoteAccessLog() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "remote-access");
  return logger;
}

const char* describe(RemoteAccessAccount::Kind kind) {
  switch (kind) {
    case Kind::signedIn: return "signed in";
    case Kind::ungated: return "ungated";
    case Kind::restoring: return "restoring";
    case Kind::signedOut: return "signed out";
  }
  return "signed out";
}

// --- Markers -----------------------------------------------------------------

std::optional<protocol::Bytes> RefusedSessionMarker::readLocked() const {
  // Expects the caller to hold lock_. The mutex isn't recursive, so taking it again here would
  // deadlock refusedTag() and clear().
  if (!defaults_) return here_;
  return defaults_->data(key);
}

std::optional<protocol::Bytes> RefusedSessionMarker::refusedTag() const {
  std::lock_guard guard(lock_);
  return readLocked();
}

void RefusedSessionMarker::mark(const protocol::Bytes& tag) {
  std::lock_guard guard(lock_);
  if (!defaults_) {
    here_ = tag;
    return;
  }
  // A failed write is only logged; the caller gets no sign of it.
  if (auto saved = defaults_->setData(key, tag); !saved)
    remoteAccessLog().error("remote access: couldn't record the refused session: %{public}s", saved.error().description());
}

void RefusedSessionMarker::clear(const std::optional<protocol::Bytes>& tag) {
  std::lock_guard guard(lock_);
  // Comparing and removing share one locked section, so a mark() from another thread can't land in
  // between and lose its newer tag. With B stored, clear(A) leaves B in place.
  if (readLocked() != tag) return;
  if (!defaults_) {
    here_.reset();
    return;
  }
  if (auto removed = defaults_->remove(key); !removed)
    remoteAccessLog().error("remote access: couldn't clear the refused session: %{public}s", removed.error().description());
}

bool LegacyPairingSettlement::isSettled() const {
  std::lock_guard guard(lock_);
  if (!defaults_) return settledHere_;
  // An absent value counts as not settled, so setAccount() still gets its one chance to bind
  // earlier phones.
  return defaults_->boolean(key).value_or(false);
}

void LegacyPairingSettlement::markSettled() {
  std::lock_guard guard(lock_);
  if (!defaults_) {
    settledHere_ = true;
    return;
  }
  if (auto saved = defaults_->setBoolean(key, true); !saved)
    remoteAccessLog().error("remote access: couldn't record the settled pairings: %{public}s", saved.error().description());
}

// --- Authority -----------------------------------------------------------------

RemoteAccessAuthority::RemoteAccessAuthority(Dependencies deps) : deps_(std::move(deps)), account_(deps_.initial) {}

// Returns a copy and releases lock_ before the caller goes on. Methods here call it before they
// take lock_ themselves, because locking twice on one thread would deadlock.
RemoteAccessAccount RemoteAccessAuthority::account() const {
  std::lock_guard guard(lock_);
  return account_;
}

void RemoteAccessAuthority::setSessionCheck(SessionCheck check) {
  std::lock_guard guard(lock_);
  sessionCheck_ = std::move(check);
}

// Judges the account it is handed, not account_, so callers can use the same copy for the steps
// that follow.
std::optional<HandshakeRejection> RemoteAccessAuthority::gate(const Account& account, const protocol::Uuid& device,
                                                              Intent intent, bool known) const {
  switch (account.kind) {
    case Kind::signedOut:
    case Kind::restoring: return HandshakeRejection::macSignedOut;
    case Kind::ungated: return std::nullopt;
    case Kind::signedIn: break;
  }
  // A phone that is pairing or not yet known has no binding to hold against it.
  if (intent == Intent::pairing || !known) return std::nullopt;
  // A missing binding never equals a tag, so a known but unbound phone is refused just like one
  // bound to another account.
  if (deps_.bindings->tag(device) == account.tag) return std::nullopt;
  return HandshakeRejection::macAccountChanged;
}

std::optional<HandshakeRejection> RemoteAccessAuthority::accountGate(const protocol::Uuid& device, Intent intent,
                                                                     bool known) const {
  return gate(account(), device, intent, known);
}

std::optional<HandshakeRejection> RemoteAccessAuthority::claimVerdict(
    const protocol::Bytes& tag, const protocol::Uuid& device, const std::optional<pairing::ClaimEvidence>& claim) const {
  // A claim that was sent settles the matter alone; the phone's history counts only when there is
  // none.
  if (claim) {
    if (security::AccountClaim::verifyTag(claim->claim, tag, claim->ephemeralPublicKey)) return std::nullopt;
    return HandshakeRejection::accountMismatch;
  }
  // A phone once recorded by noteClaimant() can't go back to sending no claim. This comes before
  // the key test, so it holds without assertion keys too.
  if (deps_.bindings->isClaimant(device)) return HandshakeRejection::accountMismatch;
  if (deps_.assertionKeys) return HandshakeRejection::versionUnsupported;
  return std::nullopt;
}

std::optional<HandshakeRejection> RemoteAccessAuthority::checkClaim(
    const protocol::Uuid& device, const std::optional<pairing::ClaimEvidence>& claim) {
  const auto now = account();
  if (auto rejection = gate(now, device, Intent::session, true)) return rejection;
  // Past the gate, a state other than signed in can only be ungated, which has no account tag to
  // check a claim against.
  if (now.kind != Kind::signedIn) return std::nullopt;
  return claimVerdict(now.tag, device, claim);
}

std::optional<HandshakeRejection> RemoteAccessAuthority::gateThenClaim(
    const protocol::Uuid& device, Intent intent, bool known, const std::optional<pairing::ClaimEvidence>& claim,
    bool& signedIn) const {
  const auto now = account();
  // Handed back so that admit() knows, from the same copy of the account, whether asking the
  // backend makes sense.
  signedIn = now.kind == Kind::signedIn;
  auto g = gate(now, device, intent, known);
  std::optional<HandshakeRejection> c;
  if (signedIn && (intent == Intent::pairing || known)) c = claimVerdict(now.tag, device, claim);
  // The gate's refusal outranks the claim's: a phone bound to another account hears
  // macAccountChanged even when its claim fails as well.
  return g ? g : c;
}

// Waits out a restoring account, judges the phone, asks the session check, then judges again. The
// parameters are taken by value because the coroutine suspends, and references could outlive what
// they point to.
asio::awaitable<std::optional<HandshakeRejection>> RemoteAccessAuthority::admit(
    protocol::Uuid device, Intent intent, bool known, std::optional<pairing::ClaimEvidence> claim) {
  const auto& clock = deps_.timers.clock();
  // Five seconds in steps of 50 ms gives about 100 looks at the account. If it is still restoring
  // after that, the gate answers macSignedOut.
  const auto deadline = clock.continuousNow() + restoringWait;
  while (account().kind == Kind::restoring && clock.continuousNow() < deadline) {
    // A failed or interrupted sleep only means looking again sooner.
    try {
      auto sleep = deps_.timers.sleepFor(restoringStep);
      (void)co_await std::move(sleep);
    } catch (const boost::system::system_error&) {
    }
  }
  bool signedIn = false;
  auto first = gateThenClaim(device, intent, known, claim, signedIn);
  SessionCheck sessionCheck;
  {
    // Works on a copy so that the function object stays alive across the suspension below, even if
    // setSessionCheck() replaces the member meanwhile.
    std::lock_guard guard(lock_);
    sessionCheck = sessionCheck_;
  }
  // The backend is asked only when its answer can still matter: signed in, no refusal so far and a
  // check installed.
  if (!signedIn || first || !sessionCheck) co_return first;
  auto asking = sessionCheck(intent);
  const bool valid = co_await std::move(asking);
  // The account may have changed while the backend was asked.
  auto again = gateThenClaim(device, intent, known, claim, signedIn);
  // A refusal from the second look comes before the backend's answer, which may concern the
  // account that was current when the question was asked.
  if (again) co_return again;
  if (!valid) co_return intent == Intent::pairing ? HandshakeRejection::pairingNotAllowed : HandshakeRejection::macSignedOut;
  co_return std::nullopt;
}

std::optional<HandshakeRejection> RemoteAccessAuthority::acceptAssertion(
    const protocol::Uuid& device, const security::AccountAssertionEvidence& evidence, protocol::ByteView identityKey,
    bool hasClaim) {
  const auto now = account();
  // Without a signed-in account or keys there is nothing to verify against, so this raises no
  // objection and stores no authorization.
  if (now.kind != Kind::signedIn || !deps_.assertionKeys) return std::nullopt;
  using EvidenceKind = security::AccountAssertionEvidence::Kind;
  switch (evidence.kind) {
    case EvidenceKind::unreadable: return HandshakeRejection::accountUnverified;
    // A phone that sent a claim but no assertion is unverified; one that sent neither is treated
    // as too old.
    case EvidenceKind::absent: return hasClaim ? HandshakeRejection::accountUnverified : HandshakeRejection::versionUnsupported;
    case EvidenceKind::token: break;
  }
  auto claims = security::AccountAssertion::verify(evidence.token, *deps_.assertionKeys, identityKey, now.tag,
                                                   this->now());
  if (!claims) {
    // Only a wrong account gets its own refusal. Other failures share accountUnverified, and the
    // log alone tells them apart.
    if (claims.error() == security::AccountAssertion::Failure::wrongAccount) return HandshakeRejection::accountMismatch;
    remoteAccessLog().notice("remote access: assertion refused (%{public}s)", security::AccountAssertion::describe(claims.error()));
    return HandshakeRejection::accountUnverified;
  }
  const platform::WallClock::time_point expires = claims->expires;
  // Taken only after verification, so the account may have changed since the copy was made. The
  // entry therefore carries the tag it was verified against, and check() ignores it under another
  // account.
  std::lock_guard guard(lock_);
  std::optional<platform::WallClock::time_point> previous;
  // An entry left by another account counts as none, so its later expiry can't extend this one.
  if (auto found = authorizedUntil_.find(device); found != authorizedUntil_.end() && found->second.account == now.tag)
    previous = found->second.until;
  // An older assertion accepted after a newer one never shortens the
  // authorization and never replaces the newer token.
  authorizedUntil_[device] = Authorization{now.tag, previous ? std::max(expires, *previous) : expires};
  // With 12:00 stored, an assertion expiring at 11:00 changes neither time nor token. One expiring
  // at 12:00 as well replaces the token.
  if (!previous || expires >= *previous) latestAssertion_[device] = Assertion{now.tag, evidence.token};
  return std::nullopt;
}

std::optional<HandshakeRejection> RemoteAccessAuthority::check(const protocol::Uuid& device) const {
  const auto now = account();
  if (auto rejection = gate(now, device, Intent::session, true)) return rejection;
  if (now.kind != Kind::signedIn || !deps_.assertionKeys) return std::nullopt;
  std::lock_guard guard(lock_);
  auto found = authorizedUntil_.find(device);
  // Refuses a phone that has had no assertion accepted for the current account.
  if (found == authorizedUntil_.end() || found->second.account != now.tag) return HandshakeRejection::accountUnverified;
  // The end is exclusive: an authorization until 12:00 is refused at exactly 12:00.
  if (this->now() < found->second.until) return std::nullopt;
  return HandshakeRejection::accountUnverified;
}

void RemoteAccessAuthority::setAccount(const Account& account, const std::optional<protocol::Bytes>& previousTag,
                                       const std::vector<protocol::Uuid>& pairedDevices) {
  {
    std::lock_guard guard(lock_);
    // A repeated report of the same state keeps every authorization.
    if (!(account == account_)) {
      // Cleared in the same locked section that swaps the account, so no thread finds the new
      // state beside old authorizations.
      authorizedUntil_.clear();
      latestAssertion_.clear();
    }
    account_ = account;
  }
  if (account.kind != Kind::signedIn) {
    remoteAccessLog().notice("remote access: %{public}s", describe(account.kind));
    return;
  }
  // Counts as another account only when a previous tag exists, has the 16 bytes accountTag()
  // produces, and differs. A missing tag or one of another length counts as the same account.
  const bool sameAccount = !(previousTag && previousTag->size() == 16 && *previousTag != account.tag);
  std::vector<protocol::Uuid> unbound;
  for (const auto& id : pairedDevices)
    if (!deps_.bindings->tag(id)) unbound.push_back(id);
  if (!deps_.legacy->isSettled()) {
    if (sameAccount && !unbound.empty()) {
      {
        std::lock_guard guard(deps_.bindings->lock());
        (void)deps_.bindings->bind(unbound, account.tag);
      }
      remoteAccessLog().notice("remote access: %{public}ld earlier pairing(s) bound to this account", static_cast<long>(unbound.size()));
    }
    // Settled even when nothing was bound. After a switch to another account, phones still unbound
    // stay so, and gate() refuses their sessions with macAccountChanged until something binds
    // them.
    deps_.legacy->markSettled();
  }
  remoteAccessLog().notice("remote access: signed in (%{public}s)", sameAccount ? "same account" : "another account");
}

bool RemoteAccessAuthority::isBoundToCurrentAccount(const protocol::Uuid& device) const {
  const auto now = account();
  switch (now.kind) {
    case Kind::ungated: return true;
    case Kind::signedIn: return deps_.bindings->tag(device) == now.tag;
    case Kind::signedOut:
    case Kind::restoring: return false;
  }
  return false;
}

std::vector<security::PairedDeviceRecord> RemoteAccessAuthority::devicesForCurrentAccount(
    const std::vector<security::PairedDeviceRecord>& records) const {
  // Keeps the order of the records. The result is empty while the account is signed out or
  // restoring, and complete when ungated.
  std::vector<security::PairedDeviceRecord> kept;
  for (const auto& record : records)
    if (isBoundToCurrentAccount(record.id)) kept.push_back(record);
  return kept;
}

void RemoteAccessAuthority::noteClaimant(const protocol::Uuid& device) {
  std::lock_guard guard(deps_.bindings->lock());
  // Once recorded, the phone is refused by claimVerdict() whenever it sends no claim. The save
  // stays under the same lock as the change it writes.
  if (deps_.bindings->addClaimant(device)) (void)deps_.bindings->save();
}

void RemoteAccessAuthority::bindToCurrentAccount(const protocol::Uuid& device) {
  const auto now = account();
  // Only a signed-in account has a tag to bind to.
  if (now.kind != Kind::signedIn) return;
  std::lock_guard guard(deps_.bindings->lock());
  (void)deps_.bindings->bind({device}, now.tag);
}

void RemoteAccessAuthority::retainOnly(const std::set<protocol::Uuid>& trusted) {
  // No trusted phone at all cannot be told from a list that could not be
  // read; bindings are cheaper to keep than to lose.
  if (trusted.empty()) return;
  std::lock_guard guard(deps_.bindings->lock());
  (void)deps_.bindings->retainOnly(trusted);
}

void RemoteAccessAuthority::forget(const protocol::Uuid& device) {
  {
    // The inner block releases the bindings' lock before dropAuthorization() takes lock_, so the
    // two are never held together.
    std::lock_guard guard(deps_.bindings->lock());
    (void)deps_.bindings->unbind(device);
  }
  dropAuthorization(device);
}

std::optional<protocol::Bytes> RemoteAccessAuthority::latestToken(const protocol::Uuid& device) const {
  const auto now = account();
  if (now.kind != Kind::signedIn) return std::nullopt;
  std::lock_guard guard(lock_);
  auto found = latestAssertion_.find(device);
  // A token accepted under another account is withheld. Its expiry isn't looked at here.
  if (found == latestAssertion_.end() || found->second.account != now.tag) return std::nullopt;
  return found->second.token;
}

std::optional<platform::WallClock::time_point> RemoteAccessAuthority::authorizationExpiry(
    const protocol::Uuid& device) const {
  std::lock_guard guard(lock_);
  auto found = authorizedUntil_.find(device);
  if (found == authorizedUntil_.end()) return std::nullopt;
  // Reports the stored time as it is, even when already past; check() is what judges it.
  return found->second.until;
}

void RemoteAccessAuthority::dropAuthorization(const protocol::Uuid& device) {
  std::lock_guard guard(lock_);
  // Both entries go under one lock, so latestToken() can't return a token whose authorization has
  // just been dropped.
  authorizedUntil_.erase(device);
  latestAssertion_.erase(device);
}

}  // namespace account
