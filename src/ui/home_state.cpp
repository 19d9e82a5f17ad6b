/*
 * Turns the latest snapshot into the strings, maps and lists that QML binds to, and passes the
 * pages' actions on to the adapter or a callback. A new snapshot is compared first as a whole and
 * then by the values presented() collects, and changed() goes out only if those differ. A usage
 * change goes through announce() instead, which emits without comparing. The getters work from
 * snapshot_ on each read, except usage(), which reads the cached usageRow_, so that row has to be
 * refreshed before anyone is told to read again.
 */
#include "ui/home_state.hpp"

#include <chrono>

namespace ui {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QVariantMap statusMap(const presentation::StatusLine& line) {
  return {{QStringLiteral("label"), q(line.label)}, {QStringLiteral("tone"), q(presentation::toneName(line.tone))}};
}

// A missing status becomes an empty map, so the property keeps its type but has no label or tone
// to read.
QVariantMap optionalStatus(const std::optional<presentation::StatusLine>& line) {
  return line ? statusMap(*line) : QVariantMap{};
}

QVariantList rowsList(const std::vector<presentation::PermissionRow>& rows) {
  QVariantList list;
  for (const auto& row : rows) {
    using B = presentation::PermissionStatus::Button;
    list.append(QVariantMap{{QStringLiteral("title"), q(row.title)},
                            {QStringLiteral("icon"), q(row.icon)},
                            {QStringLiteral("subtitle"), row.subtitle ? q(*row.subtitle) : QString()},
                            {QStringLiteral("status"), statusMap(row.status.status)},
                            {QStringLiteral("button"), q(row.status.buttonTitle)},
                            {QStringLiteral("relaunches"), row.status.button == B::quitAndReopen},
                            {QStringLiteral("screenRecording"), row.screenRecording}});
  }
  return list;
}

}  // namespace

// The zone shifts the moment before the locale formats it: 13:05 UTC is written as 15:05, in the
// locale's own style, for a zone two hours ahead.
QString shortTimeText(platform::WallClock::time_point moment, const QLocale& locale, const QTimeZone& zone) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, zone);
  return locale.toString(at.time(), QLocale::ShortFormat);
}

// Starts from a default snapshot instead of null, and setSnapshot() turns null away, so the
// getters can dereference snapshot_ without a check.
HomeState::HomeState(QLocale locale, QTimeZone zone, QObject* parent)
    : QObject(parent),
      snapshot_(std::make_shared<const app::MacSnapshot>()),
      locale_(std::move(locale)),
      zone_(std::move(zone)) {}

void HomeState::setSnapshot(std::shared_ptr<const app::MacSnapshot> snapshot) {
  if (!snapshot) return;
  // The adapter publishes for changes the pages do not show; an equal
  // snapshot would still make every binding of the pages re-read and the
  // window draw again.
  const bool same = snapshot_ && *snapshot_ == *snapshot;
  // The new pointer is taken even when the contents are equal, so a reference from snapshot()
  // should not be held across this call: the old object may be freed here.
  snapshot_ = std::move(snapshot);
  if (same) return;
  // Has to come before presented(), which reads the cached row through usage(); the other way
  // round, a change of taskRunning would be compared using the old card.
  usageRow_ = presentation::homeUsageRow(snapshot_->taskRunning, usageSource_);
  // Many changes show as the same words (a phone seen again within the
  // minute its row gives, a peer the pages do not list): then nothing is
  // read again either.
  auto next = presented();
  if (next == shown_) return;
  shown_ = std::move(next);
  Q_EMIT changed();
}

// setSnapshot() decides from this list alone whether to emit changed(), so a property missing here
// would stay stale on screen when nothing else changed with it.
QVariantList HomeState::presented() const {
  return {macName(),        macStatus(),        usage(),          connection(),       showsChecklist(),
          checklistCount(), checklistRows(),    permissionRows(), phones(),           showsAnywhere(),
          anywherePill(),   anywhereOn(),       anywhereBusy(),   anywhereSubtitle(), awayPhones()};
}

// shown_ is stored before the signal, so the next snapshot is compared with what the pages read
// because of it.
void HomeState::announce() {
  shown_ = presented();
  Q_EMIT changed();
}

// The pointer is kept without ownership and used again by later snapshots, so the source must stay
// alive until another one, or null, is set here.
void HomeState::setUsageSource(const presentation::HomeUsageSource* source) {
  usageSource_ = source;
  usageChanged();
}

void HomeState::usageChanged() {
  usageRow_ = presentation::homeUsageRow(snapshot_->taskRunning, usageSource_);
  announce();
}

QString HomeState::macName() const { return QString::fromStdString(snapshot_->macName); }

QVariantMap HomeState::macStatus() const { return statusMap(presentation::thisMacStatus(*snapshot_)); }

QVariantMap HomeState::usage() const {
  if (!usageRow_) return {};
  const auto& row = *usageRow_;
  return {{QStringLiteral("usedUp"), row.kind == presentation::HomeUsageRow::Kind::usedUp},
          {QStringLiteral("remaining"), presentation::usageRingFraction(row.remainingFraction)},
          {QStringLiteral("title"), q(row.title)},
          {QStringLiteral("detail"), row.detail ? q(*row.detail) : QString()},
          {QStringLiteral("upgradeTitle"), q(row.upgradeTitle)}};
}

