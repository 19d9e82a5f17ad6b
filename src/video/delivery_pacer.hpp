#pragma once
// Paces a video link to the phone's frame acknowledgements and steers the
// encoder's bit rate. The window is a congestion window counted in time: a
// picture may be encoded while the oldest unacknowledged frame has been in
// flight no longer than base delay + jitter allowance + 150 ms.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/clock.hpp"
#include "video/uptime.hpp"

namespace video {

inline constexpr std::int64_t minimumBitRate = 500'000;

// Every measurement of one link. Plain value: the pacer guards it.
struct DeliveryWindow {
  struct InFlightFrame {
    std::uint32_t sequence = 0;
    Nanos sentAt = 0;
    std::int64_t bytes = 0;
    bool operator==(const InFlightFrame&) const = default;
  };
  struct AckDelay {
    Nanos delay = 0;
    Nanos at = 0;
    bool operator==(const AckDelay&) const = default;
  };
  struct ByteSample {
    std::int64_t bytes = 0;
    Nanos at = 0;
    bool operator==(const ByteSample&) const = default;
  };
  struct Ask {
    Nanos at = 0;
    bool held = false;
    bool operator==(const Ask&) const = default;
  };
  struct Capacity {
    std::int64_t bits = 0;
    Nanos at = 0;
    bool operator==(const Capacity&) const = default;
  };

  static constexpr std::size_t maxInFlight = 1024;

  bool isActive = false;
  std::int64_t maximumBitRate = minimumBitRate;
  std::int64_t targetBitRate = minimumBitRate;
  std::optional<std::int64_t> startBitRate;
  bool recoversQuickly = false;
  std::deque<InFlightFrame> inFlight;
  std::deque<AckDelay> ackDelays;
  std::optional<Nanos> lastAckDelay;
  std::deque<ByteSample> delivered;
  std::deque<ByteSample> sentLog;
  std::deque<ByteSample> deliveredLog;
  std::deque<Ask> asks;
  std::optional<Nanos> firstAckAt;
  std::optional<Capacity> capacity;
  std::optional<Nanos> lastBehindAt;
  std::optional<Nanos> lastAdjustAt;
  Nanos carried = 0;
  Nanos carriedNearTarget = 0;
  std::optional<Nanos> lastRiseAtCarried;
  std::optional<Nanos> limitAtCarried;

  DeliveryWindow(std::int64_t ceiling, std::optional<std::int64_t> start, bool recoversQuickly);

  std::optional<Nanos> baseDelay() const;
  Nanos jitterAllowance() const;
  std::optional<Nanos> recentMedianDelay() const;

  void recordSent(std::uint32_t sequence, std::int64_t bytes, Nanos at);
  void acknowledge(std::uint32_t sequence, Nanos now);
  bool admit(Nanos now);
  bool mayProceed(Nanos now);
  std::optional<std::int64_t> adjust(Nanos now);
  bool behindIsExplained(Nanos now, Nanos base) const;
  void setMaximumBitRate(std::int64_t bitRate);

  bool operator==(const DeliveryWindow&) const = default;
};

// The window behind a lock, plus the bookkeeping of refused pictures and
// deferred key frames. Called from the capture output queue, the streamer's
// serial context and the outbox's key-frame hook; every operation runs wholly
// under the lock and calls nothing out.
class DeliveryPacer {
 public:
  struct AckOutcome {
    std::optional<std::int64_t> bitRate;
    bool sendKeyFrame = false;
    bool sendPicture = false;
    bool operator==(const AckOutcome&) const = default;
  };
  struct AckPeriod {
    std::int64_t count = 0;
    Nanos max = 0;
    bool operator==(const AckPeriod&) const = default;
  };

  DeliveryPacer(DeliveryWindow window, const platform::Clock& clock);

  bool admitPicture();
  bool admitKeyFrame();
  bool takeDeferredKeyFrame();
  void recordSent(std::uint32_t sequence, std::int64_t bytes);
  AckOutcome acknowledge(std::uint32_t sequence);
  void setMaximumBitRate(std::int64_t bitRate);

  std::int64_t targetBitRate() const;
  std::int64_t skipped() const;
  std::optional<Nanos> baseDelay() const;
  // The target when the window has seen an acknowledgement, read in one step
  // (what the rate memory keeps).
  std::optional<std::int64_t> activeTarget() const;
  AckPeriod takeAckPeriod();
  DeliveryWindow window() const;

 private:
  const platform::Clock& clock_;
  mutable std::mutex lock_;
  DeliveryWindow window_;
  bool skippedPicture_ = false;
  bool deferredKeyFrame_ = false;
  std::int64_t skipped_ = 0;
  AckPeriod ackPeriod_;
};

}  // namespace video
