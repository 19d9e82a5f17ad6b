#pragma once
// The notch HUD's artwork as values of time: the status badge with its
// arrival, the turning orb, the shield, the shining word and the glow under
// the body. Every length, colour and motion is decided here; the window
// layer only draws what these return, and asks again only while the piece
// is on screen and moving.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/hud_geometry.hpp"
#include "presentation/hud_keyframes.hpp"
#include "task/hud_state.hpp"
#include "task/product_state.hpp"

namespace presentation {

struct HUDPoint {
  double x = 0, y = 0;
  bool operator==(const HUDPoint&) const = default;
};

// A path in the y-down coordinates the window draws in.
struct HUDPathCommand {
  enum class Kind { move, line, cubic, close };
  Kind kind = Kind::move;
  HUDPoint to, control1, control2;
  bool operator==(const HUDPathCommand&) const = default;
};
using HUDPath = std::vector<HUDPathCommand>;
// The same path as SVG path data, for the drawing layer.
std::string svgPathData(const HUDPath& path);

// ------------------------------------------------------------ status icon

enum class HUDStatusKind { done, stopped, blocked, failed, partial, needsAction, paused };
std::string_view rawValue(HUDStatusKind kind);

struct HUDStatusStyle {
  HUDColor tint;  // the halo's, drawn at 0.35
  HUDColor top, bottom;  // the backdrop's gradient
  bool triangle = false;
  bool operator==(const HUDStatusStyle&) const = default;
};
// None for `failed`, which shows the mascot instead of a badge.
std::optional<HUDStatusStyle> hudStatusStyle(HUDStatusKind kind);

// The badge's motion `elapsed` seconds after it came on screen. A still
// icon (or reduce motion) stands at its end.
struct HUDStatusMotion {
  double badgeScale = 1;
  double haloScale = 1;
  double haloOpacity = 0;
  double rotationDegrees = 0;
  double checkTrim = 1;
  double stopScale = 1;
  double glyphOpacity = 1;
  // Whether a later moment would look different: the icon keeps asking
  // only while this holds.
  bool moving = false;
  bool operator==(const HUDStatusMotion&) const = default;
};
inline constexpr double hudStatusArrivalSeconds = 2;
HUDStatusMotion hudStatusMotion(HUDStatusKind kind, double elapsed, bool still);

// Where the badge's pieces go in a `size` × `size` square (22 × 22 grid).
struct HUDStatusLayout {
  double unit = 1;
  ScreenRect backdrop;  // the circle's square or the triangle's frame
  HUDPath backdropPath;  // the triangle, when the badge is one
  std::vector<HUDPoint> check;  // the check's open polyline
  ScreenRect stopSquare;
  double stopRadius = 0;
  ScreenRect bar, dot;  // the exclamation mark
  double barRadius = 0;
  ScreenRect ring;  // partial
  double ringWidth = 0;
  HUDPath halfDisc;
  std::vector<ScreenRect> pauseBars;
  double pauseRadius = 0;
  double handSize = 0;  // the raised hand's glyph
  double strokeWidth = 0;  // the outline and highlight
  double checkWidth = 0;
};
HUDStatusLayout hudStatusLayout(HUDStatusKind kind, double size);

// The shapes, for any rectangle.
std::vector<HUDPoint> hudCheck(const ScreenRect& r);
HUDPath hudWarningTriangle(const ScreenRect& r);
// The left half of the largest centred disc.
HUDPath hudHalfDisc(const ScreenRect& r);
// The first `fraction` of a polyline's length.
std::vector<HUDPoint> trimmedPolyline(const std::vector<HUDPoint>& points, double fraction);

// ------------------------------------------------------------ orb, shield, word

std::string_view hudOrbImage(ProductState state);

struct HUDOrbPose {
  double angleDegrees = 0;
  double scale = 1;
  bool operator==(const HUDOrbPose&) const = default;
};
// `seconds` on the absolute clock (Unix time has the reference date's
// phases: 978307200 is a multiple of 8), so that every orb moves in step.
HUDOrbPose hudOrbPose(bool fast, bool breathes, bool still, double seconds);

inline constexpr HUDColor hudShieldBlue{59, 130, 246, 1};
inline constexpr double hudShieldScale = 0.95;

// The sweep of light over a word of `width`, at `phase` (0 just left of it,
// 1 just right of it).
struct HUDShineBand {
  double x = 0;
  double width = 0;
  bool operator==(const HUDShineBand&) const = default;
};
HUDShineBand hudShineBand(double wordWidth, double phase);
// The word's loop, by the state it tells.
const HUDKeyframes& hudShine(HUDState state);
// A word's laid-out width: its natural one, capped.
double hudCappedWidth(double naturalWidth, std::optional<double> maxWidth);

inline constexpr HUDColor hudWordLight{219, 222, 229, 1};
inline constexpr HUDColor hudWordRed{248, 113, 113, 1};

// ------------------------------------------------------------ glow

struct HUDGlow {
  double bandOpacity = 0;
  double bandCenterX = 0, bandCenterY = 0;
  double bandWidth = 0, bandHeight = 0, bandRadius = 0, bandBlur = 0;
  double underGlowOpacity = 0;
  double underBottomRadius = 0, underTopRadius = 0;
  bool operator==(const HUDGlow&) const = default;
};
struct HUDGlowStop {
  double location = 0;
  HUDColor color;
};
const std::vector<HUDGlowStop>& hudGlowStops();
inline constexpr HUDColor hudUnderGlowBlue{74, 107, 255, 1};
// The glow under a body of `width` × `height`, `seconds` after the surface
// arrived; none stands still (reduce motion).
HUDGlow hudGlow(const HUDSpec& measures, bool calm, bool dimmed, double topRadius, double width, double height,
                std::optional<double> seconds);

}  // namespace presentation
