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

}  // namespace presentation
