/*
 * Decides from frame acknowledgements when the next picture may be encoded and at what bit rate.
 * Sent frames queue up in the window; an acknowledgement removes those it covers, yields a delay
 * measurement and may mark the link as behind. adjust() later turns that mark into a cut, or its
 * absence into a rise, while admit() compares the age of the oldest frame in flight with the
 * measured delays. The pacer wraps each step in one lock, reads the clock under it, and remembers
 * refused pictures and key frames until an acknowledgement makes room.
 */
#include "video/delivery_pacer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace video {

namespace {

// behindIsExplained() looks back by base delay, jitter (at most 1 s) and 2 s more, so the sent log
// must reach base delay + 3 s; the rest is spare.
constexpr Nanos sentLogSlack = 3'000'000'000 + 150'000'000;
constexpr Nanos behindAllowance = 150'000'000;
constexpr Nanos lateAllowance = 75'000'000;
constexpr Nanos lostAfter = 3 * nanosPerSecond;
constexpr Nanos runningGap = 250'000'000;
constexpr Nanos adjustSpacing = 250'000'000;
constexpr Nanos cutWindow = 500'000'000;
constexpr std::int64_t carriedBytesFloor = 24'000;
constexpr std::int64_t explainedBytesFloor = 24'000;

template <typename Entries>
void pruneOlderThan(Entries& entries, Nanos now, Nanos limit) {
  std::erase_if(entries, [&](const auto& e) { return elapsed(now, e.at) > limit; });
}

template <typename Entries>
std::int64_t bytesNoOlderThan(const Entries& entries, Nanos now, Nanos limit) {
  std::int64_t sum = 0;
  for (const auto& e : entries)
    if (elapsed(now, e.at) <= limit) sum += e.bytes;
  return sum;
}

// Rounds to the nearest integer, halves away from zero.
std::int64_t roundedRate(double value) { return static_cast<std::int64_t>(std::llround(value)); }

}  // namespace

DeliveryWindow::DeliveryWindow(std::int64_t ceiling, std::optional<std::int64_t> start, bool quick)
    : maximumBitRate(std::max(ceiling, minimumBitRate)), recoversQuickly(quick) {
  if (start) {
    // The start rate is kept even when it exceeds the ceiling. With start 12 M and ceiling 8 M the
    // target is 8 M, and raising the ceiling to 20 M before the first acknowledgement makes it 12
    // M.
    startBitRate = std::max(*start, minimumBitRate);
    targetBitRate = std::min(maximumBitRate, *startBitRate);
  } else {
    targetBitRate = maximumBitRate;
  }
}

// The smallest delay still remembered stands for the link without queueing; it is empty until a
// delay has been measured.
std::optional<Nanos> DeliveryWindow::baseDelay() const {
  if (ackDelays.empty()) return std::nullopt;
  Nanos smallest = ackDelays.front().delay;
  for (const auto& d : ackDelays) smallest = std::min(smallest, d.delay);
  return smallest;
}

// Spread between the 90th-percentile delay and the smallest one, capped at 1 s, and 0 with fewer
// than five delays. For 20 delays the index is 17, so the two largest do not count.
Nanos DeliveryWindow::jitterAllowance() const {
  const std::size_t n = ackDelays.size();
  if (n < 5) return 0;
  thread_local std::vector<Nanos> delays;
  delays.clear();
  for (const auto& d : ackDelays) delays.push_back(d.delay);
  const auto index = static_cast<std::size_t>(0.9 * static_cast<double>(n - 1));
  std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(index), delays.end());
  const Nanos high = delays[index];
  // nth_element has moved the smaller delays to the front, so the minimum lies at or before index.
  const Nanos base = *std::min_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  return std::min<Nanos>(high - base, nanosPerSecond);
}

// The middle of the last five delays, so one or two late acknowledgements do not make a trend.
std::optional<Nanos> DeliveryWindow::recentMedianDelay() const {
  if (ackDelays.size() < 5) return std::nullopt;
  std::array<Nanos, 5> last{};
  for (std::size_t i = 0; i < 5; ++i) last[i] = ackDelays[ackDelays.size() - 5 + i].delay;
  std::nth_element(last.begin(), last.begin() + 2, last.end());
  return last[2];
}

