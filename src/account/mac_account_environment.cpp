/*
 * Wires the account store to what depends on it: the sign-in flow, the AI gateway, billing, the
 * session verifier, remote access and the account picture. build creates the parts in order and
 * starts the restore last; from then on the store's state changes arrive in accountStateChanged,
 * which passes them on to the others. Remote access is derived from the store's state, but is held
 * back while a sign-out runs or while the account's tag is marked as refused. Callbacks into this
 * object hold weak pointers, and spawned coroutines take what they need as parameters.
 */
#include "account/mac_account_environment.hpp"

#include <boost/asio/post.hpp>

#include "account/password_flows.hpp"
#include "platform/log.hpp"
#include "platform/user_defaults.hpp"

namespace account {

namespace asio = boost::asio;
using StateKind = AccountStore::State::Kind;
using AccessKind = RemoteAccessAccount::Kind;

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "account");
  return logger;
}

// None both when nobody is signed in and when the id is not a UUID, so callers handle the two
// alike.
std::optional<protocol::Bytes> tagOf(const std::optional<Account>& account) {
  if (!account) return std::nullopt;
  auto id = protocol::Uuid::parse(account->id);
  if (!id) return std::nullopt;
  return accountTag(*id);
}

}  // namespace

// --- Continuity ----------------------------------------------------------------

std::optional<protocol::Bytes> MacAccountContinuity::previousTag() const {
  auto stored = defaults_->data(key);
  if (!stored || stored->size() != 16) return std::nullopt;
  return stored;
}

// True when a different account signed in before and phones are still paired. With A stored and
// two phones, B's sign-in returns true and stores B; B's next sign-in returns false. The first
// sign-in ever returns false. A failed save is only logged and doesn't change the result.
bool MacAccountContinuity::noteSignIn(const std::string& accountID, int pairedPhones) const {
  auto id = protocol::Uuid::parse(accountID);
  if (!id) return false;
  const auto tag = accountTag(*id);
  const auto previous = defaults_->data(key);
  if (!previous || *previous != tag) {
    if (auto saved = defaults_->setData(key, tag); !saved)
      log().error("couldn't record the account that signed in: %{public}s", saved.error().description());
  }
  return previous && previous->size() == 16 && *previous != tag && pairedPhones > 0;
}

// Only sessionInvalid counts as a refusal; other errors, such as being offline, say nothing about
// the session and map to failed.
agent::AgentGatewayAuthorizer::Renewal gatewayRenewal(const AuthResult<void>& renewed) {
  using Renewal = agent::AgentGatewayAuthorizer::Renewal;
  if (renewed) return Renewal::renewed;
  return renewed.error() == AuthFailure::sessionInvalid ? Renewal::refused : Renewal::failed;
}

// --- Construction ----------------------------------------------------------------

std::shared_ptr<MacAccountEnvironment> MacAccountEnvironment::make(Dependencies deps) {
  // Two steps, because build uses weak_from_this, which works only once a shared_ptr owns the
  // object.
  auto environment = std::shared_ptr<MacAccountEnvironment>(new MacAccountEnvironment(std::move(deps)));
  environment->build();
  return environment;
}

MacAccountEnvironment::MacAccountEnvironment(Dependencies deps)
    : deps_(std::move(deps)), refusedSession_(&deps_.defaults), continuity_(deps_.defaults) {
  if (deps_.pairedIPhoneCount) pairedIPhoneCount = deps_.pairedIPhoneCount;
}

MacAccountEnvironment::~MacAccountEnvironment() {
  avatarTask_.cancel();
  // The store is shared with the flow and with running tasks, so it can outlive this object; the
  // hook is taken off it here.
  if (store_) store_->stateWillChange = nullptr;
}

