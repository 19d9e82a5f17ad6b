#pragma once
// The window's continuous decoration (the sidebar glow, the This Mac card's
// drifting gradient): when it moves, and how often it draws. Everything it
// costs is the whole window drawn again, so it moves only while someone can
// see it move.
#include <cstdint>
#include <string_view>

#include "presentation/window_model.hpp"

namespace presentation {

struct DecorationView {
  bool wanted = false;              // its own rule lets it move (reduce motion off, no fixed time)
  bool applicationVisible = false;  // some window of the application shows
  bool windowObscured = false;      // its own window is fully covered by other windows
  bool shown = false;               // it and every item holding it are visible
  bool covered = false;             // a full-window screen or layer lies over it
};
bool decorationMoves(const DecorationView& view);

// Whether the scene is drawn by the processor (Mesa's llvmpipe or softpipe),
// from the GL renderer string; there a frame of the window costs tens of
// milliseconds of processor time.
bool softwareRenderer(std::string_view glRenderer);

// Frames a second continuous decoration draws at most on a software
// rasteriser, where each is the whole window rasterised again (some 40 ms of
// processor time for Home at 1200 x 780): the glow's blooms move at most 25
// points a second, so a step moves the soft light by under three texels of
// its quarter resolution, and an idle Home costs about a tenth of a core.
inline constexpr double softwareDecorationRate = 2.5;

// Threads Mesa's software rasteriser draws the window with, unless the
// environment chooses: an idle window's frames are small, and splitting each
// over every processor spends more on handing out the work than on drawing
// (Home's drifting glow took a third less processor time on two threads
// than on fifteen).
inline constexpr int softwareRasterThreads = 2;

// Seconds between two frames of a decoration that wants at most `wantedRate`
// frames a second (0: every display frame), on a display refreshing
// `refreshRate` times a second (0 or less: unknown, taken as 60). Never
// shorter than the display's frame.
double decorationFrameInterval(double wantedRate, double refreshRate, bool software);

// Whether one of the window's modal layers (a dialog, a sheet, an update
// layer) lies over the sidebar; each comes with a scrim over the whole window.
bool layersCoverSidebar(const WindowModel& model);

// One 16-bit colour channel brought to 8 bits through an 8 × 8 ordered
// threshold at pixel (x, y): a smooth gradient comes out as a fine even
// grain whose average is the exact colour, instead of visible bands.
std::uint8_t ditherChannel(std::uint16_t value, int x, int y);

}  // namespace presentation