// Must be called in sending order, because acknowledge() removes frames from the front. Past 1024
// frames the oldest are forgotten.
void DeliveryWindow::recordSent(std::uint32_t sequence, std::int64_t bytes, Nanos at) {
  inFlight.push_back({sequence, at, bytes});
  while (inFlight.size() > maxInFlight) inFlight.pop_front();
  sentLog.push_back({bytes, at});
  pruneOlderThan(sentLog, at, baseDelay().value_or(0) + sentLogSlack);
}

void DeliveryWindow::acknowledge(std::uint32_t sequence, Nanos now) {
  isActive = true;
  if (!firstAckAt) firstAckAt = now;
  lastAckDelay.reset();

  // Serial-number order: a frame is covered when it is not later than the
  // acknowledged number, across the 32-bit wrap.
  while (!inFlight.empty() && static_cast<std::int32_t>(inFlight.front().sequence - sequence) <= 0) {
    const InFlightFrame frame = inFlight.front();
    inFlight.pop_front();
    delivered.push_back({frame.bytes, now});
    deliveredLog.push_back({frame.bytes, now});
    // One acknowledgement covers the earlier frames too, but only the frame it names is timed; the
    // others would seem slower than they were.
    if (frame.sequence == sequence && frame.sentAt <= now) {
      const Nanos delay = now - frame.sentAt;
      ackDelays.push_back({delay, now});
      lastAckDelay = delay;
    }
  }

  pruneOlderThan(delivered, now, nanosPerSecond);
  pruneOlderThan(deliveredLog, now, 2 * nanosPerSecond);
  if (!ackDelays.empty()) {
    const AckDelay newest = ackDelays.back();
    pruneOlderThan(ackDelays, now, 10 * nanosPerSecond);
    // Keeps the newest delay even when it has aged out, so that the base delay does not become
    // unknown again after a quiet spell.
    if (ackDelays.empty()) ackDelays.push_back(newest);
  }

  const auto base = baseDelay();
  if (!base) return;
  const Nanos jitter = jitterAllowance();
  const Nanos late = *base + jitter + lateAllowance;

  bool behind = false;
  if (!inFlight.empty() && now > inFlight.front().sentAt)
    behind = now - inFlight.front().sentAt > *base + jitter + behindAllowance;

  bool rising = false;
  // Both the newest delay and the median must be late: a late median alone may describe a queue
  // that has already drained.
  if (lastAckDelay && *lastAckDelay > late) {
    const auto median = recentMedianDelay();
    rising = median && *median > late;
  }

  if (!behind && !rising) return;
  // Only leaves a mark; the bit rate changes when adjust() next runs.
  if (!behindIsExplained(now, *base)) lastBehindAt = now;
}

// True means lateness should not count against the link. That is also the answer while evidence is
// thin: soon after the first acknowledgement, with fewer than five delays, or with little sent.
bool DeliveryWindow::behindIsExplained(Nanos now, Nanos base) const {
  const Nanos j = base + jitterAllowance();
  const Nanos settle = j + 2 * nanosPerSecond;
  if (!firstAckAt || elapsed(now, *firstAckAt) < settle || ackDelays.size() < 5 || now <= settle) return true;

  std::size_t recentAsks = 0;
  std::size_t held = 0;
  for (const auto& ask : asks) {
    if (elapsed(now, ask.at) > 2 * nanosPerSecond) continue;
    ++recentAsks;
    if (ask.held) ++held;
  }
  // When at least a fifth of the last 2 s of requests were held, the window itself is the limit,
  // and lateness counts.
  if (recentAsks > 0 && static_cast<double>(held) / static_cast<double>(recentAsks) >= 0.2) return false;

  // Compare what left the host one delay ago with what arrived since: when the
  // phone received nearly all of it, the late acknowledgements are not a sign
  // of a full link.
  const Nanos windowEnd = now - j;
  const Nanos windowStart = windowEnd - 2 * nanosPerSecond;
  std::int64_t sent = 0;
  bool anySent = false;
  for (const auto& e : sentLog) {
    if (e.at > windowStart && e.at <= windowEnd) {
      sent += e.bytes;
      anySent = true;
    }
  }
  if (!anySent || sent < explainedBytesFloor) return true;

  const std::int64_t arrived = bytesNoOlderThan(deliveredLog, now, 2 * nanosPerSecond);
  // With 200,000 bytes sent, 180,000 arrived explains the delay; 160,000 falls short of the
  // 170,000 needed.
  return static_cast<double>(arrived) >= 0.85 * static_cast<double>(sent);
}

