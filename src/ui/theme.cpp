/*
 * Adapts the presentation library's tokens and rules to types QML can use: names become enum
 * values, colours and fonts become Qt ones, and results with several parts become maps. The font
 * methods share the families that fontFamilies finds on its first call, and the button methods
 * share the two name lookups. Each Theme copies the process-wide reduce motion flag when
 * constructed and from then on follows its own, which the motion methods pass on or apply.
 */
#include "ui/theme.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/bundle_settings.hpp"
#include "platform/clock.hpp"
#include "ui/time_source.hpp"
#include "presentation/pairing_overlay.hpp"
#include "presentation/window_model.hpp"

namespace ui {

namespace {

std::atomic<bool> processReduceMotion{false};

// The bundle may ship the brand family as one file or a file per face.
kit::FontFamilies registerBrandFont() {
  kit::FontFamilies families;
  const auto resources = platform::BundleSettings::mainBundleFolder() / "Contents" / "Resources";
  std::error_code error;
  // With the error code passed in, a folder that is missing or cannot be opened gives an empty
  // loop instead of an exception, and the families keep their defaults.
  for (const auto& entry : std::filesystem::directory_iterator(resources, error)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("GoogleSansFlex") || entry.path().extension() != ".ttf") continue;
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(entry.path().string()));
    // addApplicationFont answers -1 for a file it cannot load, and such a file is passed over.
    const auto found = id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
    // With a file per face, every match registers its face but overwrites the name, so the family
    // of the last file visited stays.
    if (!found.isEmpty()) families.brand = found.front().toStdString();
  }
  return families;
}

}  // namespace

const kit::FontFamilies& fontFamilies() {
  static std::once_flag once;
  static kit::FontFamilies families;
  // Registration waits for the first caller, and callers arriving meanwhile block until it is
  // done. QFontDatabase needs the application object, so the first call must come after that
  // exists.
  std::call_once(once, [] { families = registerBrandFont(); });
  return families;
}

// Maps a numeric weight to the nearest named one, with the borders halfway between the hundreds:
// 449 is still regular, 450 is medium. Values below 150 all become ultraLight, and those from 850
// up become black.
kit::Weight kitWeight(int w) {
  using kit::Weight;
  if (w < 150) return Weight::ultraLight;
  if (w < 250) return Weight::thin;
  if (w < 350) return Weight::light;
  if (w < 450) return Weight::regular;
  if (w < 550) return Weight::medium;
  if (w < 650) return Weight::semibold;
  if (w < 750) return Weight::bold;
  if (w < 850) return Weight::heavy;
  return Weight::black;
}

// The size is rounded to whole pixels and kept at 1 or more, because setPixelSize does not accept
// zero or less: 12.6 becomes 13, and 0.3 becomes 1.
QFont toQFont(const kit::FontSpec& chosen) {
  QFont font(QString::fromStdString(chosen.family));
  // Points on the other platform are logical pixels here.
  font.setPixelSize(std::max(1, int(std::lround(chosen.pixelSize))));
  font.setWeight(QFont::Weight(kit::numericWeight(chosen.weight)));
  return font;
}

