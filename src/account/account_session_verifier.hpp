#pragma once
// Whether the Mac's own account session still holds at the backend, asked
// when a phone pairs or opens a session: one shared renewal, fresh for 300 s,
// at most 4 s of waiting per admission, a sign-out when the server refuses,
// and a re-check of its own after each access token expires. Host thread
// only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_model.hpp"
#include "account/one_shot.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"

namespace account {

class AccountSessionVerifier : public std::enable_shared_from_this<AccountSessionVerifier> {
 public:
  enum class Result { valid, rejected, unreachable, fresh, notSignedIn, superseded };

  struct Dependencies {
    std::function<bool()> signedIn;
    std::function<boost::asio::awaitable<AuthResult<void>>()> renew;
    std::function<boost::asio::awaitable<void>()> refused;
    std::function<void()> confirmed;
    std::function<std::optional<platform::WallClock::time_point>()> expiresAt;
  };

  static constexpr std::chrono::seconds admissionWait{4};
  static constexpr std::chrono::seconds retryAfter{300};
  static constexpr std::chrono::seconds freshness{300};

  // Both waits run on the continuous clock of `timers`; freshness and the
  // session's expiry are read on its wall clock.
  static std::shared_ptr<AccountSessionVerifier> make(platform::Executor executor, platform::Timers& timers,
                                                      Dependencies deps);
  ~AccountSessionVerifier();

  // True lets the phone in.
  boost::asio::awaitable<bool> admit(bool pairing);
  boost::asio::awaitable<Result> check(bool force);
  void reset();

  bool hasTimer() const { return static_cast<bool>(expiryCheck_) && !expiryCheck_.isFinished(); }

 private:
  AccountSessionVerifier(platform::Executor executor, platform::Timers& timers, Dependencies deps);
  void scheduleExpiryCheck();
  void scheduleRecheck(std::chrono::seconds delay);

  platform::Executor executor_;
  platform::Timers& timers_;
  Dependencies deps_;
  std::optional<platform::WallClock::time_point> lastConfirmed_;
  std::optional<OneShot<Result>> inFlight_;
  platform::TaskHandle expiryCheck_;
  std::uint64_t generation_ = 0;
};

}  // namespace account
