/*
 * Computes where things are and how they look at a given moment of the pairing success animation.
 * The layout places two devices and the curved tail between them; the tail measures itself once
 * when built, so that later lookups can go by distance. The timeline turns its time into one
 * frame, combining drawn and head with overlapping eased windows of the form (time - start) /
 * length.
 */
#include "presentation/pair_success.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace presentation {

double pairSuccessClamp(double x) { return x < 0 ? 0.0 : (x > 1 ? 1.0 : x); }

double pairSuccessEaseOutCubic(double x) {
  if (x <= 0) return 0.0;
  const double q = 1 - pairSuccessClamp(x);
  return 1 - q * q * q;
}

double pairSuccessEaseInOutCubic(double x) {
  if (x < 0) return 0.0;
  if (x >= 1) return 1.0;
  if (x < 0.5) return 4 * x * x * x;
  const double q = 2 - 2 * x;
  return 1 - q * q * q / 2;
}

// Rises from 0, overshoots to about 1.1 and settles at 1. Clamping the input holds both ends
// outside the window.
double pairSuccessEaseOutBack(double x) {
  const double q = pairSuccessClamp(x) - 1;
  return 1 + 2.70158 * q * q * q + 1.70158 * q * q;
}

PairSuccessTail::PairSuccessTail(PairSuccessPoint from, PairSuccessPoint control, PairSuccessPoint to)
    : from(from), control(control), to(to) {
  // lengths[k] is the distance along the chords up to parameter k / chords, so the table starts at
  // 0 and never decreases; parameter depends on both.
  lengths.reserve(chords + 1);
  lengths.push_back(0.0);
  PairSuccessPoint previous = from;
  for (int k = 1; k <= chords; ++k) {
    const auto p = pointAtParameter(double(k) / chords);
    lengths.push_back(lengths.back() + std::hypot(p.x - previous.x, p.y - previous.y));
    previous = p;
  }
}

PairSuccessPoint PairSuccessTail::pointAtParameter(double u) const {
  const double a = (1 - u) * (1 - u), b = 2 * (1 - u) * u, c = u * u;
  return {a * from.x + b * control.x + c * to.x, a * from.y + b * control.y + c * to.y};
}

double PairSuccessTail::parameter(double distance) const {
  if (distance <= 0) return 0.0;
  if (lengths.empty() || distance >= lengths.back()) return 1.0;
  std::size_t k = 1;
  while (k + 1 < lengths.size() && distance > lengths[k]) ++k;
  const double span = lengths[k] - lengths[k - 1];
  const double f = span > 0 ? (distance - lengths[k - 1]) / span : 0.0;
  return (double(k - 1) + f) / chords;
}

PairSuccessPoint PairSuccessTail::point(double fraction) const {
  const double q = std::clamp(fraction, 0.0, 1.0);
  return pointAtParameter(parameter(q * total()));
}

// Angle in radians of the line from a point 2 units before the end to the end itself. On a shorter
// curve the start point is used.
double PairSuccessTail::endHeading() const {
  const auto p = pointAtParameter(parameter(total() - 2));
  return std::atan2(to.y - p.y, to.x - p.x);
}

PairSuccessLayout PairSuccessLayout::forPlatform(Platform platform) {
  using Kind = Device::Kind;
  PairSuccessLayout l;
  // The sender is this platform's own kind of device, so the other branch swaps the two kinds.
  if (platform == Platform::mac) {
    l.panelWidth = 1080, l.logoTop = 46, l.stageTop = 200, l.stageHeight = 220;
    l.sender = {Kind::macBook, 290, 14, 200, {390, 110}, 240};
    l.receiver = {Kind::iPhone, 630, 35, 150, {705, 110}, 170};
    l.tail = PairSuccessTail({494, 142}, {560, 206}, {636, 122});
    l.titleTop = 440, l.titleSize = 32, l.subtitleTop = 490, l.rowScale = 1.0, l.rowOffsetX = 0;
  } else {
    l.panelWidth = 402, l.logoTop = 64, l.stageTop = 300, l.stageHeight = 200;
    l.sender = {Kind::iPhone, 40, 40, 120, {100, 100}, 140};
    l.receiver = {Kind::macBook, 232, 28, 150, {307, 100}, 190};
    l.tail = PairSuccessTail({136, 122}, {172, 168}, {206, 116});
    l.titleTop = 520, l.titleSize = 30, l.subtitleTop = 566, l.rowScale = 0.9, l.rowOffsetX = -22;
  }
  return l;
}

