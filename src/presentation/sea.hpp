#pragma once
// The animated sea: its parameters, its clock and frame rate. The GPU
// program draws it, or on a software rasteriser the grid of sea_picture.hpp.
#include <array>
#include <optional>

namespace presentation {

struct SeaParams {
  double speed = 1.0;
  double zoom = 0.3;
  double brightness = 1.0;
  double opacity = 1.0;
  bool still = false;
  double stillTime = 14.0;
  bool paused = false;
  std::optional<std::array<int, 2>> renderPixels;  // width, height
  bool lowPower = false;
  bool operator==(const SeaParams&) const = default;
};

// Fewer noise layers on machines with few processors.
int seaOctaveCount(long activeProcessors);
int seaOctaveCount();  // this machine's

// The shader's `time` for a frame `elapsed` seconds after the renderer started.
double seaShaderTime(const SeaParams& params, double elapsed);
// Frames per second while animating; 0 when no frames are drawn on a clock
// (still or paused). On a software rasteriser each frame is the whole window
// rasterised again, so the sea drifts at the rate of the other decoration
// there, and low power still halves it.
double seaFrameRate(const SeaParams& params, bool softwareRendering = false);

}  // namespace presentation
