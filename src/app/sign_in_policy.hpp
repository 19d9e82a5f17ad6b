#pragma once
// Lock-screen sign-in: which secrets may be typed, and when a sign-in may
// start. The policy never reads a clock; callers pass uptime readings in
// nanoseconds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "protocol/payloads/lock_screen.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace app {

using SignInOutcome = protocol::LockScreenSignInResultPayload::Outcome;

// The validated text of a secret: Unicode scalars in storage that is sized
// once and wiped when it goes. Move-only, so no stray copy is left behind.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::size_t capacity);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) = delete;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char32_t operator[](std::size_t index) const { return data_[index]; }
  const char32_t* begin() const { return data_.get(); }
  const char32_t* end() const { return data_.get() + size_; }

  // Appends within the capacity given at construction; false when full.
  bool push(char32_t scalar);
  // Zeros every scalar and empties the list.
  void wipe();

 private:
  std::unique_ptr<char32_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Holds a phone's secret between admission and typing.
class SignInSecret final {
 public:
  static constexpr std::size_t maxBytes = protocol::LockScreenSignInRequestPayload::maxSecretBytes;

  explicit SignInSecret(security::crypto::SecretBytes bytes) : bytes_(std::move(bytes)) {}
  // Copies the bytes in and wipes and empties `source`, so the request that
  // carried them keeps no copy.
  static SignInSecret adopting(protocol::Bytes& source);

  const security::crypto::SecretBytes& bytes() const { return bytes_; }
  // Hands the bytes over, leaving this secret empty.
  security::crypto::SecretBytes take() { return std::move(bytes_); }

  // 1 to 256 bytes of well-formed UTF-8 without control, line-separator or
  // paragraph-separator characters; none otherwise.
  static std::optional<SecretText> validatedText(protocol::ByteView bytes);

 private:
  security::crypto::SecretBytes bytes_;  // wiped on destruction
};

// What the caller reads from the system at the moment of a request.
struct SignInFacts {
  bool enabled = false;               // the lockScreenSignInEnabled setting
  bool accessibilityTrusted = false;  // the host may post input events
  bool sessionOnConsole = false;
  bool consoleScreenLocked = false;
  bool operator==(const SignInFacts&) const = default;
};

struct SignInRefusal {
  SignInOutcome outcome = SignInOutcome::unavailable;
  std::uint16_t retryAfterSeconds = 0;  // non-zero only with rateLimited
  bool operator==(const SignInRefusal&) const = default;
};

struct LockScreenSignInPolicy {
  static constexpr std::uint64_t failureWindow = 600'000'000'000ULL;
  static constexpr std::size_t failuresAllowed = 5;  // refused at this many
  static constexpr std::uint64_t minimumSpacing = 2'000'000'000ULL;
  static constexpr std::uint64_t largestRetryDelay = 65535;

  std::optional<protocol::Uuid> running;
  std::optional<std::uint64_t> lastStart;
  std::vector<std::uint64_t> failures;  // oldest first

  bool operator==(const LockScreenSignInPolicy&) const = default;

  // None admits (and records the start); otherwise the refusal.
  std::optional<SignInRefusal> admit(const protocol::Uuid& requestID, protocol::ByteView secret,
                                     const SignInFacts& facts, std::uint64_t now);
  // Once for every admitted sign-in, when it ends.
  void finish(SignInOutcome outcome, std::uint64_t now);
};

// The uptime reading the policy works in.
std::uint64_t uptimeNanoseconds(const platform::Clock& clock);

}  // namespace app