QVariantMap HomeState::connection() const {
  if (!snapshot_->connection) return {};
  const auto text = presentation::connectionCardText(*snapshot_->connection);
  return {{QStringLiteral("connected"), snapshot_->connection->connected},
          {QStringLiteral("connectingTitle"), q(text.connectingTitle)},
          {QStringLiteral("connectedTitle"), q(text.connectedTitle)},
          {QStringLiteral("accessibility"), q(text.accessibility)}};
}

bool HomeState::showsChecklist() const { return presentation::showsChecklist(*snapshot_); }
QString HomeState::checklistCount() const { return q(presentation::checklistCount(*snapshot_)); }
QVariantList HomeState::checklistRows() const { return rowsList(presentation::checklistPermissionRows(*snapshot_)); }
QVariantList HomeState::permissionRows() const { return rowsList(presentation::permissionSectionRows(*snapshot_)); }

QVariantMap HomeState::phoneRowClick(bool menuOpen, bool rightButton, bool leadsToPhones, bool forgets) const {
  const auto next = presentation::phoneRowClick(menuOpen, rightButton, leadsToPhones, forgets);
  return {{QStringLiteral("menuOpen"), next.menuOpen}, {QStringLiteral("opensPhonesPage"), next.opensPhonesPage}};
}

// The id leaves as text because QML hands it back to forget(), which parses it and looks the phone
// up again.
QVariantList HomeState::phones() const {
  const auto rows = presentation::phoneRows(
      *snapshot_, [this](auto moment) { return shortTimeText(moment, locale_, zone_).toStdString(); });
  QVariantList list;
  for (const auto& row : rows)
    list.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(row.id.uuidString())},
                            {QStringLiteral("name"), q(row.name)},
                            {QStringLiteral("pill"), optionalStatus(row.pill)},
                            {QStringLiteral("subtitle"), row.subtitle ? q(*row.subtitle) : QString()},
                            {QStringLiteral("forgetLabel"), q(row.forgetLabel)},
                            {QStringLiteral("forgetMenuTitle"), q(row.forgetMenuTitle)},
                            {QStringLiteral("tooltip"), q(presentation::forgetTooltip)}});
  return list;
}

bool HomeState::showsAnywhere() const { return presentation::showsAnywhereSection(*snapshot_); }
QVariantMap HomeState::anywherePill() const { return optionalStatus(presentation::anywherePill(*snapshot_)); }
bool HomeState::anywhereOn() const { return presentation::anywhereSwitchOn(snapshot_->anywhere); }

QString HomeState::anywhereSubtitle() const {
  auto subtitle = presentation::anywhereMainSubtitle(*snapshot_);
  return subtitle ? q(*subtitle) : QString();
}

QVariantList HomeState::awayPhones() const {
  QVariantList list;
  for (const auto& phone : presentation::awayPhones(*snapshot_)) list.append(QVariantMap{{QStringLiteral("name"), q(phone.name)}});
  return list;
}

// The result says whether adapter may be dereferenced, so callers touch it only after true.
// onAction hears the name even with no adapter set.
bool HomeState::act(const QString& name) {
  if (onAction) onAction(name);
  return adapter != nullptr;
}

void HomeState::startLocalPairing() {
  if (act(QStringLiteral("startLocalPairing"))) adapter->startLocalPairing();
}

// An id that does not parse, or that matches no paired phone, ends here without onAction being
// told. The name passed on comes from the current snapshot, not from the row that was clicked.
void HomeState::forget(const QString& id) {
  const auto uuid = protocol::Uuid::parse(id.toStdString());
  if (!uuid) return;
  for (const auto& phone : snapshot_->paired)
    if (phone.id == *uuid) {
      if (act(QStringLiteral("forget"))) adapter->askForgetPhone(phone.id, phone.name);
      return;
    }
}

void HomeState::requestPermission(bool screenRecording) {
  if (!act(screenRecording ? QStringLiteral("requestScreenRecording") : QStringLiteral("requestAccessibility"))) return;
  if (screenRecording) adapter->requestScreenRecording();
  else adapter->requestAccessibility();
}

// Goes through its own callback instead of act(), so it works with no adapter set; upgrade() does
// the same.
void HomeState::relaunch() {
  if (onAction) onAction(QStringLiteral("relaunch"));
  if (onRelaunch) onRelaunch();
}

void HomeState::setAnywhere(bool on) {
  if (act(on ? QStringLiteral("setAnywhere:on") : QStringLiteral("setAnywhere:off"))) adapter->setAnywhere(on);
}

void HomeState::upgrade() {
  if (onAction) onAction(QStringLiteral("upgrade"));
  if (onUpgrade) onUpgrade();
}

// checklist_ remembers what it was last told, and the default is applied only when its update()
// returns true, not on every call.
void HomeState::checklistShown(bool shown) {
  if (!checklist_.update(shown)) return;
  if (act(QStringLiteral("applyLaunchAtLoginDefault"))) adapter->applyLaunchAtLoginDefault();
}

// Tells the same checklist_ that checklistShown() uses that the list is hidden, and ignores the
// answer, since leaving applies no default. The name reported to onAction differs from the
// adapter's method, so a listener has to match clearJustPaired.
void HomeState::homeLeft() {
  checklist_.update(false);
  if (act(QStringLiteral("clearJustPaired"))) adapter->dismissJustPaired();
}

}  // namespace ui
