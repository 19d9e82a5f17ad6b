/*
 * Turns a tone's name into the map of drawing values that QML reads, by finding the matching
 * StatusTone and asking the presentation library for its indicator.
 */
#include "ui/status_kit.hpp"

#include "presentation/home_pages.hpp"

namespace ui {

QVariantMap StatusKit::indicator(const QString& tone) const {
  using presentation::StatusTone;
  // A name that matches no tone keeps this value, so an unknown or empty string gives the neutral
  // indicator.
  StatusTone value = StatusTone::neutral;
  for (auto t : {StatusTone::success, StatusTone::error, StatusTone::neutral, StatusTone::progress,
                 StatusTone::unavailable, StatusTone::connecting, StatusTone::reaching, StatusTone::warning})
    if (tone.toStdString() == presentation::toneName(t)) value = t;
  const auto i = presentation::statusIndicator(value);
  using K = presentation::StatusIndicator::Kind;
  // The length is passed along because a string_view need not end in a null character.
  auto q = [](std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
  return {{QStringLiteral("kind"), i.kind == K::image  ? QStringLiteral("image")
                                   : i.kind == K::icon ? QStringLiteral("icon")
                                                       : QStringLiteral("lane")},
          {QStringLiteral("name"), q(i.name)},
          {QStringLiteral("colorToken"), q(i.colorToken)},
          {QStringLiteral("width"), i.width},
          {QStringLiteral("height"), i.height},
          {QStringLiteral("iconSize"), i.iconSize},
          {QStringLiteral("direction"), i.direction == presentation::LaneDirection::reach ? QStringLiteral("reach")
                                                                                          : QStringLiteral("toMac")},
          {QStringLiteral("success"), value == StatusTone::success}};
}

}  // namespace ui
