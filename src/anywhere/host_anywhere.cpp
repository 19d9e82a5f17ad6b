/*
 * Keeps one computer's registration, sign-in state and relay presence in step. A sign-in starts a
 * check by the lifecycle, which calls back to let the registration be served; going online then
 * creates the presence on first need and starts it. State reports and relayed links come back from
 * the presence as tasks posted to the executor, where they update the published values or pass the
 * pre-auth gate. Dormancy, a withheld registration or a refusal by the lifecycle keeps the
 * presence from starting and relayed links from being admitted. The stored registration is read
 * afresh for each decision, so the store and not a cached copy decides.
 */
#include "anywhere/host_anywhere.hpp"

#include <boost/asio/post.hpp>

#include "platform/async_queue.hpp"
#include "platform/log.hpp"

namespace anywhere {

namespace asio = boost::asio;
using Failure = AnywhereControlPlane::Failure;
using Kind = AnywherePresence::State::Kind;
using Outcome = AnywhereRegistrationLifecycle::Outcome;
using Status = HostAnywhere::Status;

namespace {

const platform::Logger& log() { return platform::Logger::anywhere(); }

AnywhereControlPlane::Error failure(Failure::Kind kind) { return AnywhereControlPlane::Error(Failure{kind, {}, 0}); }

// The real presence behind the coordinator's narrow view of it.
class StrandPresence final : public HostAnywhere::PresenceConnection {
 public:
  explicit StrandPresence(std::shared_ptr<AnywherePresence> presence) : presence_(std::move(presence)) {}
  ~StrandPresence() override = default;
  void start(AnywhereMacRegistration registration) override { presence_->start(std::move(registration)); }
  void stop() override { presence_->stop(); }
  void networkBack(bool flag) override { presence_->networkBack(flag); }

