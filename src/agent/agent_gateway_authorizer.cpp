/*
 * Gets a gateway token for one account, hands it to the sink and renews it before it expires.
 * start() sets the owner and spawns runLoop(), which asks for an account token, registers the key
 * when no identifier is stored, fetches the gateway token and sleeps until renewal. Each
 * replacement of the loop raises run_, and the loop compares its own number and owner after its
 * waits, so an outdated run ends without touching newer state. It holds only a weak pointer while
 * waiting, so it does not keep the object alive.
 */
#include "agent/agent_gateway_authorizer.hpp"

#include <algorithm>
#include <cmath>

#include "platform/log.hpp"

namespace agent {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "gateway");
  return logger;
}

using Kind = AgentGatewayFailure::Kind;

// Negative waits become zero, and 1.5 becomes 1,500,000,000 ns.
std::chrono::nanoseconds secondsToDuration(double seconds) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(seconds, 0.0) * 1e9));
}

}  // namespace

std::shared_ptr<AgentGatewayAuthorizer> AgentGatewayAuthorizer::make(Dependencies dependencies) {
  return std::shared_ptr<AgentGatewayAuthorizer>(new AgentGatewayAuthorizer(std::move(dependencies)));
}

AgentGatewayAuthorizer::AgentGatewayAuthorizer(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Runs no callback and does not clear the sink; taking the token back is the work of stop() and
// signOut().
AgentGatewayAuthorizer::~AgentGatewayAuthorizer() {
  ++run_;
  loop_.cancel();
}

double AgentGatewayAuthorizer::nowSeconds() const {
  return std::chrono::duration<double>(deps_.timers.clock().wallNow().time_since_epoch()).count();
}

// Repeats are silent: several failures in a row report retrying once.
void AgentGatewayAuthorizer::setState(State state) {
  if (state == state_) return;
  state_ = state;
  if (onStateChange) onStateChange(state_);
}

void AgentGatewayAuthorizer::deliver(const AgentGatewayToken& token) {
  deps_.sink.setGatewayToken(token);
  if (memoryKeys) memoryKeys->setAccount(owner_);
}

// The run number goes up first, so a loop that the cancel does not stop at once still finds itself
// outdated. Without `forget` the sink keeps its token, but current_ is cleared in both cases.
void AgentGatewayAuthorizer::reset(bool forget) {
  ++run_;
  loop_.cancel();
  loop_ = {};
  current_.reset();
  if (forget) {
    deps_.sink.setGatewayToken(std::nullopt);
    if (memoryKeys) memoryKeys->setAccount(std::nullopt);
  }
  setState(State::of(State::Kind::inactive));
}

void AgentGatewayAuthorizer::start(const std::string& accountID) {
  auto account = protocol::Uuid::parse(accountID);
  // An identifier that is no UUID changes nothing, and a running loop goes on.
  if (!account) return;
  // A loop that ended by itself has cleared its handle, so the same account can start again, for
  // example after a new sign-in.
  if (owner_ == account && loop_) return;
  // Only a change of account takes the old token out of the sink.
  reset(owner_ && owner_ != account);
  owner_ = account;
  startLoop();
}

void AgentGatewayAuthorizer::stop() {
  reset(true);
  owner_.reset();
}

// Leaves current_ alone, so a run asked for while a token is held does not fall back to the
// authorizing state. The number must go up before the spawn, which hands it to the new loop.
void AgentGatewayAuthorizer::startLoop() {
  ++run_;
  loop_.cancel();
  loop_ = {};
  if (!owner_) return;
  loop_ = platform::spawnTask(deps_.executor, runLoop(weak_from_this(), run_, *owner_));
}

void AgentGatewayAuthorizer::credentialNeeded(const std::string& reason) {
  if (!owner_) return;
  // A token with enough time left is simply sent again. After "rejected" that would repeat the
  // refusal, so a new one is fetched.
  if (reason != "rejected" && current_ && static_cast<double>(current_->expiresAt) - nowSeconds() > resendMargin) {
    deliver(*current_);
    return;
  }
  // A misbehaving agent must not turn into a flood of backend requests: a
  // run the agent asked for recently is left to finish.
  const auto now = deps_.timers.clock().uptimeNow();
  // The limit applies only while a loop exists; one that has ended may be started again at once.
  // Runs begun by start() are not counted.
  if (loop_ && lastAgentRun_ && now - *lastAgentRun_ < agentRequestInterval) return;
  lastAgentRun_ = now;
  startLoop();
}

boost::asio::awaitable<void> AgentGatewayAuthorizer::signOut(bool revoke) {
  // Copied because the next lines clear the member. The sink loses its token before the first
  // wait, so a slow revocation does not delay that.
  const auto owner = owner_;
  reset(true);
  owner_.reset();
  // Without `revoke` the stored keys are kept.
  if (!revoke || !owner) co_return;
  // Local copies, because this object may be gone after a wait; past the first co_await no member
  // is used.
  auto keys = deps_.keys;
  auto service = deps_.service;
  auto macID = keys->macID(*owner);
  if (!macID) {
    keys->forget(*owner);
    co_return;
  }
  auto tokenRequest = deps_.accessToken();
  auto access = co_await std::move(tokenRequest);
  bool revoked = false;
  if (access) {
    auto request = service->revoke(*access, *macID);
    auto outcome = co_await std::move(request);
    revoked = outcome.has_value();
  }
  if (!revoked) log().notice("gateway: could not revoke this Mac at sign-out");
  // Runs also when the revocation failed, so signing out does not depend on the network.
  keys->forget(*owner);
}

// Gives nothing when any part is missing and never registers by itself.
boost::asio::awaitable<std::optional<AgentSigningIdentity>> AgentGatewayAuthorizer::signingIdentity() {
  const auto owner = owner_;
  if (!owner) co_return std::nullopt;
  auto macID = deps_.keys->macID(*owner);
  if (!macID) co_return std::nullopt;
  auto key = deps_.keys->signingKey(*owner);
  if (!key) co_return std::nullopt;
  auto weak = weak_from_this();
  auto request = deps_.accessToken();
  auto access = co_await std::move(request);
  auto self = weak.lock();
  // The account may have changed during the wait, and a token of the new one must not be paired
  // with the old one's key.
  if (!access || !self || self->owner_ != owner) co_return std::nullopt;
  co_return AgentSigningIdentity{*access, *macID, *key};
}

boost::asio::awaitable<void> AgentGatewayAuthorizer::runLoop(std::weak_ptr<AgentGatewayAuthorizer> weak,
                                                             std::uint64_t run, protocol::Uuid owner) {
  // Sets the length of the next back-off, and returns to zero only when a token has lived until
  // its renewal.
  int failures = 0;
  // Allows one session renewal per token; a second refusal backs off instead of renewing again.
  bool renewed = false;
  // Shared by notFound and conflict and never reset within a run, so at most three attempts go
  // without a delay.
  int reregistrations = 0;
  // A strong pointer while this run still counts, else null. Holders release it before they wait.
  auto current = [&]() -> std::shared_ptr<AgentGatewayAuthorizer> {
    auto self = weak.lock();
    return self && self->isCurrent(run, owner) ? self : nullptr;
  };
  // The end of a run that was not replaced lets a later start begin anew.
  auto finish = [&] {
    // An outdated run must not clear the handle, which by then belongs to its successor.
    if (auto self = current()) self->loop_ = {};
  };
  // False when the loop must end.
  auto backOff = [&]() -> boost::asio::awaitable<bool> {
    auto self = current();
    if (!self) co_return false;
    ++failures;
    self->setState(State::of(State::Kind::retrying));
    // Failures 1, 2 and 3 wait 2, 4 and 8 seconds; from the eighth on it stays at 256.
    const long delay = std::min(1L << std::min(failures, 8), 300L);
    log().notice("gateway: authorization failed; retrying in %{public}ld s", delay);
    auto& timers = self->deps_.timers;
    self.reset();
    auto sleep = timers.sleepFor(std::chrono::seconds(delay));
    const auto slept = co_await std::move(sleep);
    co_return slept == platform::SleepResult::elapsed && current() != nullptr;
  };
  auto sessionEnded = [&] {
    auto self = current();
    if (!self) return;
    log().notice("gateway: account session ended; sign-in needed");
    self->setState(State::of(State::Kind::signInNeeded));
    if (self->onSessionEnded) self->onSessionEnded();
  };

  for (;;) {
    auto self = current();
    if (!self) co_return;
    // During a renewal the old token still stands, so the state stays authorized.
    if (!self->current_) self->setState(State::of(State::Kind::authorizing));
    // Copied out so that they remain usable after `self` is released.
    auto service = self->deps_.service;
    auto keys = self->deps_.keys;
    auto tokenRequest = self->deps_.accessToken();
    self.reset();

    std::optional<AgentGatewayFailure> failure;
    bool temporary = false;
    auto access = co_await std::move(tokenRequest);
    if (!current()) co_return;
    std::optional<AgentGatewayToken> token;
    // A missing account token counts as temporary: it backs off and does not end the session.
    if (!access) {
      temporary = true;
    } else if (auto key = keys->signingKey(owner); !key) {
      temporary = true;
    } else {
      auto macID = keys->macID(owner);
      if (!macID) {
        auto registration = service->registerKey(*access, owner, *key);
        auto registered = co_await std::move(registration);
        if (registered && !current()) {
          // A registration for an account that is gone is never kept.
          auto revoke = service->revoke(*access, *registered);
          (void)co_await std::move(revoke);
          co_return;
        }
        if (!current()) co_return;
        // An identifier that could not be stored leaves macID empty, so no token is asked for and
        // the round is repeated after a back-off.
        if (!registered) failure = registered.error();
        else if (!keys->storeMacID(*registered, owner)) temporary = true;
        else macID = *registered;
      }
      if (macID) {
        auto request = service->token(*access, *macID, *key);
        auto answer = co_await std::move(request);
        if (!current()) co_return;
        if (answer) token = *answer;
        else failure = answer.error();
      }
    }

    if (token) {
      // Cannot be null: the check after the last wait has passed and nothing has waited since.
      self = current();
      self->current_ = token;
      self->deliver(*token);
      self->setState(State{State::Kind::authorized, token->expiresAt});
      // A token with less than renewalLead left gives a negative number here; the lower bound
      // keeps the loop from asking again without pause.
      const double wait = std::max(static_cast<double>(token->expiresAt) - self->nowSeconds() - renewalLead,
                                   shortestRenewalWait);
      auto& timers = self->deps_.timers;
      self.reset();
      auto sleep = timers.sleepFor(secondsToDuration(wait));
      const auto slept = co_await std::move(sleep);
      if (slept != platform::SleepResult::elapsed || !current()) co_return;
      failures = 0;
      renewed = false;
      continue;
    }

    if (temporary || !failure) {
      if (!co_await backOff()) co_return finish();
      continue;
    }
    switch (failure->kind) {
      case Kind::unauthenticated: {
        if (renewed) {
          log().notice("gateway: a renewed account session was refused; retrying");
          if (!co_await backOff()) co_return finish();
          continue;
        }
        self = current();
        if (!self) co_return;
        // With no way to renew, the first refusal already ends the session.
        if (!self->deps_.renewSession) {
          sessionEnded();
          co_return finish();
        }
        auto renewal = self->deps_.renewSession();
        self.reset();
        const auto outcome = co_await std::move(renewal);
        if (!current()) co_return;
        // Goes round again at once, now with the renewed session.
        if (outcome == Renewal::renewed) {
          renewed = true;
          continue;
        }
        if (outcome == Renewal::refused) {
          sessionEnded();
          co_return finish();
        }
        log().notice("gateway: the account session could not be renewed now");
        if (!co_await backOff()) co_return finish();
        continue;
      }
      case Kind::notFound:
        // Counts 0, 1 and 2 register again at once; from then on the identifier is kept and the
        // request only repeated with back-off.
        if (reregistrations > 2) {
          if (!co_await backOff()) co_return finish();
          continue;
        }
        log().notice("gateway: registration not found; registering again");
        keys->forget(owner);
        ++reregistrations;
        continue;
      case Kind::conflict:
        // Forgets before the count is checked, unlike notFound, so the round after a back-off also
        // registers anew.
        keys->forget(owner);
        if (reregistrations > 2) {
          if (!co_await backOff()) co_return finish();
          continue;
        }
        ++reregistrations;
        continue;
      default:
        if (!co_await backOff()) co_return finish();
        continue;
    }
  }
}

}  // namespace agent
