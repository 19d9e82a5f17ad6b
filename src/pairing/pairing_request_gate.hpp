#pragma once
// Whether a phone's pairing request may put a prompt in front of the Mac
// user: one request asked about at a time, a cool-down for a phone that was
// declined or not answered, and a sliding limit on prompts over all phones.
// A plain value owned by the request center; every time is handed in.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/uuid.hpp"

namespace pairing {

class PairingRequestGate {
 public:
  using Time = platform::ContinuousClock::time_point;
  using Duration = platform::ContinuousClock::duration;

  struct Limits {
    std::int64_t maxPrompts = 3;
    Duration promptWindow = std::chrono::seconds(60);
    Duration cooldown = std::chrono::seconds(60);
    // Run by the request center; kept here with the other limits.
    Duration promptTimeout = std::chrono::seconds(120);
    bool operator==(const Limits&) const = default;
  };

  enum class Decision { busy, coolingDown, tooManyPrompts, ask, alreadyAsking, proceed };

  explicit PairingRequestGate(Limits limits) : limits_(limits) {}

  // `codeShowing`: the coordinator holds a code, expired or not.
  Decision admit(const protocol::Uuid& device, Time now, bool codeShowing);
  void approve(const protocol::Uuid& device);
  // Ends a pending request without a cool-down.
  void withdraw(const protocol::Uuid& device);
  bool isApproved(const protocol::Uuid& device) const { return approved == device; }
  // Starts the phone's cool-down, pending or approved or neither.
  void refuse(const protocol::Uuid& device, Time now);

  const Limits& limits() const { return limits_; }

  std::optional<protocol::Uuid> pending;
  // Cleared by the request center when the code on show goes away.
  std::optional<protocol::Uuid> approved;

 private:
  Limits limits_;
  std::vector<Time> prompts_;  // oldest first
  std::unordered_map<protocol::Uuid, Time> cooldownUntil_;
};

}  // namespace pairing
