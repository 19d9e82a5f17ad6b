#include "session/lock_screen_typing.hpp"

#include <optional>
#include <string>

namespace session {

namespace {

using Outcome = app::SignInOutcome;

// However the sign-in ends once typing was prepared, what was set up for it
// goes.
struct TypingEnd {
  app::LockScreenSignInEffects& effects;
  ~TypingEnd() { effects.endTyping(); }
};

}  // namespace

boost::asio::awaitable<Outcome> LockScreenTyping::typePassword(security::crypto::SecretBytes secret) {
  // The scalar copy wipes itself on every way out of this frame.
  std::optional<app::SecretText> text = app::SignInSecret::validatedText(secret.view());
  secret = security::crypto::SecretBytes();
  if (!text) co_return Outcome::invalid;

  if (effects_.isLidClosed()) co_return Outcome::lidClosed;
  if (!effects_.isScreenLocked()) co_return Outcome::notLocked;

  effects_.prepare();
  const TypingEnd end{effects_};

  auto check = [this]() -> std::optional<Outcome> {
    if (effects_.isLidClosed()) return Outcome::lidClosed;
    if (!effects_.isScreenLocked()) return Outcome::notLocked;
    return std::nullopt;
  };
  const std::chrono::nanoseconds step = pollStep;

  if (effects_.isDisplayAsleep()) {
    std::chrono::milliseconds waited{0};
    if (auto done = check()) co_return *done;
    {
      auto pausing = effects_.pause(step);
      co_await std::move(pausing);
    }
    while (effects_.isDisplayAsleep()) {
      if (waited >= wakeWait - pollStep) co_return Outcome::notReady;
      waited += pollStep;
      if (auto done = check()) co_return *done;
      {
        auto pausing = effects_.pause(step);
        co_await std::move(pausing);
      }
    }
  }

  std::chrono::milliseconds settled{0};
  if (auto done = check()) co_return *done;
  {
    auto pausing = effects_.pause(step);
    co_await std::move(pausing);
  }
  while (settled < settleTime - pollStep) {
    settled += pollStep;
    if (auto done = check()) co_return *done;
    {
      auto pausing = effects_.pause(step);
      co_await std::move(pausing);
    }
  }

  const std::chrono::nanoseconds gap = betweenCharacters;
  for (const char32_t scalar : *text) {
    if (auto done = check()) co_return *done;
    if (effects_.isDisplayAsleep() || !locker_.lockerHoldsKeyboard()) co_return Outcome::notReady;
    if (!effects_.typeCharacter(scalar)) co_return Outcome::notReady;
    {
      auto pausing = effects_.pause(gap);
      co_await std::move(pausing);
    }
  }
  text->wipe();

  if (auto done = check()) co_return *done;
  if (effects_.isDisplayAsleep() || !locker_.lockerHoldsKeyboard()) co_return Outcome::notReady;
  effects_.pressReturn();
  if (!effects_.isScreenLocked()) co_return Outcome::unlocked;

  std::chrono::milliseconds waited{0};
  if (effects_.isLidClosed()) co_return Outcome::lidClosed;
  {
    auto pausing = effects_.pause(step);
    co_await std::move(pausing);
  }
  for (;;) {
    if (!effects_.isScreenLocked()) co_return Outcome::unlocked;
    const auto before = waited;
    waited += pollStep;
    if (effects_.isLidClosed()) co_return Outcome::lidClosed;
    if (before >= unlockWait - pollStep) co_return Outcome::stillLocked;
    {
      auto pausing = effects_.pause(step);
      co_await std::move(pausing);
    }
  }
}

void InjectedSignInKeyboard::captureLayout() { static_cast<void>(keyboard_.currentLayout()); }

void InjectedSignInKeyboard::pressReturn() {
  keyboard_.postSpecialKeyTap(input::SpecialKey::return_, input::KeyModifiers{});
}

}  // namespace session
