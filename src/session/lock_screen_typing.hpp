#pragma once
// Types a phone's password into the screen locker as if on the local
// keyboard, and reports what became of it. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "app/lock_screen_effects.hpp"
#include "app/sign_in_policy.hpp"
#include "input/keyboard_posting.hpp"
#include "security/crypto.hpp"

namespace session {

// Whether a screen locker holds the keyboard at this moment. Keys are only
// typed into a locker that grabbed the keyboard: without one they would land
// in whatever window has the focus.
class LockerKeyboardProbe {
 public:
  virtual ~LockerKeyboardProbe() = default;
  virtual bool lockerHoldsKeyboard() = 0;
};

// What the sign-in flow needs of the typing step.
class PasswordTyper {
 public:
  virtual ~PasswordTyper() = default;
  // Takes the secret over; it is wiped on every way out.
  virtual boost::asio::awaitable<app::SignInOutcome> typePassword(security::crypto::SecretBytes secret) = 0;
};

class LockScreenTyping final : public PasswordTyper {
 public:
  static constexpr std::chrono::milliseconds pollStep{100};
  static constexpr std::chrono::milliseconds wakeWait{3000};
  static constexpr std::chrono::milliseconds settleTime{1200};
  static constexpr std::chrono::milliseconds betweenCharacters{8};
  static constexpr std::chrono::milliseconds unlockWait{8000};

  LockScreenTyping(app::LockScreenSignInEffects& effects, LockerKeyboardProbe& locker)
      : effects_(effects), locker_(locker) {}

  boost::asio::awaitable<app::SignInOutcome> typePassword(security::crypto::SecretBytes secret) override;

 private:
  app::LockScreenSignInEffects& effects_;
  LockerKeyboardProbe& locker_;
};

// The login keyboard on top of the key poster: a character the current
// layout types goes as its own keys, one it lacks on a key bound to it until
// the typing ends, where the platform binds keys (X11); elsewhere it cannot
// be typed.
class InjectedSignInKeyboard final : public app::SignInKeyboard {
 public:
  // `displayAsleep` answers whether the main display sleeps; none: never.
  explicit InjectedSignInKeyboard(input::KeyboardInjector& keyboard, std::function<bool()> displayAsleep = {})
      : keyboard_(keyboard), displayAsleep_(std::move(displayAsleep)) {}

  void captureLayout() override;
  bool postCharacter(char32_t scalar) override { return keyboard_.typeSecretCharacter(scalar); }
  void pressReturn() override;
  bool displayAsleep() override { return displayAsleep_ && displayAsleep_(); }
  void endTyping() override { keyboard_.endSecret(); }

 private:
  input::KeyboardInjector& keyboard_;
  std::function<bool()> displayAsleep_;
};

}  // namespace session
