/*
 * Judges how late each input arrives and gathers figures for a periodic log line. admitStamped()
 * compares a message's delay with the smallest one seen so far and admits, refuses, drops or
 * merges it; the caller then reports through count() what became of an admitted one, which links
 * its delay to the outcome. takeSummary() closes the period, while the fastest delay and the
 * recent history carry over. Drag movement merged by the caller is sent on through
 * flushStaleDrag().
 */
#include "input/input_delay_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace input {

namespace {

using protocol::MessageKind;
using protocol::ProtocolMessage;

// None means either that the kind carries no stamp here or that the sender left it out; both are
// admitted unjudged.
std::optional<std::uint64_t> sentNanosOf(const ProtocolMessage& message) {
  switch (message.kind) {
    case MessageKind::mouseClick:
      if (const auto* p = message.payloadAs<protocol::MouseClickPayload>()) return p->sentNanos;
      break;
    case MessageKind::scroll:
      if (const auto* p = message.payloadAs<protocol::ScrollPayload>()) return p->sentNanos;
      break;
    case MessageKind::mouseMoveRelative:
      if (const auto* p = message.payloadAs<protocol::MouseMoveRelativePayload>()) return p->sentNanos;
      break;
    case MessageKind::mouseClickCurrent:
      if (const auto* p = message.payloadAs<protocol::MouseClickCurrentPayload>()) return p->sentNanos;
      break;
    case MessageKind::mouseButtonCurrent:
      if (const auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>()) return p->sentNanos;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Only a press counts as a click. A release is neither click nor motion, so it is admitted however
// late it is, and a held button can still come up.
bool isClick(const ProtocolMessage& message) {
  switch (message.kind) {
    case MessageKind::mouseClick:
    case MessageKind::mouseClickCurrent:
      return true;
    case MessageKind::mouseButtonCurrent:
      if (const auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>()) return p->isDown;
      return false;
    default:
      return false;
  }
}

bool isMotion(const ProtocolMessage& message) {
  return message.kind == MessageKind::scroll || message.kind == MessageKind::mouseMoveRelative;
}

// Whole milliseconds, rounded down: 1,999,999 ns counts as 1.
void raiseLateMax(std::optional<std::int64_t>& lateMaxMs, std::uint64_t lateness) {
  const auto ms = static_cast<std::int64_t>(lateness / 1'000'000);
  lateMaxMs = lateMaxMs ? std::max(*lateMaxMs, ms) : ms;
}

void appendField(std::string& out, const char* name, std::optional<std::int64_t> value) {
  if (!out.empty()) out += ' ';
  out += name;
  out += '=';
  out += value ? std::to_string(*value) : std::string("-");
}

}  // namespace

std::pair<std::uint64_t, InputDelayMonitor::Verdict> InputDelayMonitor::admitStamped(const ProtocolMessage& message,
                                                                                     std::uint64_t now,
                                                                                     bool holdsButton) {
  if (!periodStart) periodStart = now;
  period.inputs += 1;
  const bool click = isClick(message);
  if (click) period.clicks += 1;
  pendingDelay.reset();

  const auto sent = sentNanosOf(message);
  if (!sent) return {0, Verdict::admit};

  // Arrival minus send in wrapping signed arithmetic: the two clocks are
  // unrelated, only differences between such values mean anything.
  const auto value = static_cast<std::int64_t>(now - *sent);
  std::uint64_t lateness = 0;
  // With a fastest value of -4,000, a message at now 2,000 stamped 5,500 gives -3,500 and is 500
  // ns late. The first stamped message, or one faster than all before, has lateness 0.
  if (fastest && value >= *fastest) {
    const std::uint64_t difference = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(*fastest);
    // Stamps that lie absurdly far apart cannot be judged: treat as unstamped.
    if (difference > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return {0, Verdict::admit};
    lateness = difference;
  }
  period.stamped += 1;
  // Only ever lowered, and after the lateness was worked out against the old value.
  if (!fastest || value < *fastest) fastest = value;

  if (click && lateness > staleClickThreshold) {
    period.staleRefused += 1;
    raiseLateMax(period.lateMaxMs, lateness);
    return {lateness, Verdict::refuseStaleClick};
  }
  // The limit comes from earlier admitted inputs; this message is not among them yet.
  if (isMotion(message) && lateness > staleMotionThreshold()) {
    raiseLateMax(period.lateMaxMs, lateness);
    // A late move during a drag is merged instead of dropped, so its distance is not lost. A late
    // scroll is dropped even with a button held.
    if (holdsButton && message.kind == MessageKind::mouseMoveRelative) {
      period.staleDragMerged += 1;
      return {lateness, Verdict::mergeStaleDrag};
    }
    period.staleMotionDropped += 1;
    return {lateness, Verdict::dropStaleMotion};
  }
  // Only admitted inputs get here, so refused or dropped ones cannot push the motion limit up. The
  // delay waits for count() to say whether the input was applied.
  pendingDelay = lateness;
  recent.push_back(lateness);
  if (recent.size() > recentCapacity) recent.erase(recent.begin(), recent.end() - recentCapacity);
  return {0, Verdict::admit};
}

// The 95th percentile of recent delays plus a margin, kept within fixed bounds. With 50 samples
// the rank is ceil(47.5) = 48, index 47. A copy is sorted because `recent` must stay in arrival
// order for its oldest entries to be trimmed.
std::uint64_t InputDelayMonitor::staleMotionThreshold() const {
  if (recent.empty()) return minStaleMotionThreshold;
  std::vector<std::uint64_t> sorted = recent;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  const std::size_t i = std::min(rank == 0 ? 0 : rank - 1, n - 1);
  const std::uint64_t t = sorted[i] + motionThresholdMargin;
  return std::clamp(t, minStaleMotionThreshold, maxStaleMotionThreshold);
}

// Call once after each admitted input, before the next admitStamped(), which clears the pending
// delay. Only applied inputs enter the delay percentiles.
void InputDelayMonitor::count(Disposition disposition) {
  switch (disposition) {
    case Disposition::applied:
      period.applied += 1;
      if (pendingDelay) delays.push_back(*pendingDelay);
      break;
    case Disposition::refused:
      period.gateRefused += 1;
      break;
    case Disposition::held:
      period.held += 1;
      break;
  }
  pendingDelay.reset();
}

// A period begins with its first input, so even a forced call returns nothing when none has
// arrived. Without applied, stamped inputs the delay figures stay unset and are logged as "-".
std::optional<InputDelayMonitor::Summary> InputDelayMonitor::takeSummary(std::uint64_t now, bool force) {
  if (!periodStart || (!force && now - *periodStart < summaryPeriod)) return std::nullopt;
  Summary s = period;
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    s.p50Ms = percentileMs(delays, 0.5);
    s.p95Ms = percentileMs(delays, 0.95);
    s.maxMs = static_cast<std::int64_t>(delays.back() / 1'000'000);
  }
  period = Summary{};
  delays.clear();
  periodStart.reset();
  return s;
}

std::int64_t InputDelayMonitor::percentileMs(const std::vector<std::uint64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Nearest rank, zero-based: 5 samples at 0.5 give ceil(2.5) - 1 = 2, the third smallest.
  const double rank = std::ceil(static_cast<double>(sorted.size()) * p) - 1;
  const std::size_t last = sorted.size() - 1;
  // Compared before converting, so no p can make the conversion undefined.
  std::size_t i = 0;
  if (rank >= static_cast<double>(last))
    i = last;
  else if (rank > 0)
    i = static_cast<std::size_t>(rank);
  return static_cast<std::int64_t>(sorted[i] / 1'000'000);
}

std::string InputDelayMonitor::Summary::logText() const {
  std::string out;
  appendField(out, "inputs", inputs);
  appendField(out, "stamped", stamped);
  appendField(out, "delay_p50_ms", p50Ms);
  appendField(out, "delay_p95_ms", p95Ms);
  appendField(out, "delay_max_ms", maxMs);
  appendField(out, "clicks", clicks);
  appendField(out, "stale_clicks_refused", staleRefused);
  appendField(out, "stale_motion_dropped", staleMotionDropped);
  appendField(out, "stale_drag_merged", staleDragMerged);
  appendField(out, "applied", applied);
  appendField(out, "gate_refused", gateRefused);
  appendField(out, "held", held);
  appendField(out, "late_max_ms", lateMaxMs);
  return out;
}

// Empties the stored drag and returns what to apply, in order. A stored (3, -2) followed by a move
// of (4, 1) becomes one move of (7, -1) with the new stamp. Before any other message the stored
// movement goes first, so a release or click lands where the drag had got to; it carries no stamp,
// having no single send time.
std::vector<ProtocolMessage> InputDelayMonitor::flushStaleDrag(const ProtocolMessage& message, StaleDrag& drag) {
  const StaleDrag merged = drag;
  drag = StaleDrag{};
  if (merged.isEmpty) return {message};
  if (const auto* move = message.payloadAs<protocol::MouseMoveRelativePayload>();
      move && message.kind == MessageKind::mouseMoveRelative) {
    return {ProtocolMessage::mouseMoveRelative(
        {merged.deltaX + move->deltaX, merged.deltaY + move->deltaY, move->sentNanos})};
  }
  return {ProtocolMessage::mouseMoveRelative({merged.deltaX, merged.deltaY, std::nullopt}), message};
}

}  // namespace input
