#pragma once
// What typing a password at the lock screen does to the system, behind one
// interface the typing routine drives. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/timers.hpp"

namespace app {

// The login session's state and its lock, from the login manager.
class SessionLockState {
 public:
  virtual ~SessionLockState() = default;
  virtual bool lidClosed() = 0;            // false when unknown
  virtual bool sessionOnConsole() = 0;     // a local, active session on a seat
  virtual bool screenLocked() = 0;         // false when unknown
  virtual std::expected<void, std::string> lock() = 0;
  // Wakes a sleeping display and counts as local activity.
  virtual void declareUserActivity() = 0;
};

// Key events for the login window, with the layout captured at prepare().
class SignInKeyboard {
 public:
  virtual ~SignInKeyboard() = default;
  virtual void captureLayout() = 0;
  // False when nothing could be posted.
  virtual bool postCharacter(char32_t scalar) = 0;
  virtual void pressReturn() = 0;
  virtual bool displayAsleep() = 0;
  // The password has been typed, or given up on: whatever was set up to
  // type it goes.
  virtual void endTyping() {}
};

class LockScreenSignInEffects {
 public:
  virtual ~LockScreenSignInEffects() = default;
  virtual void prepare() = 0;
  virtual bool isLidClosed() = 0;
  // The console session's screen is locked.
  virtual bool isScreenLocked() = 0;
  virtual bool isDisplayAsleep() = 0;
  virtual bool typeCharacter(char32_t scalar) = 0;
  virtual void pressReturn() = 0;
  virtual boost::asio::awaitable<void> pause(std::chrono::nanoseconds duration) = 0;
  // Once after prepare(), however the sign-in ends.
  virtual void endTyping() = 0;
};

class MacLockScreenSignInEffects final : public LockScreenSignInEffects {
 public:
  MacLockScreenSignInEffects(SessionLockState& session, SignInKeyboard& keyboard, platform::Timers& timers)
      : session_(session), keyboard_(keyboard), timers_(timers) {}

  void prepare() override;
  bool isLidClosed() override { return session_.lidClosed(); }
  bool isScreenLocked() override { return session_.sessionOnConsole() && session_.screenLocked(); }
  bool isDisplayAsleep() override { return keyboard_.displayAsleep(); }
  // False, with nothing posted, for a control character.
  bool typeCharacter(char32_t scalar) override;
  void pressReturn() override { keyboard_.pressReturn(); }
  boost::asio::awaitable<void> pause(std::chrono::nanoseconds duration) override;
  void endTyping() override { keyboard_.endTyping(); }

 private:
  SessionLockState& session_;
  SignInKeyboard& keyboard_;
  platform::Timers& timers_;
};

// Locks the session and confirms it from the lock state, polling for up to
// `limit`: a locker that does not engage is logged as an error and reported
// as not locked, never as done.
boost::asio::awaitable<bool> lockSessionAndConfirm(SessionLockState& session, platform::Timers& timers,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace app
