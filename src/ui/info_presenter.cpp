/*
 * Gives QML string-based access to a core presenter that holds the open topic. The core calls back
 * to install or remove the Escape filter and to report changes, which become a motion time and a
 * signal. Key events reach the filter first, and it hands Escape back to the presenter, which may
 * close the card. Topics that do not parse are ignored or give empty results. Icons register on
 * their own path, and a lookup picks among them.
 */
#include "ui/info_presenter.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <algorithm>


namespace ui {

namespace {

std::optional<presentation::InfoTopic> topicOf(const QString& raw) {
  return presentation::infoTopicFrom(raw.toStdString());
}

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

EscapeMonitor::EscapeMonitor(InfoPresenter* presenter) : presenter_(presenter) {}

bool EscapeMonitor::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
  // The key alone decides: Escape with modifiers held counts the same.
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || !presenter_ || presenter_->open().isEmpty())
    return QObject::eventFilter(watched, event);
  // The shortcut pass is taken too, so no Escape shortcut of any window
  // fires; the key press that follows closes the card.
  if (type == QEvent::ShortcutOverride) return true;
  // This can close the card and so remove this very filter while it is still running, which is why
  // its deletion may be deferred.
  return presenter_->escapePressed();
}

// Both callbacks capture `this` and use `monitor_`, which is constructed after `core_`; they must
// not run before construction is done.
InfoPresenter::InfoPresenter(QObject* parent)
    : QObject(parent),
      core_({[this]() -> std::optional<presentation::InfoPresenter::MonitorHandle> {
               auto* app = QCoreApplication::instance();
               if (!app) return std::nullopt;
               monitor_ = std::make_unique<EscapeMonitor>(this);
               app->installEventFilter(monitor_.get());
               return 1;
             },
             [this](presentation::InfoPresenter::MonitorHandle) {
               // `filtering_` is true just while `escapePressed` runs. A card closed by Escape
               // leaves the filter to the event loop to delete, while one closed through `close()`
               // deletes it at once.
               if (auto* app = QCoreApplication::instance(); app && monitor_) app->removeEventFilter(monitor_.get());
               // Removal can run inside the monitor's own call; it goes once that returns.
               if (monitor_ && filtering_) monitor_.release()->deleteLater();
               else monitor_.reset();
             }}) {
  core_.onChange = [this](presentation::InfoPresenter::Change change) {
    // Set before the signal, so that handlers read the duration belonging to this change.
    motion_ = change == presentation::InfoPresenter::Change::shown ? 180 : 120;
    Q_EMIT changed();
  };
}

// The change callback is cleared first, so closing emits no signal from an object being destroyed.
// The close has to happen here: `monitor_` is destroyed before `core_`, and the removal callback
// still needs it.
InfoPresenter::~InfoPresenter() {
  // The monitor goes while its owner is still whole.
  core_.onChange = nullptr;
  core_.close();
}

QString InfoPresenter::open() const {
  const auto topic = core_.open();
  return topic ? text(presentation::rawValue(*topic)) : QString();
}

void InfoPresenter::toggle(const QString& topic) {
  if (auto t = topicOf(topic)) core_.toggle(*t);
}

void InfoPresenter::show(const QString& topic) {
  if (auto t = topicOf(topic)) core_.show(*t);
}

void InfoPresenter::close() { core_.close(); }

QString InfoPresenter::title(const QString& topic) const {
  const auto t = topicOf(topic);
  return t ? text(presentation::infoTitle(*t)) : QString();
}

QString InfoPresenter::body(const QString& topic) const {
  const auto t = topicOf(topic);
  return t ? text(presentation::infoBody(*t)) : QString();
}

QString InfoPresenter::buttonLabel(const QString& topic) const {
  const auto t = topicOf(topic);
  return t ? QString::fromStdString(presentation::infoButtonLabel(*t)) : QString();
}

void InfoPresenter::registerAnchor(const QString& topic, QQuickItem* icon) {
  const auto t = topicOf(topic);
  if (!t || !icon) return;
  auto& list = anchors_[*t];
  // Drops icons that were deleted and any earlier entry for this one, so registering again moves
  // the icon to the newest place without a duplicate.
  std::erase_if(list, [icon](const QPointer<QQuickItem>& item) { return !item || item == icon; });
  list.emplace_back(icon);
  ++anchorsVersion_;
  Q_EMIT anchorsChanged();
}

void InfoPresenter::unregisterAnchor(const QString& topic, QQuickItem* icon) {
  const auto t = topicOf(topic);
  if (!t) return;
  auto& list = anchors_[*t];
  // A null icon matches no live entry, so the call then just clears out deleted ones. The version
  // rises even when nothing was removed.
  std::erase_if(list, [icon](const QPointer<QQuickItem>& item) { return !item || item == icon; });
  ++anchorsVersion_;
  Q_EMIT anchorsChanged();
}

QQuickItem* InfoPresenter::anchorFor(const QString& topic) const {
  const auto t = topicOf(topic);
  if (!t) return nullptr;
  const auto found = anchors_.find(*t);
  if (found == anchors_.end()) return nullptr;
  // Searched from the newest back. If A and then B registered and B is hidden, A is returned; an
  // item under a hidden parent counts as hidden too.
  for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
    if (*it && (*it)->isVisible()) return it->data();
  return nullptr;
}

QVariantMap InfoPresenter::placement(const QRectF& anchor, double width, double height, double cardHeight) const {
  // The anchor goes in as four edges, not as a corner and a size.
  const auto p = presentation::placeInfoCard({anchor.left(), anchor.top(), anchor.right(), anchor.bottom()}, width, height,
                                             cardHeight);
  return {{QStringLiteral("x"), p.x},           {QStringLiteral("y"), p.y},
          {QStringLiteral("caretX"), p.caretX}, {QStringLiteral("caretOnTop"), p.caretOnTop},
          {QStringLiteral("originX"), p.scaleOriginX}, {QStringLiteral("originY"), p.scaleOriginY}};
}

}  // namespace ui
