/*
 * Draws the pairing code and moves it between active, expired, locked out and gone. `ensureCode`
 * starts a fresh round; wrong codes, success, failure and dismissal each take the code away, the
 * first only at the limit. Expiry sets no timer: `codeState` compares the stored end with the time
 * it is given.
 */
#include "pairing/pairing_coordinator.hpp"

#include <array>
#include <cstdio>

#include "protocol/random.hpp"

namespace pairing {

std::string pairingCodeText(std::uint32_t n) {
  std::array<char, 16> text{};
  // The remainder keeps the text at six digits: 42 gives 000042, and 1,000,042 gives the same.
  std::snprintf(text.data(), text.size(), "%06u", static_cast<unsigned>(n % 1'000'000));
  return std::string(text.data());
}

std::uint32_t uniformRandomBelow(std::uint32_t bound, const std::function<void(std::span<std::uint8_t>)>& fill) {
  // The largest multiple of `bound` that fits in 2^32; draws at or above it
  // would favour the low residues.
  const std::uint64_t range = std::uint64_t(1) << 32;
  // `bound` must not be zero. For 1,000,000 the limit is 4,294,000,000, so only the top 967,296 of
  // the 2^32 values are drawn again.
  const std::uint64_t limit = range - range % bound;
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    fill(bytes);
    const std::uint64_t draw = (std::uint64_t(bytes[0]) << 24) | (std::uint64_t(bytes[1]) << 16) |
                               (std::uint64_t(bytes[2]) << 8) | std::uint64_t(bytes[3]);
    if (draw < limit) return static_cast<std::uint32_t>(draw % bound);
  }
}

std::uint32_t drawPairingCodeNumber() {
  return uniformRandomBelow(1'000'000, [](std::span<std::uint8_t> out) { protocol::secureRandomFill(out); });
}

PairingCoordinator::PairingCoordinator(const platform::Clock& clock, std::function<std::uint32_t()> drawCode,
                                       Duration lifetime)
    : clock_(clock), drawCode_(std::move(drawCode)), lifetime_(lifetime) {}

bool PairingCoordinator::isLockoutRunning() const {
  return lockoutEndsAt_.value() && *lockoutEndsAt_.value() > now();
}

void PairingCoordinator::ensureCode() {
  if (isLockoutRunning()) return;
  lockoutEndsAt_.set(std::nullopt);
  activeCode_.set(pairingCodeText(drawCode_()));
  expiresAt_.set(now() + lifetime_);
  failedAttempts_ = 0;
  lockedOut_ = false;
  outcome_.set(std::nullopt);
}

PairingCodeState PairingCoordinator::codeState(Time at) const {
  // Must come first: a lock-out also removes the code, which would otherwise read as `noCode`.
  if (lockedOut_) return PairingCodeState::lockedOut();
  const auto& code = activeCode_.value();
  const auto& expiry = expiresAt_.value();
  if (code && expiry) return *expiry > at ? PairingCodeState::active(*code) : PairingCodeState::expired();
  return PairingCodeState::noCode();
}

void PairingCoordinator::recordFailedAttempt() {
  ++failedAttempts_;
  // The first four wrong codes leave the code usable; the fifth removes it and starts the
  // 60-second lock-out.
  if (failedAttempts_ < maxFailedAttempts) return;
  activeCode_.set(std::nullopt);
  expiresAt_.set(std::nullopt);
  failedAttempts_ = 0;
  lockedOut_ = true;
  lockoutEndsAt_.set(now() + lockoutDuration);
  outcome_.set(Outcome::lockedOut());
}

// Leaves `lockoutEndsAt_` alone, so a running lock-out still stops `ensureCode` from drawing a
// code.
void PairingCoordinator::clearCode() {
  activeCode_.set(std::nullopt);
  expiresAt_.set(std::nullopt);
  failedAttempts_ = 0;
  lockedOut_ = false;
}

void PairingCoordinator::markPaired() {
  clearCode();
  outcome_.set(Outcome::paired());
}

void PairingCoordinator::fail(PairingFailure failure) {
  clearCode();
  outcome_.set(Outcome::failed(failure));
}

void PairingCoordinator::dismissCode() { clearCode(); }

}  // namespace pairing
