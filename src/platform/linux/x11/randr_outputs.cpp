/*
 * Lists the outputs RandR is driving and picks the main one. activeOutputs takes position and size
 * from each output's CRTC, then finds that CRTC's mode so that refreshRateOfMode can work out its
 * rate. mainOutput uses the finished list alone and asks the server nothing.
 */
#include "platform/linux/x11/randr_outputs.hpp"

#include <X11/extensions/Xrandr.h>

#include <cmath>

namespace platform::x11 {

// Divides the pixel clock by the pixels in one scan, blanking included: 148500000 / (2200 * 1125)
// = 60. Interlacing halves the lines, so 74250000 with the same totals also gives 60.
std::optional<int> refreshRateOfMode(unsigned long dotClock, unsigned hTotal, unsigned vTotal, bool doubleScan,
                                     bool interlace) {
  if (dotClock == 0 || hTotal == 0 || vTotal == 0) return std::nullopt;
  double lines = static_cast<double>(vTotal);
  if (doubleScan) lines *= 2;
  if (interlace) lines /= 2;
  const double rate = static_cast<double>(dotClock) / (static_cast<double>(hTotal) * lines);
  // Checked before rounding, since 0.7 would otherwise round up to 1.
  if (!std::isfinite(rate) || rate < 1) return std::nullopt;
  return static_cast<int>(std::lround(rate));
}

std::vector<OutputInfo> activeOutputs(Display* display) {
  std::vector<OutputInfo> outputs;
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return outputs;
  const Window root = DefaultRootWindow(display);
  // Returns the configuration the server already holds, without the slow hardware probe of
  // XRRGetScreenResources.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return outputs;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < resources->noutput; ++i) {
    const RROutput id = resources->outputs[i];
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, id);
    if (!output) continue;
    // Only a definite disconnect excludes an output, so one whose connection state is unknown
    // still counts while it has a CRTC.
    if (output->crtc != 0 && output->connection != RR_Disconnected && id != 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
      if (crtc && crtc->mode != 0 && crtc->width > 0 && crtc->height > 0) {
        OutputInfo info;
        info.id = static_cast<std::uint32_t>(id);
        info.x = crtc->x;
        info.y = crtc->y;
        info.width = static_cast<std::int32_t>(crtc->width);
        info.height = static_cast<std::int32_t>(crtc->height);
        info.primary = id == primary;
        info.name.assign(output->name, static_cast<std::size_t>(output->nameLen));
        // If the mode is not in the list, refreshRate stays empty and the output is still
        // reported.
        for (int m = 0; m < resources->nmode; ++m) {
          const XRRModeInfo& mode = resources->modes[m];
          if (mode.id != crtc->mode) continue;
          info.refreshRate = refreshRateOfMode(mode.dotClock, mode.hTotal, mode.vTotal,
                                               (mode.modeFlags & RR_DoubleScan) != 0,
                                               (mode.modeFlags & RR_Interlace) != 0);
        }
        outputs.push_back(std::move(info));
      }
      if (crtc) XRRFreeCrtcInfo(crtc);
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return outputs;
}

std::uint32_t mainOutput(const std::vector<OutputInfo>& outputs) {
  for (const auto& o : outputs)
    if (o.primary) return o.id;
  // 0 can't be mistaken for an output, because activeOutputs skips that id.
  return outputs.empty() ? 0 : outputs.front().id;
}

}  // namespace platform::x11