 private:
  std::shared_ptr<AnywherePresence> presence_;
};

// Taking the pointer by value puts a reference in the coroutine frame, so the link lives until its
// close has finished even when the caller has already let go of it.
asio::awaitable<void> closeLink(std::shared_ptr<RelayFrameLink> link) {
  auto close = link->close();
  co_await std::move(close);
}

}  // namespace

// Building takes two steps because weak_from_this yields nothing inside a constructor. An object
// constructed directly would have a null lifecycle_, which serving(), goDormant() and others
// dereference.
std::shared_ptr<HostAnywhere> HostAnywhere::make(std::optional<AnywhereControlPlane> controlPlane, LinkHandler onLink,
                                                 Dependencies deps) {
  auto anywhere = std::make_shared<HostAnywhere>(std::move(controlPlane), std::move(onLink), std::move(deps));
  anywhere->buildLifecycle();
  return anywhere;
}

HostAnywhere::HostAnywhere(std::optional<AnywhereControlPlane> controlPlane, LinkHandler onLink, Dependencies deps)
    : status_(controlPlane ? Status::off : Status::unavailable),
      preference_(storedPreference(deps.stores.state)),
      controlPlane_(std::move(controlPlane)),
      preAuth_(pairing::PreAuthGate::make(preAuthLimit, preAuthDeadline, *deps.timers, deps.executor)),
      onLink_(std::move(onLink)),
      deps_(std::move(deps)) {}

// The recheck loop holds only a weak pointer and could otherwise sleep out its interval before
// noticing that the coordinator is gone.
HostAnywhere::~HostAnywhere() { recheck_.cancel(); }

// The lifecycle belongs to this object and keeps these callbacks, so they capture a weak pointer;
// a strong one would form a cycle and neither would be destroyed. The stores and the control plane
// are captured as copies, so callbacks that need nothing else work without the coordinator.
void HostAnywhere::buildLifecycle() {
  std::weak_ptr<HostAnywhere> weak = weak_from_this();
  const auto stores = deps_.stores;
  const auto plane = controlPlane_;
  AnywhereRegistrationLifecycle::Dependencies d;
  d.registration = [stores]() -> std::optional<protocol::Uuid> {
    auto stored = AnywhereMacRegistration::stored(stores);
    if (!stored) return std::nullopt;
    return stored->macCloudID;
  };
  d.ownership = [weak, plane](protocol::Uuid id)
      -> asio::awaitable<std::expected<AnywhereRegistrationLifecycle::Ownership, AnywhereControlPlane::Error>> {
    auto self = weak.lock();
    if (!plane || !self || !self->accessToken)
      co_return std::unexpected(failure(Failure::Kind::unauthenticated));
    // The token source and the account tag are copied out and the strong reference dropped before
    // the first suspension, so a slow token fetch does not keep the coordinator alive. The request
    // carries the tag from when the check began, even if the account changes during the wait.
    auto source = self->accessToken;
    const auto tag = self->accountTag_.value_or(protocol::Bytes{});
    self.reset();
    auto token = co_await source();
    if (!token) co_return std::unexpected(failure(Failure::Kind::unauthenticated));
    co_return co_await plane->registrationOwnership(id, tag, std::move(*token));
  };
  d.disable = [stores, plane](protocol::Uuid id)
      -> asio::awaitable<std::expected<void, AnywhereRegistrationLifecycle::DisableError>> {
    using Error = AnywhereRegistrationLifecycle::DisableError;
    if (!plane) co_return std::unexpected(Error(failure(Failure::Kind::network)));
    // The key read has two layers: the outer result fails when the key cannot be read, the inner
    // optional is empty when there is none. They are reported as different errors, and no key is
    // created here.
    auto key = AnywhereMacRegistration::signingKey(stores.key);
    if (!key) co_return std::unexpected(Error(AnywhereRegistrationLifecycle::KeyUnreadable{security::describe(key.error())}));
    if (!*key) co_return std::unexpected(Error(AnywhereRegistrationLifecycle::KeyMissing{}));
    auto sent = co_await plane->deviceRequest(id, **key, AnywhereControlPlane::DeviceAction::disable, {});
    if (!sent) co_return std::unexpected(Error(sent.error()));
    co_return std::expected<void, Error>{};
  };
  // Forgetting goes through the coordinator rather than straight to the stores because the
  // presence and the published values must be cleared along with the registration.
  d.forget = [weak](protocol::Uuid id) {
    if (auto self = weak.lock()) self->forgetRegistration(id);
  };
  d.pendingRelease = [stores] { return AnywhereMacRegistration::pendingRelease(stores); };
  d.setPendingRelease = [stores](std::optional<protocol::Uuid> id) {
    return AnywhereMacRegistration::setPendingRelease(stores, id);
  };
  lifecycle_ = std::make_shared<AnywhereRegistrationLifecycle>(std::move(d));
  lifecycle_->onResume = [weak] {
    if (auto self = weak.lock()) self->onResume();
  };
  lifecycle_->onEndSessions = [weak]() -> asio::awaitable<void> {
    // The session-ending function is copied so that the strong reference ends with the if block
    // and is not held across the await. The presence is told to stop before the sessions are
    // ended.
    std::function<asio::awaitable<void>()> end;
    if (auto self = weak.lock()) {
      if (self->presence_) self->presence_->stop();
      end = self->endRelaySessions;
    }
    if (end) co_await end();
  };
}

// The lifecycle found the registration owned, or could not read whose it
// is. Serving it on an unreadable check is right for the account it was
// served for, but not once another account has signed in: that account's
// phones could then reach a computer whose registration may belong to the
// one before.
void HostAnywhere::onResume() {
  // For example, with servedFor_ at A and tag B, a check still needed sets withheld_, stops the
  // presence and returns without calling onServable. With tag A, with an empty tag, or with
  // nothing served before, the same unreadable check falls through and the registration is served.
  const auto tag = accountTag_.value_or(protocol::Bytes{});
  if (lifecycle_->needsCheck()) {
    if (servedFor_ && !tag.empty() && *servedFor_ != tag) {
      // The lifecycle may call this repeatedly while the check stays unreadable; the presence is
      // stopped and the notice logged on the first pass alone.
      if (!withheld_) {
        withheld_ = true;
        if (presence_) presence_->stop();
        log().notice("registration check unreadable after an account change; not served until it reads");
      }
      return;
    }
  }
  // This must be cleared before goOnline, which returns early while serving() is false. An empty
  // tag leaves servedFor_ at the last known account, so a later change of account can still be
  // noticed.
  withheld_ = false;
  if (!tag.empty()) servedFor_ = tag;
  auto registration = storedRegistration();
  if (registration && controlPlane_) goOnline(*registration);
  if (onServable) onServable();
}

bool HostAnywhere::serving() const { return !withheld_ && lifecycle_->mayServe(); }

// An absent item, a failed read, invalid UTF-8 and malformed JSON all give none, so callers cannot
// tell them apart. Parsing runs with exceptions off and marks bad input as discarded; the parsed
// value is used for that test alone and the stored text is returned as it was.
std::optional<std::string> HostAnywhere::readStateJSON(std::string_view account) const {
  auto bytes = deps_.stores.state.read(account);
  if (!bytes || !*bytes || !protocol::isValidUTF8(**bytes)) return std::nullopt;
  auto text = protocol::toString(**bytes);
  if (nlohmann::json::parse(text, nullptr, false).is_discarded()) return std::nullopt;
  return text;
}

std::optional<AnywhereMacRegistration> HostAnywhere::storedRegistration() const {
  auto text = readStateJSON(registrationAccount);
  if (!text) return std::nullopt;
  return AnywhereMacRegistration::fromJSON(*text);
}

bool HostAnywhere::savePreference(AnywherePreference preference) const {
  // The namespace is spelled out because the member of the same name hides the free function.
  return anywhere::savePreference(deps_.stores.state, preference);
}

// Requires a control plane, since the optional is dereferenced unchecked; goOnline tests it first.
// The callbacks handed to the presence do no work in place but post to the host executor, which
// keeps coordinator state on one thread.
std::shared_ptr<HostAnywhere::PresenceConnection> HostAnywhere::makePresence() {
  std::weak_ptr<HostAnywhere> weak = weak_from_this();
  const auto stores = deps_.stores;
  const auto plane = *controlPlane_;
  AnywherePresence::Dependencies d;
  d.presenceToken = [plane](protocol::Uuid mac, AnywherePresence::Key key) { return plane.presence(mac, std::move(key)); };
  // Read only: a key made afresh under a stored registration would be one
  // the backend never saw.
  d.key = [stores]() -> AnywherePresence::KeyRead {
    auto key = AnywhereMacRegistration::signingKey(stores.key);
    if (!key) return std::unexpected(security::describe(key.error()));
    // A missing key passes through as an empty optional, apart from the error case above.
    return std::move(*key);
  };
  d.factory = deps_.sockets;
  d.timers = deps_.timers;
  // Clears the stores without going through the coordinator, so it works after the coordinator is
  // gone; presence_ and the published values are not touched here.
  d.retire = [stores] { AnywhereMacRegistration::forget(stores); };
  const auto host = deps_.executor;
  auto onLink = [weak, host](std::shared_ptr<RelayFrameLink> link) {
    // The coordinator may be destroyed between the post and the run. The link is then closed
    // explicitly instead of merely being released.
    asio::post(host, [weak, host, link = std::move(link)]() mutable {
      if (auto self = weak.lock()) self->admitRelayLink(std::move(link));
      else platform::spawnTask(host, closeLink(std::move(link)));
    });
  };
  auto onState = [weak, host](AnywherePresence::State state) {
    asio::post(host, [weak, state] {
      if (auto self = weak.lock()) self->applyPresenceState(state);
    });
  };
  if (deps_.makePresence) return deps_.makePresence(std::move(d), std::move(onLink), std::move(onState));
  return std::make_shared<StrandPresence>(
      std::make_shared<AnywherePresence>(deps_.executor, std::move(d), std::move(onLink), std::move(onState)));
}

// Does nothing, and reports nothing, without a control plane, while dormant or while serving is
// refused. An existing presence is reused and started again with the given registration, so
// callers need not check whether one is already running.
void HostAnywhere::goOnline(const AnywhereMacRegistration& registration) {
  if (!controlPlane_ || dormant_) return;
  if (!serving()) return;
  if (!presence_) presence_ = makePresence();
  presence_->start(registration);
}

// Reaching online is the one state that clears the last error and the linking phone. A stopped
// presence shows as connecting when a servable registration is stored and someone is signed in; a
// withheld one makes isLinked() false and so shows as off.
void HostAnywhere::applyPresenceState(const AnywherePresence::State& state) {
  switch (state.kind) {
    case Kind::online:
      status_.set(Status::online);
      lastError_.set(std::nullopt);
      linking_.set(std::nullopt);
      return;
    case Kind::retrying: status_.set(Status::retrying); return;
    // A presence stopped because nobody is signed in stays off: nothing
    // will connect until an account signs in again.
    case Kind::off: status_.set(isLinked() && !dormant_ ? Status::connecting : Status::off); return;
    case Kind::connecting: status_.set(Status::connecting); return;
    case Kind::unlinked: status_.set(Status::unlinked); return;
  }
}

// A withheld registration counts as not linked although it is still in the store.
bool HostAnywhere::isLinked() const { return storedRegistration().has_value() && serving(); }

// Without a control plane there is no report. A preference of off wins even over a stored
// registration; one that reads as neither off nor on still reports the link state, with the flag
// false.
std::optional<MacAnywhereReport> HostAnywhere::report() const {
  if (!controlPlane_) return std::nullopt;
  if (preference_.value() == AnywherePreferenceRead::off) return MacAnywhereReport{MacAnywhereState::turnedOff, false};
  return MacAnywhereReport{isLinked() ? MacAnywhereState::linked : MacAnywhereState::notLinked,
                           preference_.value() == AnywherePreferenceRead::on};
}

void HostAnywhere::admitRelayLink(std::shared_ptr<RelayFrameLink> link) {
  // Links arrive through posted tasks, so one may land after the coordinator went dormant or began
  // withholding. This test comes before the gate so that such a link never takes a slot.
  if (dormant_ || !serving()) {
    platform::spawnTask(deps_.executor, closeLink(std::move(link)));
    return;
  }
  // A slot taken here stays in use after this method returns; releasePreAuthSlot() gives it back
  // once the link has finished authenticating.
  if (!preAuth_->acquire()) {
    log().notice("relay link refused: pre-auth limit");
    platform::spawnTask(deps_.executor, closeLink(std::move(link)));
    return;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(platform::ContinuousClock::now() -
                                                                            link->createdAt());
  log().notice("relay_offer_admitted channel=%{public}s waited_ms=%{public}ld", link->declaredChannel(),
               long(waited.count()));
  if (onLink_) onLink_(std::move(link));
}

// A satisfied path over en0 and en1 gives "true|en0,en1", an unsatisfied one without interfaces
// gives "false|". The order of interfaces counts: the same two reversed make a different
// signature.
std::string HostAnywhere::pathSignature(const NetworkPath& path) {
  std::string signature = path.satisfied ? "true|" : "false|";
  for (std::size_t i = 0; i < path.availableInterfaces.size(); ++i) {
    if (i) signature += ",";
    signature += path.availableInterfaces[i];
  }
  return signature;
}

// A first path of "true|en0" starts a lifecycle retry but does not notify the presence, as there
// is no earlier path to compare with. A following "true|en0,en1" does both. A wake passes no path,
// so it skips the retry and notifies the presence only when force is set.
void HostAnywhere::networkChanged(const std::optional<NetworkPath>& path, bool force) {
  std::optional<std::string> signature;
  if (path) signature = pathSignature(*path);
  const bool changed = signature != lastPathSignature_;
  if (path && path->satisfied && changed) {
    const bool recheck = !dormant_ && accountTag_ && !accountTag_->empty();
    // The lambda takes parameters instead of captures: parameters are copied into the coroutine
    // frame, while captures would die with the temporary lambda before the task resumes.
    platform::spawnTask(deps_.executor, [](std::shared_ptr<AnywhereRegistrationLifecycle> lifecycle,
                                           bool recheck) -> asio::awaitable<void> {
      auto retry = lifecycle->retry(recheck);
      (void)co_await std::move(retry);
    }(lifecycle_, recheck));
  }
  if (storedRegistration() && presence_) {
    const bool tell = path ? path->satisfied && lastPathSignature_ && changed : force;
    if (tell) {
      log().info("network changed; checking presence");
      presence_->networkBack(true);
    }
  }
  // Unsatisfied paths are remembered too, so losing a network and getting the same one back counts
  // as a change. A wake leaves the last signature in place.
  if (signature) lastPathSignature_ = signature;
}

// The lifecycle reset, the cancelled recheck and the emptied tag apply even when already dormant;
// the rest happens once. servedFor_ is kept, so onResume can still recognize a different account
// signing in later.
void HostAnywhere::goDormant() {
  lifecycle_->reset();
  recheck_.cancel();
  recheck_ = {};
  accountTag_ = protocol::Bytes{};
  if (dormant_) return;
  // Set before the presence is stopped, so that an off report posted by the stop is published as
  // off and not as connecting.
  dormant_ = true;
  linking_.set(std::nullopt);
  if (presence_) presence_->stop();
  log().notice("anywhere dormant: no one is signed in on this Mac");
}

// Clears the flag first because goOnline refuses while dormant. Unlike accountSignedIn, this
// schedules no check and leaves the account tag alone.
void HostAnywhere::resume() {
  if (!dormant_) return;
  dormant_ = false;
  if (auto registration = storedRegistration(); registration && controlPlane_) goOnline(*registration);
  log().notice("anywhere resumed: an account is signed in on this Mac");
}

void HostAnywhere::accountSignedIn(std::optional<protocol::Bytes> tag) {
  // The comparison must precede the move. The same tag while awake is ignored, so repeated sign-in
  // reports do not restart a running check. The presence is not started here; that waits for the
  // check to reach onResume.
  const bool changed = tag != accountTag_;
  accountTag_ = std::move(tag);
  if (!dormant_ && !changed) return;
  dormant_ = false;
  linking_.set(std::nullopt);
  scheduleRecheck();
  log().notice("anywhere: an account is signed in on this Mac; checking whose its registration is");
}

// Cancelling first keeps at most one loop wanted at a time. The loop receives what it needs as
// arguments, so it holds no strong reference to the coordinator.
void HostAnywhere::scheduleRecheck() {
  recheck_.cancel();
  recheck_ = platform::spawnTask(deps_.executor, recheckLoop(weak_from_this(), lifecycle_, deps_.timers, deps_.stores));
}

// Checks at once, then repeats every recheckInterval (600 seconds) for as long as the outcome is
// unverified; a different outcome ends the loop.
asio::awaitable<void> HostAnywhere::recheckLoop(std::weak_ptr<HostAnywhere> weak,
                                                std::shared_ptr<AnywhereRegistrationLifecycle> lifecycle,
                                                std::shared_ptr<platform::Timers> timers, AnywhereStores stores) {
  if (weak.expired()) co_return;
  auto first = lifecycle->check();
  auto outcome = co_await std::move(first);
  while (outcome == Outcome::unverified) {
    // Cancellation may have come while the check was in flight, so it is tested again after each
    // await before more work begins.
    if (co_await platform::isCancelled()) co_return;
    auto sleep = timers->sleepForUptime(recheckInterval);
    const auto slept = co_await std::move(sleep);
    if (slept == platform::SleepResult::cancelled) co_return;
    if (co_await platform::isCancelled()) co_return;
    {
      // The inner scope drops the strong reference before the next await.
      auto self = weak.lock();
      if (!self || self->dormant_) co_return;
    }
    // A pending release goes ahead of an ownership check. With neither outstanding, the loop ends
    // although the last outcome was unverified.
    if (auto pending = AnywhereMacRegistration::pendingRelease(stores)) {
      auto release = lifecycle->release(*pending);
      outcome = co_await std::move(release);
    } else if (lifecycle->needsCheck()) {
      auto again = lifecycle->check();
      outcome = co_await std::move(again);
    } else {
      co_return;
    }
  }
}

void HostAnywhere::forgetRegistration(const protocol::Uuid& macCloudID) {
  auto stored = storedRegistration();
  // Guards against a late request: if A is to be forgotten but B has been stored since, B and its
  // presence stay.
  if (!stored || stored->macCloudID != macCloudID) return;
  AnywhereMacRegistration::forget(deps_.stores);
  withheld_ = false;
  // Released rather than kept stopped, so the next goOnline builds a new presence. Status goes to
  // off only with a control plane, which leaves unavailable standing otherwise.
  presence_.reset();
  linking_.set(std::nullopt);
  if (controlPlane_) status_.set(Status::off);
}

// --- Linking and unlinking ------------------------------------------------

std::expected<protocol::AnywhereLinkResponsePayload, HostAnywhere::AnswerError> HostAnywhere::answerLinkRequest(
    const protocol::AnywhereLinkRequestPayload& request, const protocol::Uuid& phoneID,
    const protocol::Bytes& phoneIdentityKey, const std::string& phoneName) {
  // A phone linking while the computer is already online is not published as linking.
  if (status_.value() != Status::online)
    linking_.set(Linking{phoneName, deps_.timers->clock().wallNow()});
  auto identity = deps_.localIdentity ? deps_.localIdentity() : security::LocalIdentity::load();
  if (!identity) return std::unexpected(AnswerError::identity);
  // The one place here that may create a signing key, since a computer that was never linked may
  // have none. The presence and unlinkPhone only read it.
  auto key = AnywhereMacRegistration::loadOrCreateSigningKey(deps_.stores.key);
  if (!key) return std::unexpected(AnswerError::anywhereKey);
  AnywhereLinking::MacContext context{identity->deviceID, identity->signingKey, std::move(*key),
                                      deps_.appVersion.value_or(std::string())};
  auto answer = AnywhereLinking::respond(request, context, phoneID, phoneIdentityKey);
  if (!answer) return std::unexpected(AnswerError::signing);
  return std::move(*answer);
}

void HostAnywhere::commitLink(const protocol::AnywhereLinkCommittedPayload& payload) {
  // A registration withheld after an account change does not block the
  // signed-in account's own phone from linking anew.
  if (!controlPlane_ || preference_.value() == AnywherePreferenceRead::off || !lifecycle_->mayServe()) return;
  if (!isValidURL(payload.relayURL)) return;
  const AnywhereMacRegistration registration{payload.macCloudID, payload.relayURL};
  // A repeated commit of the registration already online needs no save or restart. The same
  // registration while not online goes through the full path and is started again.
  if (storedRegistration() == registration && status_.value() == Status::online) {
    linking_.set(std::nullopt);
    return;
  }
  // Saving comes before the withheld flag and the presence are touched, so a failed save leaves
  // both as they were.
  if (!registration.save(deps_.stores)) {
    lastError_.set(std::string("The Anywhere registration didn't save."));
    linking_.set(std::nullopt);
    return;
  }
  // The phone that committed is one of the signed-in account's.
  withheld_ = false;
  // Recording the account lets a later unreadable check under the same account keep serving this
  // registration.
  if (accountTag_ && !accountTag_->empty()) servedFor_ = accountTag_;
  log().info("linked; going online");
  goOnline(registration);
}

void HostAnywhere::turnOn() {
  // The choice is stored before it is published, so a failed save leaves the published value
  // unchanged. Publishing it is also what wakes a waiting awaitReady.
  if (!savePreference(AnywherePreference::on)) {
    lastError_.set(std::string("Turning on Anywhere Access didn't save."));
    return;
  }
  preference_.set(AnywherePreferenceRead::on);
  lastError_.set(std::nullopt);
  auto registration = storedRegistration();
  if (!registration || !controlPlane_) return;
  if (!presence_ || status_.value() != Status::online) goOnline(*registration);
}

// Races a preference change against a timeout: both push into one queue and the first answer
// popped decides. A preference other than off is ready at once.
asio::awaitable<bool> HostAnywhere::awaitReady(platform::UptimeClock::duration timeout) {
  if (preference_.value() != AnywherePreferenceRead::off) co_return true;
  // Keeps the coordinator, and with it preference_, alive across the wait.
  auto self = shared_from_this();
  platform::AsyncQueue<bool> answer;
  // Nothing suspends between the test above and this subscription, so a change on the host thread
  // cannot slip between them. The handle must stay in scope until an answer is popped.
  auto watch = preference_.subscribe([answer](const AnywherePreferenceRead& value) {
    if (value != AnywherePreferenceRead::off) answer.push(true);
  });
  auto timer = platform::spawnTask(deps_.executor, [](std::shared_ptr<platform::Timers> timers,
                                                      platform::UptimeClock::duration timeout,
                                                      platform::AsyncQueue<bool> answer) -> asio::awaitable<void> {
    auto sleep = timers->sleepForUptime(timeout);
    (void)co_await std::move(sleep);
    answer.push(false);
  }(deps_.timers, timeout, answer));
  auto first = answer.pop();
  auto result = co_await std::move(first);
  timer.cancel();
  co_return result.value_or(false);
}

// Returns before the request is sent, and the outcome is only logged. The stored registration is
// not changed, and the task owns copies of all it uses, so it does not depend on the coordinator.
void HostAnywhere::unlinkPhone(const protocol::Bytes& phoneIdentityKey) {
  auto registration = storedRegistration();
  if (!registration || !controlPlane_) return;
  // The backend knows this registration by the key it was linked with; a key
  // minted here would sign nothing it accepts and would replace the one the
  // presence signs with, so a missing or unreadable key ends the unlink.
  auto stored = AnywhereMacRegistration::signingKey(deps_.stores.key);
  if (!stored || !*stored) return;
  std::optional<security::crypto::Ed25519PrivateKey> key = std::move(*stored);
  platform::spawnTask(deps_.executor, [](AnywhereControlPlane plane, protocol::Uuid mac,
                                         security::crypto::Ed25519PrivateKey key,
                                         protocol::Bytes target) -> asio::awaitable<void> {
    auto request = plane.deviceRequest(mac, std::move(key), AnywhereControlPlane::DeviceAction::unlink,
                                       std::move(target));
    auto sent = co_await std::move(request);
    if (!sent) {
      // The error holds either a control plane failure, which describes itself, or another
      // alternative, logged as a signing problem. The format caps the text at 200 characters.
      const auto* failed = std::get_if<Failure>(&sent.error());
      log().notice("unlink: %{public}.200s",
                   failed ? failed->description() : std::string("the request could not be signed"));
    }
  }(*controlPlane_, registration->macCloudID, std::move(*key), phoneIdentityKey));
}

}  // namespace anywhere
