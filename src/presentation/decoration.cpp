/*
 * Stateless decisions on whether a decoration moves and how long it waits between frames, plus the
 * dither that brings its gradient colours to 8 bits.
 */
#include "presentation/decoration.hpp"

#include <algorithm>
#include <array>

namespace presentation {

bool decorationMoves(const DecorationView& view) {
  return view.wanted && view.applicationVisible && !view.windowObscured && view.shown && !view.covered;
}

bool softwareRenderer(std::string_view glRenderer) {
  static constexpr std::array<std::string_view, 3> names{"llvmpipe", "softpipe", "swrast"};
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return glRenderer.find(name) != std::string_view::npos; });
}

double decorationFrameInterval(double wantedRate, double refreshRate, bool software) {
  const double display = refreshRate > 0 ? refreshRate : 60;
  double rate = wantedRate > 0 ? std::min(wantedRate, display) : display;
  if (software) rate = std::min(rate, softwareDecorationRate);
  return 1 / rate;
}

bool layersCoverSidebar(const WindowModel& model) {
  return model.dialog != OverlayDialog::none || model.manageSubscription || model.checkoutSheets ||
         model.top != TopLayer::none;
}

std::uint8_t ditherChannel(std::uint16_t value, int x, int y) {
  static constexpr std::uint8_t bayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  // value / 257 is the channel on the 8-bit scale; the threshold spreads its
  // fraction over the 64 cells of the pattern.
  const std::uint32_t scaled = std::uint32_t(value) * 64 + std::uint32_t(bayer[y & 7][x & 7]) * 257 + 128;
  // Value 384 is about 1.49 on the 8-bit scale: the 32 cells with thresholds from 32 up give 2,
  // the others 1. In every cell 0 gives 0 and 65535 gives 255, so both extremes stay free of
  // grain.
  return std::uint8_t(std::min<std::uint32_t>(255, scaled / (257 * 64)));
}

}  // namespace presentation
