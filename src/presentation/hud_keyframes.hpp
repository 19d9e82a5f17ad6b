#pragma once
// The notch HUD's timed values: a keyframe track played over a duration,
// once or in a loop, as a pure function of the seconds since it started;
// and the surface's own tracks (the glow's drift and pulse, the status
// icon's arrival).
#include "presentation/motion.hpp"

namespace presentation {

struct HUDKeyframes {
  MotionTrack track;
  double duration = 1;  // seconds, > 0
  bool loops = false;

  // Negative or not-a-number times count as 0.
  double value(double seconds) const;

  static const HUDKeyframes& glowDrift();
  static const HUDKeyframes& glowPulse();
  static const HUDKeyframes& glowPulseCalm();

  // The status icon's arrival: each runs 2 s once and then rests on its
  // last key.
  static const HUDKeyframes& iconPop();
  static const HUDKeyframes& haloScale();
  static const HUDKeyframes& haloOpacity();
  static const HUDKeyframes& checkDraw();
  static const HUDKeyframes& stopPop();
  static const HUDKeyframes& glyphFade();
  static const HUDKeyframes& blockedShake();
};

}  // namespace presentation
