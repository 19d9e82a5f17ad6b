/*
 * Maps elapsed seconds to a percentage of a track's duration and reads the track there. The tracks
 * fall into two groups: the 8 s glow loops, and the 2 s arrivals built through one helper so that
 * they share a timeline. Each is a function-local static, built on first use and then handed out
 * by reference.
 */
#include "presentation/hud_keyframes.hpp"

#include <algorithm>
#include <cmath>

namespace presentation {

double HUDKeyframes::value(double seconds) const {
  const double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  // A loop wraps: 10 s of an 8 s track leaves 2 s, or 25 percent. A single run stops at 1: 3 s of
  // a 2 s track reads the key at 100 percent. Both divide by duration, so it must not be 0.
  const double progress = loops ? std::fmod(t, duration) / duration : std::min(1.0, t / duration);
  return track.value(progress * 100);
}

namespace {

const MotionEase inOut = MotionEase::easeInOut();

}  // namespace

// The first and last keys hold the same value, here and in both pulses, so the loop restarts
// without a jump.
const HUDKeyframes& HUDKeyframes::glowDrift() {
  static const HUDKeyframes k{
      {{0, 0, inOut}, {37.5, -0.22, inOut}, {75, 0.18, inOut}, {100, 0, MotionEase::linear()}}, 8, true};
  return k;
}

const HUDKeyframes& HUDKeyframes::glowPulse() {
  static const HUDKeyframes k{
      {{0, 0.653, inOut}, {25, 0.943, inOut}, {50, 0.85, inOut}, {75, 0.943, inOut}, {100, 0.653, MotionEase::linear()}},
      8,
      true};
  return k;
}

const HUDKeyframes& HUDKeyframes::glowPulseCalm() {
  static const HUDKeyframes k{
      {{0, 0.7, inOut}, {25, 0.92, inOut}, {50, 0.7, inOut}, {75, 0.92, inOut}, {100, 0.7, MotionEase::linear()}},
      8,
      true};
  return k;
}

namespace {

const MotionEase easeOut = MotionEase::easeOut();
const MotionEase springy = MotionEase::bezier(0.45, 1.45, 0.8, 1);

// Over 2 s, one percent is 0.02 s, so a key at 15 stands at 0.3 s.
HUDKeyframes arrival(MotionTrack track) { return {std::move(track), 2, false}; }

}  // namespace

// Holds 0.4 until 0.08 s, overshoots to 1.08 at 0.38 s and settles at 1 by 0.6 s.
const HUDKeyframes& HUDKeyframes::iconPop() {
  static const HUDKeyframes k =
      arrival({{0, 0.4, MotionEase::linear()}, {4, 0.4, easeOut}, {19, 1.08, springy}, {30, 1, MotionEase::linear()}});
  return k;
}

const HUDKeyframes& HUDKeyframes::haloScale() {
  static const HUDKeyframes k = arrival({{0, 1, MotionEase::linear()}, {15, 1, easeOut}, {45, 1.9, MotionEase::linear()}});
  return k;
}

// Shares its 15 and 45 percent keys with haloScale: the halo is strongest as it begins to grow and
// gone when it reaches full size. Change the two tracks together.
const HUDKeyframes& HUDKeyframes::haloOpacity() {
  static const HUDKeyframes k =
      arrival({{0, 0, MotionEase::bezier(0.5, 0, 0.5, 1)}, {15, 0.9, easeOut}, {45, 0, MotionEase::linear()}});
  return k;
}

const HUDKeyframes& HUDKeyframes::checkDraw() {
  static const HUDKeyframes k = arrival({{0, 0, MotionEase::linear()}, {15, 0, easeOut}, {31, 1, MotionEase::linear()}});
  return k;
}

const HUDKeyframes& HUDKeyframes::stopPop() {
  static const HUDKeyframes k =
      arrival({{0, 0, MotionEase::linear()}, {12.5, 0, easeOut}, {25, 1.15, springy}, {34, 1, MotionEase::linear()}});
  return k;
}

const HUDKeyframes& HUDKeyframes::glyphFade() {
  static const HUDKeyframes k =
      arrival({{0, 0, MotionEase::linear()}, {15, 0, easeOut}, {22.5, 1, MotionEase::linear()}});
  return k;
}

// Swings of shrinking size, 10, -8 and 5, start at 0.6 s and are back at 0 by 0.92 s, so the icon
// rests unshifted.
const HUDKeyframes& HUDKeyframes::blockedShake() {
  static const HUDKeyframes k = arrival({{0, 0, MotionEase::linear()},
                                         {30, 0, easeOut},
                                         {34, 10, easeOut},
                                         {38, -8, easeOut},
                                         {42, 5, easeOut},
                                         {46, 0, MotionEase::linear()}});
  return k;
}

}  // namespace presentation
