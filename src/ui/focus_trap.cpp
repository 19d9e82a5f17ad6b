/*
 * Watches the application's key presses while the trap is active and turns Tab and Shift+Tab into
 * focus moves among the scope's descendants. setScope and setActive both end in arm(), so they may
 * be called in either order and the focus is taken once both are set. filtering_ records whether
 * the filter is installed, which keeps installing and removing paired up to the destructor.
 */
#include "ui/focus_trap.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace ui {

MacFocusTrap::MacFocusTrap(QObject* parent) : QObject(parent) {}

MacFocusTrap::~MacFocusTrap() {
  if (filtering_)
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void MacFocusTrap::setScope(QQuickItem* scope) {
  if (scope_ == scope) return;
  scope_ = scope;
  Q_EMIT scopeChanged();
  arm();
}

void MacFocusTrap::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  Q_EMIT activeChanged();
  // Installed only while the layer shows: no event is looked at otherwise.
  if (auto* app = QCoreApplication::instance(); app && active_ != filtering_) {
    if (active_) app->installEventFilter(this);
    else app->removeEventFilter(this);
    filtering_ = active_;
  }
  arm();
}

void MacFocusTrap::arm() {
  if (active_ && scope_) scope_->forceActiveFocus();
}

bool MacFocusTrap::inside(const QQuickItem* item) const {
  // Starts at the item itself, so the scope counts as inside; a null item gives false.
  for (const QQuickItem* at = item; at; at = at->parentItem())
    if (at == scope_) return true;
  return false;
}

bool MacFocusTrap::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !active_ || !scope_ || watched != scope_->window()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  const bool backward =
      key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
  if (!backward && key->key() != Qt::Key_Tab) return false;
  QQuickItem* from = scope_->window()->activeFocusItem();
  // The focus in a layer above this one: that layer keeps the keys.
  if (from && from != scope_->window()->contentItem() && !inside(from)) return false;
  if (!from) from = scope_;
  // Steps over items outside the layer: with controls A and B inside and the focus on B, Tab
  // passes the window's other controls and lands on A.
  for (QQuickItem* next = from; (next = next->nextItemInFocusChain(!backward)) && next != from;) {
    if (next != scope_ && inside(next)) {
      next->forceActiveFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      break;
    }
  }
  // Taken even when no other control was found, so the key can't move the focus out.
  return true;
}

}  // namespace ui
