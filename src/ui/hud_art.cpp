/*
 * Hands QML the numbers, colors and paths for drawing the HUD: the methods ask the presentation
 * functions for a value and repack it as a map, list, string or number. They keep nothing between
 * calls, so an animation moves only because the caller passes a new time, for which now() offers a
 * clock reading. Names arrive as text, and one that is not recognised falls back to a default
 * instead of failing.
 */
#include "ui/hud_art.hpp"

#include <QColor>

#include "platform/clock.hpp"
#include "presentation/hud_artwork.hpp"

namespace ui {

namespace {

using namespace presentation;

// A name that matches none of the listed kinds reads as done, so a misspelt kind, or a new one not
// added to this list, is drawn as done without any error.
HUDStatusKind kindFrom(const QString& name) {
  for (auto kind : {HUDStatusKind::done, HUDStatusKind::stopped, HUDStatusKind::blocked, HUDStatusKind::failed,
                    HUDStatusKind::partial, HUDStatusKind::needsAction, HUDStatusKind::paused})
    if (name.toStdString() == rawValue(kind)) return kind;
  return HUDStatusKind::done;
}

// The channels run from 0 to 255 and are scaled to Qt's 0 to 1, so a red of 51 becomes 0.2; the
// opacity is passed on unscaled.
QColor color(const HUDColor& c) { return QColor::fromRgbF(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.opacity); }

QVariantMap rect(const ScreenRect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

}  // namespace

QVariantMap HUDArt::statusStyle(const QString& kind) const {
  const auto style = hudStatusStyle(kindFrom(kind));
  // A kind without a style gives an empty map, so QML finds no tint, top or bottom to read.
  if (!style) return {};
  return {{"tint", color(style->tint)}, {"top", color(style->top)}, {"bottom", color(style->bottom)},
          {"triangle", style->triangle}};
}

QVariantMap HUDArt::statusLayout(const QString& kind, double size) const {
  const auto l = hudStatusLayout(kindFrom(kind), size);
  QVariantList bars;
  for (const auto& bar : l.pauseBars) bars.push_back(rect(bar));
  return {{"unit", l.unit},
          {"backdrop", rect(l.backdrop)},
          {"backdropPath", QString::fromStdString(svgPathData(l.backdropPath))},
          {"checkWidth", l.checkWidth},
          {"stopSquare", rect(l.stopSquare)},
          {"stopRadius", l.stopRadius},
          {"bar", rect(l.bar)},
          {"barRadius", l.barRadius},
          {"dot", rect(l.dot)},
          {"ring", rect(l.ring)},
          {"ringWidth", l.ringWidth},
          {"halfDisc", QString::fromStdString(svgPathData(l.halfDisc))},
          {"pauseBars", bars},
          {"pauseRadius", l.pauseRadius},
          {"handSize", l.handSize},
          {"strokeWidth", l.strokeWidth}};
}

QVariantMap HUDArt::statusMotion(const QString& kind, double elapsed, bool still) const {
  const auto m = hudStatusMotion(kindFrom(kind), elapsed, still);
  return {{"badgeScale", m.badgeScale}, {"haloScale", m.haloScale},   {"haloOpacity", m.haloOpacity},
          {"rotation", m.rotationDegrees}, {"checkTrim", m.checkTrim}, {"stopScale", m.stopScale},
          {"glyphOpacity", m.glyphOpacity}, {"moving", m.moving}};
}

QString HUDArt::checkPath(double size, double trim) const {
  const auto points = trimmedPolyline(hudStatusLayout(HUDStatusKind::done, size).check, trim);
  HUDPath path;
  // The first point lifts the pen and the rest draw: three points give one move and two lines, and
  // no points give an empty path.
  for (std::size_t i = 0; i < points.size(); ++i)
    path.push_back({i == 0 ? HUDPathCommand::Kind::move : HUDPathCommand::Kind::line, points[i], {}, {}});
  return QString::fromStdString(svgPathData(path));
}

QString HUDArt::orbImage(const QString& productState) const {
  // An unknown state shows the thinking image, so the URL is still built from a known state.
  const auto state = productStateFromRaw(productState.toStdString()).value_or(ProductState::thinking);
  return QStringLiteral("qrc:/MacTavrin/Ui/icons/%1.svg").arg(QString::fromUtf8(hudOrbImage(state).data(), qsizetype(hudOrbImage(state).size())));
}

QVariantMap HUDArt::orbPose(bool fast, bool breathes, bool still, double seconds) const {
  const auto pose = hudOrbPose(fast, breathes, still, seconds);
  return {{"angle", pose.angleDegrees}, {"scale", pose.scale}};
}

// The state selects the shine, its value at the given seconds sets the progress, and the band is
// then placed for the given width.
QVariantMap HUDArt::shineBand(const QString& hudState, double width, double seconds) const {
  const auto state = hudStateFromRaw(hudState.toStdString()).value_or(HUDState::thinking);
  const auto band = presentation::hudShineBand(width, hudShine(state).value(seconds));
  return {{"x", band.x}, {"width", band.width}};
}

// QML passes a plain number, so zero or less stands for no cap: 0 leaves the limit empty, while
// 320 is handed on as the limit.
double HUDArt::cappedWidth(double natural, double maxWidth) const {
  return hudCappedWidth(natural, maxWidth > 0 ? std::optional<double>(maxWidth) : std::nullopt);
}

QVariantMap HUDArt::glow(bool calm, bool dimmed, double topRadius, double width, double height,
                         double seconds) const {
  // A negative time stands for no time at all and becomes nullopt, while 0 is a real moment.
  const auto g = hudGlow(HUDSpec::standard(), calm, dimmed, topRadius, width, height,
                         seconds < 0 ? std::nullopt : std::optional<double>(seconds));
  return {{"bandOpacity", g.bandOpacity},   {"bandCenterX", g.bandCenterX},     {"bandCenterY", g.bandCenterY},
          {"bandWidth", g.bandWidth},       {"bandHeight", g.bandHeight},       {"bandRadius", g.bandRadius},
          {"bandBlur", g.bandBlur},         {"underGlowOpacity", g.underGlowOpacity},
          {"underBottomRadius", g.underBottomRadius}, {"underTopRadius", g.underTopRadius},
          {"underGlow", color(hudUnderGlowBlue)}};
}

QVariantList HUDArt::glowStops() const {
  QVariantList stops;
  for (const auto& stop : hudGlowStops()) stops.push_back(QVariantMap{{"location", stop.location}, {"color", color(stop.color)}});
  return stops;
}

double HUDArt::now() const { return platform::secondsSinceReferenceDate(platform::WallClock::now()); }

}  // namespace ui