void MacAccountEnvironment::build() {
  const bool configured = isConfigured();
  // With the optional parts reset, the null checks further down skip them. The store still needs a
  // service, so one is put in when none was given.
  if (!configured) {
    log().notice("no Supabase project configured in this build; sign-in is unavailable");
    if (!deps_.service) deps_.service = std::make_shared<UnavailableAccountAuthService>();
    deps_.backend.reset();
    deps_.gateway.reset();
    deps_.billing.reset();
    deps_.checkout.reset();
  }
  // This platform has no native Apple sign-in: only the web route.
  const bool web = configured && deps_.appleWebSignIn;
  offersAppleSignIn_ = web;
  if (configured) log().notice("sign in with apple: %{public}s", web ? "offered (web)" : "not in this build");

  // The store comes before the flow, which shares it.
  store_ = AccountStore::make(deps_.executor, *deps_.service, AccountStore::standardLog());
  // The flow keeps references to the service, apple_ and the clock, so all three must outlive it.
  // Without a configuration the code lifetime falls back to 3600 seconds.
  AuthFlow::Dependencies flow{deps_.executor,
                              *deps_.service,
                              apple_,
                              store_,
                              deps_.timers.clock(),
                              AuthFlow::Timing{configured ? deps_.configuration->emailCodeLifetime : 3600.0, 60},
                              AccountStore::standardLog(),
                              web ? AuthFlow::AppleRoute::web : AuthFlow::AppleRoute::native,
                              PasswordRecoveryMarker(deps_.defaults, std::chrono::seconds(3600))};
  flow_ = AuthFlow::make(std::move(flow));

  std::weak_ptr<MacAccountEnvironment> weak = weak_from_this();
  if (auto& gateway = deps_.gateway) {
    if (deps_.credentialChannel) {
      // Weak, so the channel's callback doesn't keep the authorizer alive.
      std::weak_ptr<agent::AgentGatewayAuthorizer> weakGateway = gateway;
      deps_.credentialChannel->onNeeded = [weakGateway](const std::string& reason) {
        if (auto authorizer = weakGateway.lock()) authorizer->credentialNeeded(reason);
      };
    }
    // The store is passed as a parameter, not captured by the coroutine lambda: parameters are
    // copied into the coroutine's frame, while captures would die with the temporary lambda at the
    // first suspension. The other spawned lambdas follow the same rule.
    gateway->onSessionEnded = [store = store_, executor = deps_.executor] {
      platform::spawnTask(executor, [](std::shared_ptr<AccountStore> store) -> asio::awaitable<void> {
        co_await store->sessionRefused();
      }(store));
    };
    // Takes the starting value directly; later ones come through setAIAccess, which also announces
    // them.
    aiAccess_ = gateway->state();
    gateway->onStateChange = [weak](const agent::AgentGatewayAuthorizer::State& state) {
      if (auto self = weak.lock()) self->setAIAccess(state);
    };
  }
  // Runs before the restore is started, so its state changes are seen. sessionVerifier_ is not set
  // yet, so the first accountStateChanged call skips the session check.
  observeChanges();
  if (auto& backend = deps_.backend) {
    AccountSessionVerifier::Dependencies verifier;
    verifier.signedIn = [weak] {
      auto self = weak.lock();
      return self && self->store_->account().has_value();
    };
    verifier.renew = backend->renewSession;
    verifier.refused = [weak]() -> asio::awaitable<void> {
      if (auto self = weak.lock()) co_await self->markAndRefuse();
    };
    verifier.confirmed = [weak] {
      if (auto self = weak.lock()) self->sessionConfirmed();
    };
    verifier.expiresAt = backend->sessionExpiresAt;
    sessionVerifier_ = AccountSessionVerifier::make(deps_.executor, deps_.timers, std::move(verifier));
  }
  if (configured) {
    // A delay of zero restores without sleeping. The timers go in by reference and must outlive
    // the task.
    platform::spawnTask(deps_.executor, [](std::shared_ptr<AccountStore> store, platform::Timers& timers,
                                           std::chrono::milliseconds delay) -> asio::awaitable<void> {
      if (delay.count() > 0) (void)co_await timers.sleepFor(delay);
      co_await store->restore();
    }(store_, deps_.timers, deps_.restoreDelay));
  }
}

void MacAccountEnvironment::observeChanges() {
  std::weak_ptr<MacAccountEnvironment> weak = weak_from_this();
  watchers_.push_back(store_->objectWillChange().subscribe([weak] {
    if (auto self = weak.lock()) self->willChange_.announce();
  }));
  // Called before the store changes: the argument is the coming state, while store_->account()
  // still gives the old one.
  store_->stateWillChange = [weak](const AccountStore::State& state) {
    if (auto self = weak.lock()) self->accountStateChanged(state);
  };
  // The current value, as a subscription delivers it.
  accountStateChanged(store_->state());
}

// --- Following the store ----------------------------------------------------------

