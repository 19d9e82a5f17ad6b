/*
 * Decides whether the signed-in account still holds by renewing its session, and admits or refuses
 * a phone on the answer. admit races a check against a time limit; check answers from a recent
 * confirmation, joins a running renewal or starts one, then acts on the outcome. A valid outcome
 * books the next check for just after the session's expiry, so the cycle feeds itself. generation_
 * ties running work to the present session: reset raises it, and older work then leaves the state
 * alone.
 */
#include "account/account_session_verifier.hpp"

#include "platform/async_queue.hpp"
#include "platform/log.hpp"

namespace account {

namespace asio = boost::asio;

namespace {
const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "account-session");
  return logger;
}
}  // namespace

std::shared_ptr<AccountSessionVerifier> AccountSessionVerifier::make(platform::Executor executor,
                                                                     platform::Timers& timers, Dependencies deps) {
  return std::shared_ptr<AccountSessionVerifier>(new AccountSessionVerifier(std::move(executor), timers, std::move(deps)));
}

AccountSessionVerifier::AccountSessionVerifier(platform::Executor executor, platform::Timers& timers, Dependencies deps)
    : executor_(std::move(executor)), timers_(timers), deps_(std::move(deps)) {}

AccountSessionVerifier::~AccountSessionVerifier() { expiryCheck_.cancel(); }

asio::awaitable<AccountSessionVerifier::Result> AccountSessionVerifier::check(bool force) {
  if (!deps_.signedIn()) co_return Result::notSignedIn;
  // With freshness at 300 s, a confirmation 299 s old answers here and one 300 s old leads to a
  // renewal. force skips this test but still joins a running renewal below.
  if (!force && lastConfirmed_ && timers_.clock().wallNow() - *lastConfirmed_ < freshness) co_return Result::fresh;
  if (inFlight_) {
    auto flight = *inFlight_;
    auto shared = co_await flight.wait();
    co_return shared.value_or(Result::unreachable);
  }
  const auto generation = generation_;
  OneShot<Result> flight;
  inFlight_ = flight;
  // The renewal is a task of its own that holds only renew and the flight, not the verifier. An
  // exception ends as unreachable, so set is still reached and the waiters wake.
  platform::spawnTask(executor_, [](std::function<asio::awaitable<AuthResult<void>>()> renew,
                                    OneShot<Result> flight) -> asio::awaitable<void> {
    Result result = Result::unreachable;
    try {
      auto renewed = co_await renew();
      result = renewed ? Result::valid
                       : renewed.error() == AuthFailure::sessionInvalid ? Result::rejected : Result::unreachable;
    } catch (...) {
      result = Result::unreachable;
    }
    flight.set(result);
  }(deps_.renew, flight));
  auto awaited = co_await flight.wait();
  const auto result = awaited.value_or(Result::unreachable);
  // After a reset the outcome belongs to the previous session. inFlight_ must stay untouched here,
  // since a later check may already have put its own flight there.
  if (generation != generation_) co_return Result::superseded;
  inFlight_.reset();
  switch (result) {
    case Result::rejected:
      lastConfirmed_.reset();
      expiryCheck_.cancel();
      log().notice("account session refused by the server; signing out");
      co_await deps_.refused();
      co_return Result::rejected;
    case Result::valid:
      lastConfirmed_ = timers_.clock().wallNow();
      deps_.confirmed();
      scheduleExpiryCheck();
      co_return Result::valid;
    default:
      co_return result;
  }
}

asio::awaitable<bool> AccountSessionVerifier::admit(bool pairing) {
  platform::AsyncQueue<std::optional<Result>> first;
  std::weak_ptr<AccountSessionVerifier> weak = weak_from_this();
  platform::spawnTask(executor_, [](std::weak_ptr<AccountSessionVerifier> weak,
                                    platform::AsyncQueue<std::optional<Result>> first) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) {
      first.push(std::nullopt);
      co_return;
    }
    auto result = co_await self->check(false);
    first.push(result);
  }(weak, first));
  platform::spawnTask(executor_, [](platform::Timers& timers,
                                    platform::AsyncQueue<std::optional<Result>> first) -> asio::awaitable<void> {
    co_await timers.sleepFor(admissionWait);
    first.push(std::nullopt);
  }(timers_, first));
  // The first push decides. The 4 s limit ends the wait but not the check, which can still confirm
  // or refuse the session afterwards.
  auto value = co_await first.pop();
  std::optional<Result> result = value ? *value : std::nullopt;
  // No answer in time counts like unreachable: a phone opening a session gets in, a new pairing
  // does not.
  if (!result) co_return !pairing;
  switch (*result) {
    case Result::valid:
    case Result::fresh:
    case Result::notSignedIn:
    case Result::superseded: co_return true;
    case Result::rejected: co_return false;
    case Result::unreachable: co_return !pairing;
  }
  co_return false;
}

void AccountSessionVerifier::scheduleExpiryCheck() {
  expiryCheck_.cancel();
  expiryCheck_ = {};
  auto expiresAt = deps_.expiresAt();
  if (!expiresAt) return;
  auto remaining = std::chrono::duration_cast<std::chrono::seconds>(*expiresAt - timers_.clock().wallNow());
  // Five seconds past expiry, but at least 60 s from now: 3600 s left gives 3605 s, while 20 s
  // left gives 60 s instead of 25 s.
  scheduleRecheck(std::max<std::chrono::seconds>(std::chrono::seconds(60), remaining + std::chrono::seconds(5)));
}

void AccountSessionVerifier::scheduleRecheck(std::chrono::seconds delay) {
  const auto generation = generation_;
  expiryCheck_.cancel();
  std::weak_ptr<AccountSessionVerifier> weak = weak_from_this();
  expiryCheck_ = platform::spawnTask(
      executor_, [](std::weak_ptr<AccountSessionVerifier> weak, platform::Timers& timers, std::chrono::seconds delay,
                    std::uint64_t generation) -> asio::awaitable<void> {
        auto slept = co_await timers.sleepFor(delay);
        if (slept == platform::SleepResult::cancelled) co_return;
        auto self = weak.lock();
        if (!self || self->generation_ != generation) co_return;
        auto result = co_await self->check(true);
        // Only an unreachable backend needs a new timer here; a valid outcome has booked its own
        // in check, and a refused one ends the cycle.
        if (result == Result::unreachable)
          if (auto again = weak.lock()) again->scheduleRecheck(retryAfter);
      }(weak, timers_, delay, generation));
}

void AccountSessionVerifier::reset() {
  // Raised first, so the timer booked below carries the new number while older tasks fail their
  // comparison.
  ++generation_;
  inFlight_.reset();
  lastConfirmed_.reset();
  expiryCheck_.cancel();
  expiryCheck_ = {};
  if (deps_.signedIn()) scheduleExpiryCheck();
}

}  // namespace account