bool DeliveryWindow::mayProceed(Nanos now) {
  if (!isActive || inFlight.empty()) return true;
  const auto base = baseDelay();
  if (!base) return true;
  const Nanos age = elapsed(now, inFlight.front().sentAt);
  // Frames unacknowledged for more than 3 s are given up, or a lost acknowledgement could block
  // sending for good.
  if (age > lostAfter) {
    inFlight.clear();
    return true;
  }
  // The allowance only matters past the base window; skip its sort otherwise.
  if (age <= *base + behindAllowance) return true;
  // With a base delay of 20 ms and 10 ms of jitter, pictures are held once the oldest frame is
  // older than 180 ms.
  return age <= *base + jitterAllowance() + behindAllowance;
}

bool DeliveryWindow::admit(Nanos now) {
  if (recoversQuickly && !asks.empty()) {
    const Nanos gap = elapsed(now, asks.back().at);
    if (gap <= runningGap) {
      // Time counts as carried only while requests come at most 250 ms apart and enough bytes
      // flow, so an idle link proves nothing about its capacity.
      const std::int64_t recent = bytesNoOlderThan(sentLog, now, nanosPerSecond);
      if (recent >= carriedBytesFloor) carried += gap;
      // A sixteenth of the bit rate, in bytes per second, is half the target: 8,000,000 bit/s
      // needs 500,000 bytes in the last second.
      if (recent >= std::max(carriedBytesFloor, targetBitRate / 16)) carriedNearTarget += gap;
    }
  }
  const bool answer = mayProceed(now);
  // Every request is logged with its answer, since behindIsExplained() weighs the share that was
  // held.
  asks.push_back({now, !answer});
  pruneOlderThan(asks, now, 2 * nanosPerSecond);
  return answer;
}

// Returns a rate only when the target changed. Runs at most every 250 ms, and cuts if the link was
// marked behind within the last 500 ms.
std::optional<std::int64_t> DeliveryWindow::adjust(Nanos now) {
  if (!isActive) return std::nullopt;
  if (lastAdjustAt && elapsed(now, *lastAdjustAt) < adjustSpacing) return std::nullopt;
  lastAdjustAt = now;
  const std::int64_t current = targetBitRate;

  if (lastBehindAt && elapsed(now, *lastBehindAt) < cutWindow) {
    const std::int64_t bits = 8 * bytesNoOlderThan(delivered, now, nanosPerSecond);
    // Aims at 85 % of what arrived in the last second, but drops by no more than 30 % per step. At
    // 8 M with 6 M delivered, the larger of 5.1 M and 5.6 M wins.
    const std::int64_t proposal =
        std::max(roundedRate(0.85 * static_cast<double>(bits)), roundedRate(0.7 * static_cast<double>(current)));
    const std::int64_t next = std::min(proposal, current);
    bool record = false;
    if (next >= minimumBitRate) {
      targetBitRate = next;
      record = bits > 0 && proposal < current;
    } else {
      targetBitRate = minimumBitRate;
      record = current > minimumBitRate && bits > 0;
    }
    if (record) {
      capacity = Capacity{bits, now};
      // A cut within 5 s of carried time after a rise is taken as having met the link's limit, and
      // quick recovery then pauses.
      if (lastRiseAtCarried && carried - *lastRiseAtCarried < 5 * nanosPerSecond) limitAtCarried = carriedNearTarget;
    }
    if (targetBitRate != current) return targetBitRate;
    return std::nullopt;
  }

  const auto sinceBehind = [&]() -> std::optional<Nanos> {
    if (!lastBehindAt) return std::nullopt;
    return elapsed(now, *lastBehindAt);
  }();
  bool quick = false;
  bool hold = false;
  if (recoversQuickly && !limitAtCarried) {
    quick = true;
    hold = sinceBehind && *sinceBehind < nanosPerSecond;
  } else if (recoversQuickly) {
    // Quick steps return after 30 s of carrying near the target since the limit was met.
    quick = elapsed(carriedNearTarget, *limitAtCarried) >= 30 * nanosPerSecond;
    if (sinceBehind) hold = quick ? *sinceBehind < nanosPerSecond : *sinceBehind < 2 * nanosPerSecond;
  } else {
    hold = sinceBehind && *sinceBehind < 2 * nanosPerSecond;
  }
  if (hold) return std::nullopt;

  double factor = 1.25;
  if (!quick) {
    const bool freshCapacity = capacity && elapsed(now, capacity->at) < 5 * nanosPerSecond;
    const bool belowCapacity =
        capacity && static_cast<double>(current) < 0.9 * static_cast<double>(capacity->bits);
    // Slow rises are 5 %, or 1 % when a capacity measured under 5 s ago is nearly reached: with 6
    // M measured, 5.6 M grows by 1 % and 4 M by 5 %.
    factor = (!freshCapacity || belowCapacity) ? 1.05 : 1.01;
  }
  const std::int64_t next = std::min(roundedRate(static_cast<double>(current) * factor), maximumBitRate);
  targetBitRate = next;
  if (next > current) lastRiseAtCarried = carried;
  if (next != current) return next;
  return std::nullopt;
}