void MacAccountEnvironment::accountStateChanged(const AccountStore::State& state) {
  // Ends the hold that signOut placed on remote access; left set, it would hide the next sign-in
  // as well.
  if (state.kind == StateKind::signedOut) signingOut_ = false;
  // Must come before noteSignIn below, which overwrites the stored tag. When B signs in after A,
  // the handler gets B together with A's tag; publishing later would give B twice.
  publishRemoteAccess(state);
  if (sessionVerifier_) sessionVerifier_->reset();
  // The account the store holds until this change: one the server refused
  // gets its session checked again now.
  if (isRefusedAccount() && sessionVerifier_) {
    platform::spawnTask(deps_.executor, [](std::shared_ptr<AccountSessionVerifier> verifier) -> asio::awaitable<void> {
      (void)co_await verifier->check(true);
    }(sessionVerifier_));
  }
  // Reads wasSignedIn_ before it is updated below. A restore that ends signed out therefore leaves
  // the flow's inputs alone; only the end of a real sign-in clears them.
  if (state.kind == StateKind::signedOut && wasSignedIn_) flow_->reset();
  if (state.kind != StateKind::signedIn) {
    if (state.kind == StateKind::signedOut && deps_.gateway) {
      // Posted, so the gateway stops after this callback has returned, not inside it. The capture
      // keeps the gateway alive until then.
      asio::post(deps_.executor, [gateway = deps_.gateway] { gateway->stop(); });
    }
  } else if (state.account) {
    const auto& account = *state.account;
    // Repeated signedIn states for one account, such as after a profile change, neither reset the
    // checkout nor set the billing account again.
    if (deps_.billing && billingAccountID_ != account.id) {
      billingAccountID_ = account.id;
      if (deps_.checkout) deps_.checkout->reset();
      platform::spawnTask(deps_.executor, [](std::shared_ptr<AccountBilling> billing, std::string id) -> asio::awaitable<void> {
        co_await billing->setAccount(std::move(id), true);
      }(deps_.billing, account.id));
    }
    if (deps_.gateway) deps_.gateway->start(account.id);
    if (continuity_.noteSignIn(account.id, pairedIPhoneCount())) setAccountSwitchNotice(true);
  }
  if (state.kind == StateKind::signedOut && deps_.billing) {
    // Forgotten so that the same account signing in again counts as new for billing.
    billingAccountID_.reset();
    if (deps_.checkout) deps_.checkout->reset();
    platform::spawnTask(deps_.executor, [](std::shared_ptr<AccountBilling> billing) -> asio::awaitable<void> {
      co_await billing->setAccount(std::nullopt, true);
    }(deps_.billing));
  }
  if (state.kind == StateKind::signedOut) setAccountSwitchNotice(false);
  if (state.kind == StateKind::signedIn) wasSignedIn_ = true;
  else if (state.kind == StateKind::signedOut) wasSignedIn_ = false;
  updateAvatar(state);
}

// A signed-in account whose id gives no tag is reported as signedOut, since remote access is tied
// to the tag.
RemoteAccessAccount MacAccountEnvironment::remoteAccessAccount(const AccountStore::State& state) const {
  if (!isConfigured()) return {AccessKind::ungated, {}};
  if (state.kind == StateKind::restoring) return {AccessKind::restoring, {}};
  if (state.kind == StateKind::signedIn)
    if (auto tag = tagOf(state.account)) return {AccessKind::signedIn, *tag};
  return {AccessKind::signedOut, {}};
}

// Both holds turn signedIn into signedOut and touch no other kind. The refusal applies to one tag,
// so another account that signs in is published normally.
void MacAccountEnvironment::publishRemoteAccess(const AccountStore::State& state) {
  auto value = remoteAccessAccount(state);
  if (signingOut_ && value.kind == AccessKind::signedIn) value = {AccessKind::signedOut, {}};
  if (value.kind == AccessKind::signedIn) {
    if (auto refused = refusedSession_.refusedTag(); refused && *refused == value.tag) value = {AccessKind::signedOut, {}};
  }
  auto previous = continuity_.previousTag();
  // Kept even without a handler, so that setOnRemoteAccess can deliver the latest value to one
  // that is set later.
  lastRemoteAccess_ = std::make_pair(value, previous);
  if (onRemoteAccess_) onRemoteAccess_(value, previous);
}

void MacAccountEnvironment::setOnRemoteAccess(RemoteAccessHandler handler) {
  onRemoteAccess_ = std::move(handler);
  if (onRemoteAccess_ && lastRemoteAccess_) onRemoteAccess_(lastRemoteAccess_->first, lastRemoteAccess_->second);
}

bool MacAccountEnvironment::isRefusedAccount() const {
  auto tag = tagOf(store_->account());
  auto refused = refusedSession_.refusedTag();
  return tag && refused && *tag == *refused;
}

// Does nothing unless the mark belongs to the account now in the store. The mark must be cleared
// before publishing, because publishRemoteAccess reads it and would report signedOut again.
void MacAccountEnvironment::sessionConfirmed() {
  auto tag = tagOf(store_->account());
  if (!tag || refusedSession_.refusedTag() != tag) return;
  refusedSession_.clear(tag);
  publishRemoteAccess(store_->state());
}

asio::awaitable<void> MacAccountEnvironment::markAndRefuse() {
  // Marked first, while the store still holds the account: the tag is taken from it, and state
  // changes that follow already find the mark.
  if (auto tag = tagOf(store_->account())) refusedSession_.mark(*tag);
  auto store = store_;
  co_await store->sessionRefused();
}

// --- The owner's actions ----------------------------------------------------------------

bool MacAccountEnvironment::isSignedIn() const { return isConfigured() && store_->account().has_value(); }

