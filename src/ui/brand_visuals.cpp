/*
 * Turns the computed brand poses, layouts and palettes into variant maps that QML can read, and
 * poses from QML back into structs. BrandVisuals holds no state: each call converts its arguments,
 * computes and converts the result. BrandLockupMotionState does hold state, a start time, an idle
 * schedule and the last pose given, from which it works out the pose for the current moment. Its
 * start respects the hand-over time published by the launch intro, and both read the same clock.
 */
#include "ui/brand_visuals.hpp"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QVariantList>

#include "presentation/shiny_primary.hpp"

namespace ui {

namespace {

using namespace presentation;

QColor qcolor(const kit::Color& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

QVariantList colors(const std::vector<kit::Color>& list) {
  QVariantList out;
  for (const auto& c : list) out.append(qcolor(c));
  return out;
}

QRectF rect(const BrandRect& r) { return {r.x, r.y, r.width, r.height}; }
QPointF point(const BrandPoint& p) { return {p.x, p.y}; }

// The pose's fields by name, in one place for both directions.
template <typename Visit>
void markFields(Visit&& visit, auto& pose) {
  // The pose is const when a map is written and mutable when one is read, so a single list serves
  // both directions. A field left out here would be lost both ways, and the names are the keys QML
  // uses.
  visit("tileScale", pose.tileScale);
  visit("eyeScaleY", pose.eyeScaleY);
  visit("eyeDY", pose.eyeDY);
  visit("eyesDX", pose.eyesDX);
  visit("eyesDY", pose.eyesDY);
  visit("smileOpacity", pose.smileOpacity);
  visit("smileReveal", pose.smileReveal);
  visit("tailOpacity", pose.tailOpacity);
  visit("tailAngle", pose.tailAngle);
  visit("tailScale", pose.tailScale);
  visit("faceAngle", pose.faceAngle);
  visit("smileScaleX", pose.smileScaleX);
  visit("smileScaleY", pose.smileScaleY);
}

}  // namespace

QVariantMap toVariant(const B2MarkPose& pose) {
  QVariantMap map;
  markFields([&](const char* name, const double& value) { map.insert(QString::fromLatin1(name), value); }, pose);
  return map;
}

QVariantMap toVariant(const BrandLockupPose& pose) {
  QVariantMap map;
  map.insert("mark", toVariant(pose.mark));
  map.insert("cardOpacity", pose.cardOpacity);
  map.insert("cardDY", pose.cardDY);
  map.insert("cardScale", pose.cardScale);
  // The key is left out when there is no wipe, and lockupPoseFrom checks for its presence, so "no
  // wipe" survives a round trip and stays distinct from a wipe of 0.
  if (pose.wordmarkWipe) map.insert("wordmarkWipe", *pose.wordmarkWipe);
  map.insert("markDX", pose.markDX);
  return map;
}

B2MarkPose markPoseFrom(const QVariantMap& map) {
  B2MarkPose pose;
  markFields(
      [&](const char* name, double& value) {
        const auto it = map.find(QString::fromLatin1(name));
        // A missing key keeps the pose's default; a value that does not convert to a number
        // becomes 0.
        if (it != map.end()) value = it->toDouble();
      },
      pose);
  return pose;
}

BrandLockupPose lockupPoseFrom(const QVariantMap& map) {
  BrandLockupPose pose;
  pose.mark = markPoseFrom(map.value("mark").toMap());
  pose.cardOpacity = map.value("cardOpacity", 1.0).toDouble();
  pose.cardDY = map.value("cardDY", 0.0).toDouble();
  pose.cardScale = map.value("cardScale", 1.0).toDouble();
  if (map.contains("wordmarkWipe")) pose.wordmarkWipe = map.value("wordmarkWipe").toDouble();
  pose.markDX = map.value("markDX", 0.0).toDouble();
  return pose;
}

QVariantMap BrandVisuals::shinyPalette(const QString& name) const {
  // Any name other than "updateCard" gets the standard palette.
  const auto& p = name == QLatin1String("updateCard") ? ShinyPrimaryPalette::updateCard() : ShinyPrimaryPalette::standard();
  return {{"frame", colors(p.frame)}, {"pill", colors(p.pill)},          {"glow", qcolor(p.glow)},
          {"ring", p.ring},           {"frameRadius", p.frameRadius},    {"pillRadius", p.pillRadius}};
}

QVariantMap BrandVisuals::shinyPress(bool pressed) const {
  const auto look = shinyPrimaryPress(pressed);
  return {{"offsetY", look.offsetY}, {"scale", look.scale}, {"glowOpacity", look.glowOpacity}};
}

double BrandVisuals::shinyPressSeconds() const { return shinyPrimaryPressSeconds; }

QVariantMap BrandVisuals::markRest() const { return toVariant(B2MarkPose::rest()); }
QVariantMap BrandVisuals::lockupRest() const { return toVariant(BrandLockupPose::rest()); }

QVariantMap BrandVisuals::markGeometry(double size, const QVariantMap& poseMap) const {
  const auto pose = markPoseFrom(poseMap);
  const auto g = b2MarkGeometry(size, pose);
  // Opacities and scales are copied from the pose next to the computed geometry, so one call gives
  // QML what it needs for the mark. Angles are radians in the pose and degrees in the map: pi / 6
  // becomes 30.
  return {{"unit", g.unit},
          {"tile", rect(g.tile)},
          {"tileCornerRadius", g.tileCornerRadius},
          {"leftEye", rect(g.leftEye)},
          {"rightEye", rect(g.rightEye)},
          {"smileImage", rect(g.smileImage)},
          {"smileFrom", point(g.smileFrom)},
          {"smileControl1", point(g.smileControl1)},
          {"smileControl2", point(g.smileControl2)},
          {"smileTo", point(g.smileTo)},
          {"smileStrokeWidth", g.smileStrokeWidth},
          {"smileLength", g.smileLength},
          {"smileRevealLength", g.smileRevealLength},
          {"smileMaskOpacity", g.smileMaskOpacity},
          {"smileOpacity", pose.smileOpacity},
          {"smileScaleX", pose.smileScaleX},
          {"smileScaleY", pose.smileScaleY},
          {"tailBox", rect(g.tailBox)},
          {"tailImage", rect(g.tailImage)},
          {"tailOpacity", pose.tailOpacity},
          {"tailAngleDegrees", pose.tailAngle * 180 / 3.14159265358979323846},
          {"tailScale", pose.tailScale},
          {"faceAngleDegrees", pose.faceAngle * 180 / 3.14159265358979323846}};
}

QVariantMap BrandVisuals::lockupLayout(double width, bool compact, const QVariantMap& poseMap) const {
  const auto pose = lockupPoseFrom(poseMap);
  // The layout is computed from the whole pose, while the mark's own part goes back under
  // markPose, in the form markGeometry takes.
  const auto l = brandLockupLayout(width, compact, pose);
  return {{"unit", l.unit},
          {"width", l.width},
          {"height", l.height},
          {"mark", rect(l.mark)},
          {"markPose", toVariant(pose.mark)},
          {"wordmark", rect(l.wordmark)},
          {"wordmarkMask", rect(l.wordmarkMask)},
          {"cardScale", l.cardScale},
          {"cardOffsetY", l.cardOffsetY},
          {"cardOpacity", l.cardOpacity}};
}

QVariantMap BrandVisuals::moodPose(const QString& mood, double percent) const {
  // Any mood other than "lookDown" is treated as unlock.
  return toVariant(brandMoodPose(mood == QLatin1String("lookDown") ? BrandLogoMood::lookDown : BrandLogoMood::unlock,
                                 percent));
}

QVariantMap BrandVisuals::welcomePose(double percent) const { return toVariant(brandWelcomePose(percent)); }

QVariantMap BrandVisuals::introFrame(bool full, double percent) const {
  const auto frame = full ? brandFullIntroFrame(percent) : brandShortIntroFrame(percent);
  return {{"pose", toVariant(frame.pose)}, {"markOpacity", frame.markOpacity}, {"markScale", frame.markScale}};
}

}  // namespace ui

#include <algorithm>

#include "ui/brand_launch.hpp"

namespace ui {

namespace {
// The clock the launch intro's hand-over is given on.
double monotonicSeconds() { return continuousSeconds(); }
}  // namespace

BrandLockupMotionState::BrandLockupMotionState(QObject* parent) : QObject(parent) { restart(); }

void BrandLockupMotionState::setMotion(const QString& name) {
  if (name == motionName_) return;
  using Kind = presentation::BrandLockupMotion::Kind;
  presentation::BrandLockupMotion next;
  // A name that matches none of these, "none" included, leaves the default motion in place.
  if (name == QLatin1String("idle")) next.kind = Kind::idle;
  else if (name == QLatin1String("welcomeIntro")) next.kind = Kind::welcomeIntro;
  else if (name == QLatin1String("unlock")) next = presentation::BrandLockupMotion::moodOf(presentation::BrandLogoMood::unlock);
  else if (name == QLatin1String("lookDown")) next = presentation::BrandLockupMotion::moodOf(presentation::BrandLogoMood::lookDown);
  motionName_ = name;
  // Two names can stand for the same motion. The name is then stored and announced, but the motion
  // keeps its start instead of beginning again.
  const bool differs = !(next == motion_);
  motion_ = next;
  if (differs) restart();
  Q_EMIT changed();
}

void BrandLockupMotionState::setReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  // The start is kept, so when reduce motion is turned off again the elapsed time still counts
  // from the original start.
  reduceMotion_ = on;
  Q_EMIT changed();
}

bool BrandLockupMotionState::animates() const {
  // A motion with a still pose needs no clock; reduce motion can be what makes it still.
  return !presentation::brandLockupStillPose(motion_, reduceMotion_).has_value();
}

void BrandLockupMotionState::restart() {
  // A launch intro that plays holds the lockup's motion back until its hand-over.
  start_ = std::max(monotonicSeconds(), lockupStartNotBefore().value_or(0.0));
  // The schedule is renewed together with the start, since poses are computed from both. With now
  // at 100 and a hand-over at 101.5, the start is 101.5 and the elapsed time is negative until
  // then, -1.5 at first.
  schedule_ = presentation::BrandIdleSchedule();
  given_.reset();
}

QVariantMap BrandLockupMotionState::pose() {
  // What the lockup shows from here on, so that a tick only redraws a pose that moved.
  given_.reset();
  changedPose();
  // given_ is always set here: it was emptied above, and an empty value never equals the pose that
  // changedPose computes.
  return toVariant(*given_);
}

QVariant BrandLockupMotionState::changedPose() {
  auto next = presentation::brandLockupStillPose(motion_, reduceMotion_);
  // Only a motion without a still pose reads the clock.
  if (!next) next = presentation::brandLockupPose(motion_, monotonicSeconds() - start_, schedule_);
  // An unchanged pose returns an invalid QVariant and leaves given_ as it was.
  if (given_ == next) return {};
  given_ = next;
  return toVariant(*next);
}

QVariantMap BrandLockupMotionState::poseAfter(double seconds) {
  // A still pose ignores the seconds. given_ is not touched on either path, so asking for a pose
  // here does not affect what changedPose reports next.
  if (auto still = presentation::brandLockupStillPose(motion_, reduceMotion_)) return toVariant(*still);
  return toVariant(presentation::brandLockupPose(motion_, seconds, schedule_));
}

}  // namespace ui
