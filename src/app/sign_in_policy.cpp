#include "app/sign_in_policy.hpp"

#include <algorithm>
#include <utility>

namespace app {

SecretText::SecretText(std::size_t capacity)
    : data_(capacity ? std::make_unique<char32_t[]>(capacity) : nullptr), capacity_(capacity) {}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

SecretText::~SecretText() { wipe(); }

bool SecretText::push(char32_t scalar) {
  if (size_ >= capacity_) return false;
  data_[size_++] = scalar;
  return true;
}

void SecretText::wipe() {
  if (data_ && capacity_)
    security::crypto::wipe({reinterpret_cast<std::uint8_t*>(data_.get()), capacity_ * sizeof(char32_t)});
  size_ = 0;
}

SignInSecret SignInSecret::adopting(protocol::Bytes& source) {
  SignInSecret secret{security::crypto::SecretBytes(protocol::ByteView(source))};
  security::crypto::wipe(source);
  source.clear();
  source.shrink_to_fit();
  return secret;
}

namespace {

// Cc, Zl and Zp: the general categories are fixed for these code points by
// Unicode's stability policy, so no character table is needed.
bool refusedScalar(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::uint16_t retryDelay(std::uint64_t until, std::uint64_t now) {
  const std::uint64_t remaining = until > now ? until - now : 0;
  const std::uint64_t seconds = remaining / 1'000'000'000ULL + (remaining % 1'000'000'000ULL ? 1 : 0);
  return static_cast<std::uint16_t>(std::min(seconds, LockScreenSignInPolicy::largestRetryDelay));
}

}  // namespace

std::optional<SecretText> SignInSecret::validatedText(protocol::ByteView bytes) {
  if (bytes.empty() || bytes.size() > maxBytes) return std::nullopt;
  SecretText text(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto scalar = protocol::decodeUTF8Scalar(bytes, i);
    if (!scalar || refusedScalar(*scalar)) return std::nullopt;  // `text` wipes itself
    text.push(*scalar);
  }
  return text;
}

std::optional<SignInRefusal> LockScreenSignInPolicy::admit(const protocol::Uuid& requestID, protocol::ByteView secret,
                                                           const SignInFacts& facts, std::uint64_t now) {
  if (running) return SignInRefusal{SignInOutcome::busy, 0};
  if (!facts.enabled || !facts.accessibilityTrusted || !facts.sessionOnConsole)
    return SignInRefusal{SignInOutcome::unavailable, 0};
  if (!facts.consoleScreenLocked) return SignInRefusal{SignInOutcome::notLocked, 0};
  if (!SignInSecret::validatedText(secret)) return SignInRefusal{SignInOutcome::invalid, 0};

  // An entry from the future (it cannot happen on a monotonic clock) is kept.
  std::erase_if(failures, [now](std::uint64_t at) { return now >= at && now - at >= failureWindow; });
  if (failures.size() >= failuresAllowed)
    return SignInRefusal{SignInOutcome::rateLimited, retryDelay(failures.front() + failureWindow, now)};
  if (lastStart && (now < *lastStart || now - *lastStart < minimumSpacing))
    return SignInRefusal{SignInOutcome::rateLimited, retryDelay(*lastStart + minimumSpacing, now)};

  running = requestID;
  lastStart = now;
  return std::nullopt;
}

void LockScreenSignInPolicy::finish(SignInOutcome outcome, std::uint64_t now) {
  running.reset();
  if (outcome == SignInOutcome::unlocked) {
    failures.clear();
  } else if (outcome == SignInOutcome::stillLocked || outcome == SignInOutcome::notReady) {
    failures.push_back(now);
  }
}

std::uint64_t uptimeNanoseconds(const platform::Clock& clock) {
  const auto count = clock.uptimeNow().time_since_epoch().count();
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

}  // namespace app
