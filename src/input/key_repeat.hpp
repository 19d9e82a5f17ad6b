#pragma once
// Automatic repeats of a held special key: synthetic key-downs do not repeat
// by themselves, so while a phone holds Delete or an arrow the host posts the
// repeats, and stops on release, on other typing or after a safety limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/payloads/keyboard.hpp"

namespace input {

// Delayed calls on the host thread. Tests use a manual double.
class InputScheduler {
 public:
  virtual ~InputScheduler() = default;
  // Calls `fn` once after `delayNanos` on the host thread, unless cancelled.
  virtual std::uint64_t callAfter(std::uint64_t delayNanos, std::function<void()> fn) = 0;
  // Cancelling an unknown or finished call does nothing.
  virtual void cancel(std::uint64_t call) = 0;
};

class KeyRepeater {
 public:
  using Post = std::function<void(protocol::SpecialKey, protocol::KeyModifiers)>;

  static constexpr std::uint64_t defaultDelay = 400'000'000;
  static constexpr std::uint64_t defaultInterval = 50'000'000;
  static constexpr std::uint64_t defaultLimit = 30'000'000'000;

  KeyRepeater(InputScheduler& scheduler, Post post, std::uint64_t delay = defaultDelay,
              std::uint64_t interval = defaultInterval, std::uint64_t limit = defaultLimit);
  ~KeyRepeater();
  KeyRepeater(const KeyRepeater&) = delete;
  KeyRepeater& operator=(const KeyRepeater&) = delete;

  static bool isRepeatable(protocol::SpecialKey key);

  // After the key-down of a special-key press has been posted.
  void press(protocol::SpecialKey key, protocol::KeyModifiers modifiers);
  // Before the key-up of a special-key release is posted.
  void release(protocol::SpecialKey key);
  void cancel();

  // The key being repeated (also after the limit ended the repeat by itself).
  std::optional<protocol::SpecialKey> heldKey() const;

  const std::uint64_t delay;
  const std::uint64_t interval;
  const std::uint64_t limit;

 private:
  struct Held {
    protocol::SpecialKey key;
    protocol::KeyModifiers modifiers;
    std::uint64_t elapsed = 0;
    std::uint64_t call = 0;
    bool finished = false;
  };
  void schedule(std::uint64_t after);
  void fire();

  InputScheduler& scheduler_;
  Post post_;
  std::optional<Held> held_;
};

}  // namespace input
