#pragma once
// The pairing success animation without its drawing: the scene's geometry
// for each platform, the tail curve measured by arc length, and every
// animated quantity as a pure function of the seconds since it started.
#include <array>
#include <vector>

namespace presentation {

struct PairSuccessPoint {
  double x = 0, y = 0;
  bool operator==(const PairSuccessPoint&) const = default;
};

// A quadratic curve with its cumulative arc-length table over 96 chords.
struct PairSuccessTail {
  static constexpr int chords = 96;
  PairSuccessPoint from, control, to;
  std::vector<double> lengths;  // 97 entries, the first 0, the last the total

  PairSuccessTail() = default;
  PairSuccessTail(PairSuccessPoint from, PairSuccessPoint control, PairSuccessPoint to);
  PairSuccessPoint pointAtParameter(double u) const;
  double total() const { return lengths.empty() ? 0.0 : lengths.back(); }
  double parameter(double distance) const;
  // Fractions measure arc length, so a head at q sits at the tip of a tail
  // drawn to q.
  PairSuccessPoint point(double fraction) const;
  double endHeading() const;  // radians, from 2 pt of arc before the end
};

struct PairSuccessLayout {
  enum class Platform { mac, iPhone };
  struct Device {
    enum class Kind { iPhone, macBook };
    Kind kind = Kind::iPhone;
    double x = 0, y = 0, width = 0;
    PairSuccessPoint haloCenter;
    double haloDiameter = 0;
  };
  double panelWidth = 0, logoTop = 0, stageTop = 0, stageHeight = 0;
  Device sender, receiver;
  PairSuccessTail tail;
  double titleTop = 0, titleSize = 0, subtitleTop = 0, rowScale = 1, rowOffsetX = 0;

  static PairSuccessLayout forPlatform(Platform platform);
};

struct PairSuccessHead {
  double position = 0, opacity = 0;
  bool operator==(const PairSuccessHead&) const = default;
};

// Every quantity at one instant.
struct PairSuccessFrame {
  double seaOpacity = 0;
  double deviceOpacity = 0, deviceScale = 0;
  double senderOffsetX = 0, receiverOffsetX = 0;  // from rest; negative: left
  double senderRingScale = 0, senderRingOpacity = 0;
  double drawn = 0;
  PairSuccessHead head;
  double finScale = 0, finOpacity = 0, finSwimDegrees = 0;
  double receiverRingScale = 0, receiverRingOpacity = 0;
  double receiverGlowRadius = 0;
  double titleOpacity = 0, titleOffsetY = 0;
  double subtitleOpacity = 0, subtitleOffsetY = 0;
  double checkScale = 0;
  double active = 1;
};

struct PairSuccessTimeline {
  double t = 0;
  bool still = false;
  bool operator==(const PairSuccessTimeline&) const = default;

  // With reduce motion the animation shows its final frame and nothing moves.
  static PairSuccessTimeline reduceMotion() { return {3.0, true}; }
  double stageTime() const { return t - 0.2; }
  double drawn() const;
  PairSuccessHead head() const;
  PairSuccessFrame frame() const;
};

// The darkening over the sea, in the view's units: an ellipse centred a
// little above the middle, clear there and dark towards the edges.
struct PairSuccessVignette {
  double centerX = 0, centerY = 0, radiusX = 0, radiusY = 0;
  bool operator==(const PairSuccessVignette&) const = default;
};
PairSuccessVignette pairSuccessVignette(double width, double height);
struct PairSuccessVignetteStop {
  double position, opacity;  // of the colour (4, 8, 18)
};
inline constexpr PairSuccessVignetteStop pairSuccessVignetteStops[] = {{0, 0.08}, {0.7, 0.55}, {1, 0.82}};
// The compact lockup above the stage, and the title's brand face.
inline constexpr double pairSuccessLogoWidth = 150;
inline constexpr bool pairSuccessLogoCompact = true;
inline constexpr int pairSuccessTitleFace = 2;  // semibold

double pairSuccessClamp(double x);
double pairSuccessEaseOutCubic(double x);
double pairSuccessEaseInOutCubic(double x);
double pairSuccessEaseOutBack(double x);

}  // namespace presentation
