#include "app/lock_screen_effects.hpp"

#include "platform/log.hpp"

namespace app {

void MacLockScreenSignInEffects::prepare() {
  keyboard_.captureLayout();
  session_.declareUserActivity();
}

bool MacLockScreenSignInEffects::typeCharacter(char32_t scalar) {
  if (scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F)) return false;
  return keyboard_.postCharacter(scalar);
}

boost::asio::awaitable<void> MacLockScreenSignInEffects::pause(std::chrono::nanoseconds duration) {
  co_await timers_.sleepFor(duration);
}

boost::asio::awaitable<bool> lockSessionAndConfirm(SessionLockState& session, platform::Timers& timers,
                                                   std::chrono::milliseconds limit) {
  const auto& log = platform::Logger::security();
  if (auto locked = session.lock(); !locked) {
    log.error("Locking the session failed (%{public}s)", locked.error());
    co_return false;
  }
  constexpr auto step = std::chrono::milliseconds(100);
  for (std::chrono::milliseconds waited{0};; waited += step) {
    if (session.screenLocked()) co_return true;
    if (waited >= limit) break;
    if (co_await timers.sleepFor(step) == platform::SleepResult::cancelled) co_return session.screenLocked();
  }
  log.error("Locking the session failed: the screen did not lock");
  co_return false;
}

}  // namespace app
