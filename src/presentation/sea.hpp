#pragma once
// The animated sea: its parameters, its clock and frame rate. The GPU
// program draws it.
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

// The share of each side of its place a sea that fills it is drawn at on a
// software rasteriser, before it is scaled up to fill it: there the noise of
// every pixel is processor time, and the field is soft enough that a
// sixteenth of the pixels, smoothly scaled, shows nearly the same picture
// (bench/sea_bench measures both: no colour channel off by more than 2 of
// 255 at 1200 x 780).
inline constexpr double softwareSeaScale = 0.25;
// The pixels a sea filling a place of `width` × `height` pixels is drawn
// at: all of them, or on a software rasteriser that share of each side (at
// least one pixel).
std::array<int, 2> seaDrawPixels(double width, double height, bool softwareRendering);
}  // namespace presentation