void DeliveryWindow::setMaximumBitRate(std::int64_t bitRate) {
  maximumBitRate = std::max(bitRate, minimumBitRate);
  // An active window only ever lowers its target here; adjust() climbs towards a raised ceiling.
  if (isActive)
    targetBitRate = std::min(maximumBitRate, targetBitRate);
  else
    targetBitRate = std::min(maximumBitRate, startBitRate.value_or(maximumBitRate));
}

DeliveryPacer::DeliveryPacer(DeliveryWindow window, const platform::Clock& clock)
    : clock_(clock), window_(std::move(window)) {}

// A refusal is remembered so that acknowledge() can ask for a picture later; an admitted one
// clears the flag, as nothing older is then owed.
bool DeliveryPacer::admitPicture() {
  std::lock_guard guard(lock_);
  const bool admitted = window_.admit(uptimeNanos(clock_));
  if (admitted) {
    skippedPicture_ = false;
  } else {
    skippedPicture_ = true;
    ++skipped_;
  }
  return admitted;
}

bool DeliveryPacer::admitKeyFrame() {
  std::lock_guard guard(lock_);
  const bool admitted = window_.admit(uptimeNanos(clock_));
  if (!admitted) deferredKeyFrame_ = true;
  return admitted;
}

bool DeliveryPacer::takeDeferredKeyFrame() {
  std::lock_guard guard(lock_);
  return std::exchange(deferredKeyFrame_, false);
}

void DeliveryPacer::recordSent(std::uint32_t sequence, std::int64_t bytes) {
  std::lock_guard guard(lock_);
  window_.recordSent(sequence, bytes, uptimeNanos(clock_));
}

DeliveryPacer::AckOutcome DeliveryPacer::acknowledge(std::uint32_t sequence) {
  std::lock_guard guard(lock_);
  const Nanos now = uptimeNanos(clock_);
  window_.acknowledge(sequence, now);
  // Acknowledgements that gave no delay are left out of the period.
  if (window_.lastAckDelay) {
    ackPeriod_.count += 1;
    ackPeriod_.max = std::max(ackPeriod_.max, *window_.lastAckDelay);
  }
  AckOutcome outcome;
  outcome.bitRate = window_.adjust(now);
  // Runs after the window has dropped the acknowledged frames. The flags are tested first, because
  // admit() logs a request each time. If both are set, only the key frame is requested and both
  // are cleared.
  if ((deferredKeyFrame_ || skippedPicture_) && window_.admit(now)) {
    outcome.sendKeyFrame = deferredKeyFrame_;
    outcome.sendPicture = !deferredKeyFrame_;
    deferredKeyFrame_ = false;
    skippedPicture_ = false;
  }
  return outcome;
}

void DeliveryPacer::setMaximumBitRate(std::int64_t bitRate) {
  std::lock_guard guard(lock_);
  window_.setMaximumBitRate(bitRate);
}

std::int64_t DeliveryPacer::targetBitRate() const {
  std::lock_guard guard(lock_);
  return window_.targetBitRate;
}

std::int64_t DeliveryPacer::skipped() const {
  std::lock_guard guard(lock_);
  return skipped_;
}

std::optional<Nanos> DeliveryPacer::baseDelay() const {
  std::lock_guard guard(lock_);
  return window_.baseDelay();
}

std::optional<std::int64_t> DeliveryPacer::activeTarget() const {
  std::lock_guard guard(lock_);
  if (!window_.isActive) return std::nullopt;
  return window_.targetBitRate;
}

DeliveryPacer::AckPeriod DeliveryPacer::takeAckPeriod() {
  std::lock_guard guard(lock_);
  return std::exchange(ackPeriod_, AckPeriod{});
}

// Returns a copy taken under the lock, so its fields belong to one moment.
DeliveryWindow DeliveryPacer::window() const {
  std::lock_guard guard(lock_);
  return window_;
}

}  // namespace video