// Drawing runs from 0.6 to 1.7 seconds of stage time and is half done at 1.15.
double PairSuccessTimeline::drawn() const { return pairSuccessEaseInOutCubic((stageTime() - 0.6) / 1.1); }

PairSuccessHead PairSuccessTimeline::head() const {
  const double s = stageTime();
  if (!still && s > 2.4) {
    // Each 2.6 second cycle is 1.6 seconds of travel and 1 of rest. At s = 3.2 the head is halfway
    // with its second value at its peak of 1; at s = 4.5 r is above 1, so it waits at the end with
    // 0.
    const double r = std::fmod(s - 2.4, 2.6) / 1.6;
    if (r <= 1) return {r, std::sin(std::numbers::pi * r)};
    return {1.0, 0.0};
  }
  const double position = drawn();
  return {position, !still && s > 0.6 && position < 1 ? 1.0 : 0.0};
}

PairSuccessFrame PairSuccessTimeline::frame() const {
  PairSuccessFrame f;
  // Devices, rings and tail follow stage time; the sea, title, subtitle and check follow t
  // directly.
  const double s = stageTime();
  f.seaOpacity = pairSuccessEaseOutCubic(t / 0.8);

  const double p = pairSuccessEaseOutCubic(s / 0.7);
  f.deviceOpacity = p;
  f.deviceScale = 0.92 + 0.08 * p;
  f.senderOffsetX = -(1 - p) * 40;
  f.receiverOffsetX = (1 - p) * 40;

  const double senderRaw = (s - 0.5) / 0.9;
  const double e = pairSuccessClamp(senderRaw);
  f.senderRingScale = 0.8 + 0.5 * e;
  // Tests the unclamped value, because the clamped one is 0 before the start and would show the
  // ring at 0.6 too early.
  f.senderRingOpacity = senderRaw > 0 && senderRaw < 1 && !still ? 0.6 * (1 - e) : 0.0;

  f.drawn = drawn();
  f.head = head();

  const double b = pairSuccessEaseOutBack((s - 1.55) / 0.45);
  f.finScale = std::min(1.2, std::max(0.0, b));
  // Full opacity is reached once the scale passes one third.
  f.finOpacity = std::min(1.0, std::max(0.0, 3 * b));

  const double receiverRaw = (s - 1.7) / 0.9;
  const double E = pairSuccessClamp(receiverRaw);
  f.receiverRingScale = 0.8 + 0.6 * E;
  f.receiverRingOpacity = receiverRaw > 0 && receiverRaw < 1 && !still ? 0.9 * (1 - E) : 0.0;

  const double glowIn = pairSuccessClamp((s - 1.7) / 0.3);
  const double glowOut = 1 - pairSuccessClamp((s - 2.2) / 0.8);
  // Grows from 1.7 to 2.0, holds at 13 until 2.2 and is gone by 3.0; at 2.6 it is 6.5.
  f.receiverGlowRadius = still ? 0.0 : 13 * glowIn * glowOut;

  // Measuring from 2.4 starts the sine at 0, so the swim begins without a jump.
  f.finSwimDegrees = !still && s > 2.4 ? 8 * std::sin(2.2 * (s - 2.4)) : 0.0;

  const double S = pairSuccessEaseOutCubic((t - 2.1) / 0.6);
  f.titleOpacity = S;
  f.titleOffsetY = (1 - S) * 14;
  // Repeats the title's rise 0.2 seconds later.
  const double S2 = pairSuccessEaseOutCubic((t - 2.3) / 0.6);
  f.subtitleOpacity = S2;
  f.subtitleOffsetY = (1 - S2) * 14;
  f.checkScale = std::min(1.15, std::max(0.0, pairSuccessEaseOutBack((t - 2.35) * 2)));
  f.active = 1;
  return f;
}

PairSuccessVignette pairSuccessVignette(double width, double height) {
  // Half of a 1.8 w × 1.3 h frame around (0.5 w, 0.42 h).
  return {0.5 * width, 0.42 * height, 0.9 * width, 0.65 * height};
}

}  // namespace presentation
