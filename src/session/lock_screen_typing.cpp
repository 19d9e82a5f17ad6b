#include "session/lock_screen_typing.hpp"

#include <optional>
#include <string>

namespace session {

namespace {

using Outcome = app::SignInOutcome;

std::string utf8Of(char32_t scalar) {
  std::string out;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
  return out;
}

// Overwrites a short-lived UTF-8 copy of one character before it goes.
struct WipedString {
  std::string text;
  ~WipedString() {
    for (auto& c : text) static_cast<volatile char&>(c) = 0;
  }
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

void LayoutStrokesSignInKeyboard::captureLayout() { static_cast<void>(keyboard_.currentLayout()); }

bool LayoutStrokesSignInKeyboard::postCharacter(char32_t scalar) {
  if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || scalar > 0x10FFFF ||
      (scalar >= 0xD800 && scalar <= 0xDFFF))
    return false;
  WipedString character{utf8Of(scalar)};
  return keyboard_.typeText(character.text, input::TypingMode::layoutStrokesOnly);
}

void LayoutStrokesSignInKeyboard::pressReturn() {
  keyboard_.postSpecialKeyTap(input::SpecialKey::return_, input::KeyModifiers{});
}

}  // namespace session
