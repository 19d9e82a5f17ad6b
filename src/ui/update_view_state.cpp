/*
 * Turns the updater's state into plain maps and strings that QML can bind to. setState replaces
 * the held state and emits one signal; the property getters then build their values afresh from
 * it, so no result is kept between readings. A missing optional text becomes an empty string on
 * the way. Answers travel back through act, which hands them by name to callbacks the host sets.
 */
#include "ui/update_view_state.hpp"

#include <QStringList>
#include <QTimeZone>

#include "updates/update_views.hpp"

namespace ui {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
QStringList list(const std::vector<std::string>& lines) {
  QStringList out;
  for (const auto& line : lines) out << q(line);
  return out;
}
}  // namespace

UpdateViewState::UpdateViewState(const platform::Clock& clock, presentation::FormatLocale locale, QObject* parent)
    : QObject(parent), clock_(clock), locale_(std::move(locale)) {}

void UpdateViewState::setState(const updates::MacUpdateState& state) {
  state_ = state;
  // One signal serves all the properties, so bindings to the card, group, sheet and relaunch
  // values are read again even when only one of them differs.
  Q_EMIT changed();
}

QVariantMap UpdateViewState::card() const {
  const auto c = updates::sidebarCard(state_);
  // A bar without a known fraction is the moving one: bar true and no fraction gives moving true
  // and fraction 0, while a fraction of 0.4 gives moving false and 0.4. The 0 alone can't tell
  // unknown from just begun.
  QVariantMap m{{"drawn", c.drawn},
                {"icon", q(c.icon)},
                {"failure", c.failureTone},
                {"title", q(c.title)},
                {"subtitle", q(c.subtitle)},
                {"button", q(c.buttonTitle.value_or(""))},
                {"action", q(c.action)},
                {"bar", c.bar},
                {"moving", c.bar && !c.fraction},
                {"fraction", c.fraction.value_or(0)}};
  return m;
}

QVariantMap UpdateViewState::group() const {
  using G = updates::SoftwareUpdateGroupContent;
  // The group's text is as of this reading; passing time alone emits no change.
  const auto now = clock_.wallNow();
  const auto zone = locale_.timeZone.empty() ? QTimeZone::systemTimeZoneId().toStdString() : locale_.timeZone;
  const auto locale = locale_.identifier.empty() ? QLocale().name().toStdString() : locale_.identifier;
  const auto g = updates::softwareUpdateGroup(state_, now, zone, locale);
  const char* status = g.status == G::Status::line ? "line" : g.status == G::Status::statusView ? "statusView" : "none";
  const char* button = g.button == G::Button::download    ? "download"
                       : g.button == G::Button::updateNow ? "updateNow"
                       : g.button == G::Button::check     ? "check"
                                                          : "none";
  return {{"versionLine", q(g.versionLine)},
          {"status", QString::fromLatin1(status)},
          {"statusText", q(g.statusText)},
          {"spinning", g.spinning},
          {"tone", QString::fromLatin1(g.tone == G::Tone::success ? "success" : "error")},
          {"button", QString::fromLatin1(button)},
          {"action", q(updates::groupButtonAction(g).value_or(""))},
          {"buttonTitle", q(g.buttonTitle)},
          {"buttonPrimary", g.buttonPrimary},
          {"buttonEnabled", g.buttonEnabled},
          {"automaticChecks", g.automaticChecks},
          {"lastChecked", q(g.lastCheckedLine.value_or(""))},
          {"sha256", q(g.sha256Line.value_or(""))}};
}

QString UpdateViewState::sheetKind() const {
  if (!state_.sheet) return {};
  return state_.sheet->kind == updates::MacUpdateState::Sheet::Kind::available ? QStringLiteral("available")
                                                                               : QStringLiteral("downloading");
}

QVariantMap UpdateViewState::sheet() const {
  if (!state_.sheet) return {};
  const auto& s = *state_.sheet;
  // The kind picks the inputs: the offer is built with the state's own version and build, the
  // download with the sheet's received and expected amounts.
  const auto c = s.kind == updates::MacUpdateState::Sheet::Kind::available
                     ? updates::availableSheet(s.update, state_.version, state_.build)
                     : updates::downloadingSheet(s.update, s.received, s.expected);
  return {{"title", q(c.title)},
          {"message", q(c.message)},
          {"notes", list(c.notes)},
          {"fraction", c.fraction},
          {"progressText", q(c.progressText)}};
}

QVariantMap UpdateViewState::relaunch() const {
  const auto version = state_.available ? state_.available->version : std::string();
  const auto c = updates::relaunchDialog(version);
  return {{"title", q(c.title)}, {"message", q(c.message)}};
}

QVariantMap UpdateViewState::barFill(bool moving, double fraction, double barWidth, double seconds,
                                     bool reduceMotion) const {
  // While moving, the fraction is dropped, so the 0 that card gives for an unknown one is not
  // taken as real progress.
  const auto fill = updates::updateBarFill(moving ? std::nullopt : std::optional<double>(fraction), barWidth, seconds,
                                           reduceMotion);
  return {{"x", fill.x}, {"width", fill.width}};
}

void UpdateViewState::act(const QString& action) {
  // The question is the window's, one layer of its stack.
  if (onRelaunchConfirm) {
    // The question is raised or taken down before onAction hears the same name; other names, such
    // as "later", leave it as it is. Either callback may be unset.
    if (action == QLatin1String("relaunch")) onRelaunchConfirm(true);
    else if (action == QLatin1String("wait") || action == QLatin1String("stopAndRelaunch")) onRelaunchConfirm(false);
  }
  if (onAction) onAction(action);
}

}  // namespace ui
