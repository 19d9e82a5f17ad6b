#pragma once
// Keeps capture restarts from looping: restart cycles climb a ladder of
// rungs, each allowing some cycles with its own back-off, until the ladder is
// exhausted or too many distinct situations occurred. A plain value owned by
// the streamer and touched only in its serial context.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace video {

struct RecoveryLedger {
  struct Policy {
    std::vector<int> rungs;
    double healthyAfter = 0;
    int maxSituations = 0;
    bool operator==(const Policy&) const = default;
  };

  struct Cycle {
    std::string failure;
    int rung = 0;
    std::string evidence;
    double at = 0;
    bool operator==(const Cycle&) const = default;
  };

  struct Answer {
    int rung = 0;
    bool blocked = false;
    bool operator==(const Answer&) const = default;
  };

  static constexpr std::size_t maxHistory = 32;

  // What the streamer uses: three quick cycles, two slow ones, six situations.
  static Policy streamerPolicy() { return Policy{{3, 2}, 5.0, 6}; }

  Policy policy;
  int rung = 0;
  int cyclesAtRung = 0;
  bool isBlocked = false;
  std::vector<Cycle> history;
  std::vector<std::string> situations;
  std::optional<double> restoredAt;

  explicit RecoveryLedger(Policy p) : policy(std::move(p)) {}

  Answer record(const std::string& failure, const std::string& evidence, double at);
  bool noteSituation(const std::optional<std::string>& situation);
  bool noteHealthy(double at);
  void reset();
  std::string summary() const;
  static std::chrono::milliseconds backoff(int rung, int cycles);

  bool operator==(const RecoveryLedger&) const = default;

 private:
  bool isValidRung(int r) const { return r >= 0 && static_cast<std::size_t>(r) < policy.rungs.size(); }
  int rungCount() const { return static_cast<int>(policy.rungs.size()); }
  void appendCycle(const std::string& failure, const std::string& evidence, double at);
};

}  // namespace video
