#pragma once
// The primary call-to-action look: an indigo pill inside a slightly larger
// indigo frame that sinks and glows from inside while pressed.
#include <vector>

#include "presentation/kit.hpp"

namespace presentation {

struct ShinyPrimaryPalette {
  std::vector<kit::Color> frame;  // gradient, first colour at the bottom
  std::vector<kit::Color> pill;   // gradient, first colour at the bottom
  kit::Color glow;
  double ring = 4;  // frame visible around the pill on every side
  double frameRadius = 16;
  double pillRadius = 12;
  bool operator==(const ShinyPrimaryPalette&) const = default;

  static const ShinyPrimaryPalette& standard();
  // The sidebar's update card: the same colours, smaller.
  static const ShinyPrimaryPalette& updateCard();
};

const std::vector<kit::Color>& shinyPrimaryFrameColors();
const std::vector<kit::Color>& shinyPrimaryPillColors();
const kit::Color& shinyPrimaryGlowColor();

struct ShinyPrimaryPress {
  double offsetY = 0;  // points downwards
  double scale = 1;
  double glowOpacity = 0;
  bool operator==(const ShinyPrimaryPress&) const = default;
};
ShinyPrimaryPress shinyPrimaryPress(bool pressed);
constexpr double shinyPrimaryPressSeconds = 0.075;  // linear

}  // namespace presentation