// Empty without a backend, so callers must test the function before calling it.
std::function<asio::awaitable<AuthResult<std::string>>()> MacAccountEnvironment::anywhereAccessToken() const {
  if (!deps_.backend) return {};
  return deps_.backend->accessToken;
}

void MacAccountEnvironment::signOut() {
  if (store_->state().kind == StateKind::signedIn) {
    // Remote access closes at once, without waiting for the gateway's answer below. The store
    // still says signedIn during that time, and the flag keeps other publishes from opening access
    // again.
    signingOut_ = true;
    publishRemoteAccess(store_->state());
  }
  platform::spawnTask(deps_.executor, [](std::shared_ptr<agent::AgentGatewayAuthorizer> gateway,
                                         std::shared_ptr<AccountStore> store) -> asio::awaitable<void> {
    // The account session still holds here, so the revocation can be signed.
    if (gateway) co_await gateway->signOut(true);
    co_await store->signOut();
  }(deps_.gateway, store_));
}

// Announces before the value changes, as observers expect, and stays silent when nothing changes.
void MacAccountEnvironment::setAccountSwitchNotice(bool value) {
  if (value == accountSwitchNotice_) return;
  willChange_.announce();
  accountSwitchNotice_ = value;
}

void MacAccountEnvironment::setAIAccess(agent::AgentGatewayAuthorizer::State state) {
  willChange_.announce();
  aiAccess_ = state;
}

void MacAccountEnvironment::networkChanged(bool online) {
  // Only a step from offline to online forces a check; a second online report in a row does
  // nothing.
  if (online && wasOnline_ == false && sessionVerifier_) {
    platform::spawnTask(deps_.executor, [](std::shared_ptr<AccountSessionVerifier> verifier) -> asio::awaitable<void> {
      (void)co_await verifier->check(true);
    }(sessionVerifier_));
  }
  wasOnline_ = online;
}

void MacAccountEnvironment::applicationDidBecomeActive() {
  // Without billing or a signed-in account there is nothing to refresh, and the checkout sheet is
  // left as it is.
  if (!deps_.billing || !store_->account()) return;
  if (deps_.checkout) deps_.checkout->dismissSheet();
  platform::spawnTask(deps_.executor, [](std::shared_ptr<AccountBilling> billing,
                                         platform::WallClock::time_point now) -> asio::awaitable<void> {
    co_await billing->refreshIfNeeded(now, 60);
  }(deps_.billing, deps_.timers.clock().wallNow()));
}

// --- The account picture ----------------------------------------------------------------

void MacAccountEnvironment::updateAvatar(const AccountStore::State& state) {
  std::optional<std::string> url;
  if (state.kind == StateKind::signedIn && state.account) url = state.account->profile.avatarURL;
  if (url && url->starts_with("https://")) {
    // The URL is remembered before the download ends, so repeated states don't start it again. A
    // failed download is not retried until the URL changes or is cleared.
    if (url == avatarURL_) return;
    avatarURL_ = url;
    avatarTask_.cancel();
    avatarTask_ = platform::spawnTask(deps_.executor, downloadAvatar(weak_from_this(), *url, deps_.https));
    return;
  }
  // Reached on sign-out, while restoring, and for a URL that is missing or not https; the picture
  // goes away in each case.
  avatarTask_.cancel();
  avatarTask_ = {};
  avatarURL_.reset();
  setAvatar(std::nullopt);
}

// Holds only a weak pointer, so a slow download doesn't keep the environment alive; it is locked
// once the answer is there.
asio::awaitable<void> MacAccountEnvironment::downloadAvatar(std::weak_ptr<MacAccountEnvironment> weak, std::string url,
                                                            std::shared_ptr<platform::HttpsClient> https) {
  if (!https) co_return;
  platform::HttpsRequest request;
  request.url = std::move(url);
  // The client stops reading at the cap; nothing larger is ever held.
  request.maxBodyBytes = avatarSizeLimit - 1;
  auto sending = https->send(std::move(request));
  auto answer = co_await std::move(sending);
  // A newer URL or a sign-out cancels this task, and its late answer must not replace what is
  // shown now.
  if (co_await platform::isCancelled()) co_return;
  if (!answer || answer->status != 200 || answer->body.size() >= avatarSizeLimit) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  protocol::Bytes bytes(answer->body.begin(), answer->body.end());
  // Without a decoder check no picture is accepted, and the one shown before stays.
  if (!self->deps_.isDecodableImage || !self->deps_.isDecodableImage(bytes)) co_return;
  self->setAvatar(std::move(bytes));
}

void MacAccountEnvironment::setAvatar(std::optional<protocol::Bytes> avatar) {
  if (avatar == avatar_) return;
  willChange_.announce();
  avatar_ = std::move(avatar);
}

}  // namespace account
