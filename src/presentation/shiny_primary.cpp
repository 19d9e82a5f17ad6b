/*
 * Holds the colours, sizes and press movement of the primary button as shared constants. Both
 * palettes are built on first use from the same three colour functions, so the two sizes can't
 * drift apart in colour, and callers get references to function-local statics.
 */
#include "presentation/shiny_primary.hpp"

#include <algorithm>

namespace presentation {

const std::vector<kit::Color>& shinyPrimaryFrameColors() {
  static const std::vector<kit::Color> colors{kit::rgb255(99, 102, 241), kit::rgb255(55, 48, 163)};
  return colors;
}

const std::vector<kit::Color>& shinyPrimaryPillColors() {
  static const std::vector<kit::Color> colors{kit::rgb255(79, 70, 229), kit::rgb255(67, 56, 202)};
  return colors;
}

const kit::Color& shinyPrimaryGlowColor() {
  static const kit::Color color = kit::rgb255(67, 56, 202);
  return color;
}

const ShinyPrimaryPalette& ShinyPrimaryPalette::standard() {
  // The corners stay concentric: pillRadius is frameRadius minus ring, here 16 - 4 = 12.
  static const ShinyPrimaryPalette palette{shinyPrimaryFrameColors(), shinyPrimaryPillColors(), shinyPrimaryGlowColor(),
                                           4, 16, 12};
  return palette;
}

const ShinyPrimaryPalette& ShinyPrimaryPalette::updateCard() {
  // The same rule holds at the smaller size, 10 - 3 = 7.
  static const ShinyPrimaryPalette palette{shinyPrimaryFrameColors(), shinyPrimaryPillColors(), shinyPrimaryGlowColor(),
                                           3, 10, 7};
  return palette;
}

ShinyPrimaryPress shinyPrimaryPress(bool pressed) {
  if (!pressed) return {};
  return {2, 0.99, 1};
}

}  // namespace presentation