QColor toQColor(const kit::Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// Reaches only themes constructed later; one that already exists changes through setReduceMotion.
void Theme::setProcessReduceMotion(bool reduce) { processReduceMotion = reduce; }

Theme::Theme(QObject* parent) : QObject(parent), reduceMotion_(processReduceMotion) {}

void Theme::setReduceMotion(bool reduce) {
  // Setting the same value again emits nothing, so QML bindings on the property are not evaluated
  // for no change.
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  Q_EMIT reduceMotionChanged();
}

QVariantMap Theme::color() const {
  QVariantMap map;
  for (const auto& token : kit::allColorTokens())
    map.insert(QString::fromUtf8(token.name.data(), qsizetype(token.name.size())), toQColor(*token.color));
  return map;
}

QVariantList Theme::spectrumStops() const {
  QVariantList list;
  for (const auto& stop : kit::mac::spectrumStops())
    list.append(QVariantMap{{"color", toQColor(stop.color)}, {"location", stop.location}});
  return list;
}

QVariantList Theme::blueGradient() const {
  QVariantList list;
  for (const auto& c : kit::mac::blueGradient()) list.append(toQColor(c));
  return list;
}

QString Theme::brandFamily() const { return QString::fromStdString(fontFamilies().brand); }
QString Theme::systemFamily() const { return QString::fromStdString(fontFamilies().system); }

int Theme::brandFace(int qtWeight) const { return kit::brandFace(kitWeight(qtWeight)); }

QFont Theme::brandFont(int face, double size) const { return toQFont(kit::brandFont(face, size, fontFamilies())); }

QFont Theme::kitFont(double size, int qtWeight) const {
  return toQFont(kit::kitFont(size, kitWeight(qtWeight), fontFamilies()));
}

namespace {

// The match is exact and case-sensitive. An unknown name gives nullopt, which leaves the fallback
// to the caller; buttonMetrics uses large.
std::optional<kit::ButtonSize> buttonSize(const QString& name) {
  static const std::pair<const char*, kit::ButtonSize> sizes[] = {
      {"large", kit::ButtonSize::large}, {"sheet", kit::ButtonSize::sheet}, {"row", kit::ButtonSize::row},
      {"dialog", kit::ButtonSize::dialog}, {"small", kit::ButtonSize::small}, {"card", kit::ButtonSize::card},
      {"mini", kit::ButtonSize::mini}};
  for (const auto& [text, size] : sizes)
    if (name == QLatin1String(text)) return size;
  return std::nullopt;
}

// Works like buttonSize; the callers below all fall back to primary for an unknown name.
std::optional<kit::ButtonStyle> buttonStyle(const QString& name) {
  static const std::pair<const char*, kit::ButtonStyle> styles[] = {
      {"primary", kit::ButtonStyle::primary}, {"secondary", kit::ButtonStyle::secondary},
      {"destructive", kit::ButtonStyle::destructive}, {"solidBlue", kit::ButtonStyle::solidBlue},
      {"plain", kit::ButtonStyle::plain}};
  for (const auto& [text, style] : styles)
    if (name == QLatin1String(text)) return style;
  return std::nullopt;
}

}  // namespace

QVariantMap Theme::buttonMetrics(const QString& size) const {
  const auto m = kit::buttonMetrics(buttonSize(size).value_or(kit::ButtonSize::large));
  return {{"height", m.height}, {"inset", m.inset}, {"fontSize", m.fontSize}};
}

QVariantMap Theme::buttonLook(const QString& style, const QVariant& textColor) const {
  std::optional<kit::Color> text;
  // QML may pass undefined or null for no colour of its own. In that case, or when the value does
  // not convert to a valid colour, text stays empty and the kit gets no override.
  if (textColor.isValid() && !textColor.isNull()) {
    const auto c = textColor.value<QColor>();
    if (c.isValid()) text = kit::Color{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
  }
  const auto look = kit::buttonLook(buttonStyle(style).value_or(kit::ButtonStyle::primary), text);
  return {{"fill", look.fill ? QVariant(toQColor(*look.fill)) : QVariant()},
          {"text", toQColor(look.text)},
          {"primaryPress", look.primaryPress}};
}

QString Theme::dialogKey(const QString& style, const QString& role) const {
  const auto asked = role == QLatin1String("default")  ? kit::DialogRole::confirms
                     : role == QLatin1String("cancel") ? kit::DialogRole::cancels
                                                        : kit::DialogRole::none;
  // A role other than "default" or "cancel" is passed as none; the style still takes part in the
  // decision.
  switch (kit::dialogKey(buttonStyle(style).value_or(kit::ButtonStyle::primary), asked)) {
    case kit::DialogKey::defaultAction:
      return QStringLiteral("default");
    case kit::DialogKey::cancelAction:
      return QStringLiteral("cancel");
    case kit::DialogKey::none:
      break;
  }
  return {};
}

bool Theme::focusedAnswersReturn(const QString& style) const {
  return kit::focusedAnswersReturn(buttonStyle(style).value_or(kit::ButtonStyle::primary));
}

QVariantMap Theme::focusRing() const {
  const auto& ring = kit::focusRing();
  return {{"color", toQColor(ring.color)}, {"width", ring.width}, {"outset", ring.outset}};
}

QVariantMap Theme::scaffoldInsets(double pageWidth, bool fullScreen) const {
  const auto insets = kit::scaffoldInsets(pageWidth, fullScreen);
  const auto column = kit::scaffoldColumn(pageWidth, fullScreen);
  return {{"top", insets.top}, {"side", insets.side}, {"bottom", insets.bottom},
          {"columnX", column.x}, {"columnWidth", column.width}};
}

QVariantMap Theme::gradientEllipse(double t, double width, double height) const {
  // The time first becomes an animation frame, under this theme's reduce motion setting, and only
  // then an ellipse in the card's own width and height.
  const auto e = kit::gradientCardEllipse(kit::gradientCardFrame(t, reduceMotion_), width, height);
  return {{"centerX", e.centerX}, {"centerY", e.centerY}, {"radiusX", e.radiusX}, {"radiusY", e.radiusY}};
}

double Theme::shakeOffset(double elapsed) const {
  // The animation runs under reduce motion too, but moves nothing.
  return reduceMotion_ ? 0 : kit::wrongCodeShakeOffset().value(elapsed);
}

double Theme::heroSize(double minimumSize, double offeredWidth) const {
  // The kit chooses the size and calls back for the width of each one it tries. The callback
  // measures both hero lines in the real font and answers the wider, so the choice has to suit
  // both.
  const auto chosen = kit::heroChosenSize(minimumSize, offeredWidth, [this](double size) {
    QFont font = brandFont(0, size);
    // The spacing tightens in proportion to the size: at 40 it is -1 pixel per letter. It counts
    // in the measured width, so text drawn without it would come out wider than measured.
    font.setLetterSpacing(QFont::AbsoluteSpacing, size * -0.025);
    const QFontMetricsF metrics(font);
    return std::max(metrics.horizontalAdvance(QString::fromUtf8(kit::heroFirstLine.data(), qsizetype(kit::heroFirstLine.size()))),
                    metrics.horizontalAdvance(QString::fromUtf8(kit::heroSecondLine.data(), qsizetype(kit::heroSecondLine.size()))));
  });
  // 0 tells QML that no size was chosen.
  return chosen.value_or(0);
}

QVariantList Theme::heroCandidates(double minimumSize) const {
  QVariantList list;
  for (double s : kit::heroCandidateSizes(minimumSize)) list.append(s);
  return list;
}

QString Theme::iconSource(const QString& name, const QColor& tint) const {
  // HexArgb names start with "#", which mid(1) drops because it would begin a URL's fragment.
  // Opaque red becomes "ffff0000".
  return QStringLiteral("image://kiticon/%1/%2").arg(name, tint.name(QColor::HexArgb).mid(1));
}

double Theme::symbolPointSize(const QString& name, double size) const {
  return kit::symbolPointSize(name.toStdString(), size);
}

int Theme::pairedMomentMs() const { return static_cast<int>(presentation::pairedMomentLasts.count()); }

double Theme::referenceTime() const { return TimeSource::shared().referenceSeconds(); }

double Theme::launchCoverOpacity(double elapsed, double readyAt) const {
  // QML passes a plain number, so a negative one stands in for nullopt; 0 is a real time and
  // counts as ready from the start.
  return presentation::launchCoverOpacity(elapsed, readyAt < 0 ? std::nullopt : std::optional<double>(readyAt),
                                          reduceMotion_);
}

double Theme::easeInOut(double x) const { return presentation::MotionEase::easeInOut().progress(x); }

}  // namespace ui
