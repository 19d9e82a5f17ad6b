/*
 * Turns one held key into a chain of one-shot scheduler calls. A press stores the key and
 * schedules the first call; a call that fires posts one repeat and schedules its successor.
 * Release, cancel, a new press or the limit ends the chain.
 */
#include "input/key_repeat.hpp"

namespace input {

using protocol::SpecialKey;

KeyRepeater::KeyRepeater(InputScheduler& scheduler, Post post, std::uint64_t delay, std::uint64_t interval,
                         std::uint64_t limit)
    : delay(delay), interval(interval), limit(limit), scheduler_(scheduler), post_(std::move(post)) {}

KeyRepeater::~KeyRepeater() { cancel(); }

bool KeyRepeater::isRepeatable(SpecialKey key) {
  switch (key) {
    case SpecialKey::delete_:
    case SpecialKey::forwardDelete:
    case SpecialKey::leftArrow:
    case SpecialKey::rightArrow:
    case SpecialKey::upArrow:
    case SpecialKey::downArrow:
      return true;
    default:
      return false;
  }
}

void KeyRepeater::press(SpecialKey key, protocol::KeyModifiers modifiers) {
  cancel();
  if (!isRepeatable(key)) return;
  // Elapsed starts at the delay, the time of the first repeat. With the defaults, repeats run from
  // 0.4 s to 29.95 s in 0.05 s steps, 592 in total.
  held_ = Held{key, modifiers, delay, 0, false};
  schedule(delay);
}

void KeyRepeater::release(SpecialKey key) {
  if (held_ && held_->key == key) cancel();
}

void KeyRepeater::cancel() {
  if (!held_) return;
  // A finished repeat has no call pending, so there is nothing to withdraw.
  if (!held_->finished) scheduler_.cancel(held_->call);
  held_.reset();
}

std::optional<SpecialKey> KeyRepeater::heldKey() const {
  if (!held_) return std::nullopt;
  return held_->key;
}

void KeyRepeater::schedule(std::uint64_t after) {
  held_->call = scheduler_.callAfter(after, [this] { fire(); });
}

void KeyRepeater::fire() {
  if (!held_ || held_->finished) return;
  if (held_->elapsed >= limit) {
    held_->finished = true;
    return;
  }
  // Copied first, because a cancel from inside the post would destroy the held entry.
  const auto key = held_->key;
  const auto modifiers = held_->modifiers;
  post_(key, modifiers);
  // `post` runs arbitrary code; the repeat may have ended meanwhile.
  if (!held_ || held_->key != key) return;
  held_->elapsed += interval;
  schedule(interval);
}

}  // namespace input
