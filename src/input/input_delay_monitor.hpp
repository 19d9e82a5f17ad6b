#pragma once
// Lateness of stamped phone input on one connection, measured against the
// fastest arrival-minus-send value seen so far, with the verdicts that keep a
// backlog from replaying late clicks and motion, and per-period statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/message.hpp"

namespace input {

// Stale relative motion merged while a button is held, replayed before the
// next admitted input so that a drag still ends where the user let go.
struct StaleDrag {
  float deltaX = 0;
  float deltaY = 0;
  bool isEmpty = true;
  bool operator==(const StaleDrag&) const = default;
};

class InputDelayMonitor {
 public:
  static constexpr std::uint64_t staleClickThreshold = 2'000'000'000;
  static constexpr std::uint64_t minStaleMotionThreshold = 1'500'000'000;
  static constexpr std::uint64_t maxStaleMotionThreshold = 2'000'000'000;
  static constexpr std::uint64_t motionThresholdMargin = 500'000'000;
  static constexpr std::size_t recentCapacity = 64;
  static constexpr std::uint64_t summaryPeriod = 5'000'000'000;

  enum class Verdict { refuseStaleClick, dropStaleMotion, mergeStaleDrag, admit };
  enum class Disposition { applied, refused, held };

  struct Summary {
    std::int64_t inputs = 0;
    std::int64_t stamped = 0;
    std::int64_t applied = 0;
    std::int64_t gateRefused = 0;
    std::int64_t held = 0;
    std::int64_t clicks = 0;
    std::int64_t staleRefused = 0;
    std::int64_t staleMotionDropped = 0;
    std::int64_t staleDragMerged = 0;
    std::optional<std::int64_t> p50Ms;
    std::optional<std::int64_t> p95Ms;
    std::optional<std::int64_t> maxMs;
    std::optional<std::int64_t> lateMaxMs;

    bool operator==(const Summary&) const = default;
    std::string logText() const;
  };

  // Lateness in ns (0 with `admit`) and the verdict.
  std::pair<std::uint64_t, Verdict> admitStamped(const protocol::ProtocolMessage& message, std::uint64_t now,
                                                 bool holdsButton);
  void count(Disposition disposition);
  std::optional<Summary> takeSummary(std::uint64_t now, bool force);
  std::uint64_t staleMotionThreshold() const;

  // The messages to run through the gate for `message`, the merged motion
  // first; empties the drag.
  static std::vector<protocol::ProtocolMessage> flushStaleDrag(const protocol::ProtocolMessage& message,
                                                               StaleDrag& drag);
  // Nearest-rank percentile of ascending values, in whole ms.
  static std::int64_t percentileMs(const std::vector<std::uint64_t>& sorted, double p);

  bool operator==(const InputDelayMonitor&) const = default;

  std::optional<std::int64_t> fastest;
  std::vector<std::uint64_t> delays;
  std::optional<std::uint64_t> pendingDelay;
  std::vector<std::uint64_t> recent;
  Summary period;
  std::optional<std::uint64_t> periodStart;
};

}  // namespace input
