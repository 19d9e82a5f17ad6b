/*
 * Keeps the Review Pairing window's state on the GUI thread and turns it into strings, lists and
 * maps for QML. Facts come in through setFacts and user actions through the invokable methods;
 * each changes facts_ or view_ and then emits changed(), on which bound properties are read again.
 * confirmDialog hands the work to the open and close callbacks, whose answers return through onGui
 * as queued calls. generation_ ties those answers and the copy timer to one showing of the window:
 * showWindow and windowClosed both raise it, so whatever an earlier view started is dropped.
 */
#include "ui/review_pairing_view_state.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "platform/log.hpp"
#include "ui/engine.hpp"

namespace ui {

namespace {

// The ticker runs only between showWindow and windowClosed, so while the window is open the time
// last given to view_ can trail the clock by about 20 s.
constexpr int tickMilliseconds = 20'000;
constexpr int copiedMilliseconds = 2'000;

QString text(const std::string& value) { return QString::fromStdString(value); }

// A key of its own that changes the modifiers: the only events the monitor
// reads, as a desktop's flags-changed events are.
bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
  }
}

}  // namespace

// view_ takes its first wall time from clock_, which works because the class declares clock_
// before view_. The clock is held by reference and must outlive this object.
ReviewPairingViewState::ReviewPairingViewState(const platform::Clock& clock, presentation::FormatLocale locale,
                                               QObject* parent)
    : QObject(parent), clock_(clock), locale_(std::move(locale)), view_(clock_.wallNow()) {
  optionKey_.onChange = [this] { Q_EMIT changed(); };
  ticker_.setInterval(tickMilliseconds);
  connect(&ticker_, &QTimer::timeout, this, &ReviewPairingViewState::tick);
  // A filter on the application object sees the events of all objects on the GUI thread, so Alt is
  // noticed whichever window has the focus.
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

// window_ is cleared and the connection cut before the delete, because a window hides as it is
// destroyed and would otherwise call windowClosed on an object already being torn down.
ReviewPairingViewState::~ReviewPairingViewState() {
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  optionKey_.onChange = nullptr;
  if (QWindow* window = window_.data()) {
    window_.clear();
    disconnect(window, nullptr, this, nullptr);
    delete window;
  }
}

bool ReviewPairingViewState::eventFilter(QObject* watched, QEvent* event) {
  // Every delivery of a modifier's press or release writes the flag; the
  // event goes on untouched.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The event's own modifiers are those from before the key on X11, and
    // the window system's keyboard state may lag it: the state the server
    // holds now is the one that says whether Alt is down.
    if (isModifierKey(key->key()))
      optionKey_.modifiersChanged(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
  }
  return QObject::eventFilter(watched, event);
}

// Captures generation_ at the moment of wrapping, so the wrapper belongs to the view that is
// current then. The call is queued even when made on the GUI thread, so f runs only after control
// is back in the event loop.
template <typename F>
auto ReviewPairingViewState::onGui(F f) {
  return [self = QPointer<ReviewPairingViewState>(this), generation = generation_, f = std::move(f)](auto... args) {
    auto* target = self.data();
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [self, generation, f, args...] {
          // Compared on delivery, not on posting, because the window may close in between. An
          // answer wrapped at generation 1 is dropped once closing has made it 2, and stays
          // dropped when reopening makes it 3.
          if (self && self->generation_ == generation) f(args...);
        },
        Qt::QueuedConnection);
  };
}

void ReviewPairingViewState::setEngine(QQmlEngine* engine) { engine_ = engine; }

QQuickWindow* ReviewPairingViewState::window() const { return qobject_cast<QQuickWindow*>(window_.data()); }

// Replaces the whole set at once, and must run on the GUI thread because the getters read facts_
// without a lock.
void ReviewPairingViewState::setFacts(ReviewPairingFacts facts) {
  facts_ = std::move(facts);
  Q_EMIT changed();
}

// Worked out afresh at each read and not cached, so screen, closedMessage and openScreen follow
// the same facts.
review::ReviewPairingViewModel::Screen ReviewPairingViewState::current() const {
  return view_.currentScreen(facts_.state, facts_.lastEnd, locale_);
}

bool ReviewPairingViewState::commandShown() const {
  return review::showsReviewPairingCommand(facts_.eligible, optionKey_.held());
}

QString ReviewPairingViewState::screen() const {
  using Kind = review::ReviewPairingViewModel::Screen::Kind;
  switch (current().kind) {
    case Kind::setup: return QStringLiteral("setup");
    case Kind::open: return QStringLiteral("open");
    case Kind::closed: return QStringLiteral("closed");
  }
  // Reached only for a value outside the three kinds. With no default in the switch, a compiler
  // can warn when a kind is added.
  return {};
}

QString ReviewPairingViewState::closedMessage() const { return text(current().message); }

QString ReviewPairingViewState::setupBody() const { return text(view_.setupBody(facts_.accountEmail)); }

QString ReviewPairingViewState::failureText() const { return text(view_.setupFailureText().value_or("")); }

QStringList ReviewPairingViewState::dayChoices() const {
  QStringList list;
  for (const auto& choice : review::dayChoices()) list.append(text(choice));
  return list;
}

QString ReviewPairingViewState::dayRange() const { return text(review::dayRangeText()); }

// With no dialog up, the map holds `shown` alone, so a reader must test it before asking for the
// other keys.
QVariantMap ReviewPairingViewState::dialog() const {
  const auto shown = view_.dialog(facts_.accountEmail, locale_);
  if (!shown) return {{QStringLiteral("shown"), false}};
  return {{QStringLiteral("shown"), true},
          {QStringLiteral("title"), text(shown->title)},
          {QStringLiteral("body"), text(shown->body)},
          {QStringLiteral("confirmTitle"), text(shown->confirmTitle)},
          {QStringLiteral("destructive"), shown->destructive},
          {QStringLiteral("confirmEnabled"), shown->confirmEnabled}};
}

QVariantMap ReviewPairingViewState::openScreen() const {
  const auto screen = current();
  // The state is tested as well as the kind because it is dereferenced just below; on the other
  // screens QML gets an empty map.
  if (screen.kind != review::ReviewPairingViewModel::Screen::Kind::open || !facts_.state) return {};
  const auto open = view_.openScreen(*facts_.state, screen.cooling, facts_.link, facts_.accountEmail, locale_);
  QVariantList details;
  for (const auto& [label, value] : open.details)
    details.append(QVariantMap{{QStringLiteral("label"), text(label)}, {QStringLiteral("value"), text(value)}});
  QVariantList activity;
  for (const auto& [event, time] : open.activity)
    activity.append(QVariantMap{{QStringLiteral("text"), text(event)}, {QStringLiteral("time"), text(time)}});
  return {{QStringLiteral("cooling"), open.cooling},
          {QStringLiteral("title"), text(open.title)},
          {QStringLiteral("instruction"), text(open.instruction)},
          {QStringLiteral("hasLink"), open.link.has_value()},
          {QStringLiteral("link"), text(open.link.value_or(""))},
          {QStringLiteral("qrOpacity"), open.qrOpacity},
          {QStringLiteral("copyLabel"), text(open.copyLabel)},
          {QStringLiteral("details"), details},
          {QStringLiteral("activity"), activity}};
}

// Asks about eligibility alone, not the Alt key that commandShown also takes in, so letting go of
// Alt before the click lands does not stop the window from opening.
void ReviewPairingViewState::chooseCommand() {
  if (!review::opensReviewPairingWindow(facts_.eligible)) return;
  showWindow();
}

void ReviewPairingViewState::showWindow() {
  // A window already open is only brought forward: its days, dialog and running work stay, and no
  // refresh is asked for.
  if (window_) {
    window_->show();
    window_->raise();
    window_->requestActivate();
    return;
  }
  if (!engine_) return;
  // A new window starts a new view.
  ++generation_;
  view_ = review::ReviewPairingViewModel(clock_.wallNow());
  QQmlComponent component(engine_, QUrl(moduleUrl(QStringLiteral("ReviewPairingWindow.qml"))));
  QObject* made = component.createWithInitialProperties({{QStringLiteral("review"), QVariant::fromValue(this)}});
  auto* window = qobject_cast<QQuickWindow*>(made);
  // Null both when the component failed, where made is null too, and when its root is no window,
  // where made still has to be deleted.
  if (!window) {
    static const platform::Logger logger = platform::makeLogger("ui");
    logger.error("The Review Pairing window could not be made: %{public}s",
                 component.errorString().toStdString().c_str());
    delete made;
    return;
  }
  window_ = window;
  QWindow* shown = window;
  // The comparison with window_ lets a late hide of a window already given up pass without ending
  // the view of a newer one.
  connect(window, &QWindow::visibleChanged, this, [this, shown](bool visible) {
    if (!visible && shown == window_.data()) windowClosed();
  });
  // Sent before the window shows, so its first frame is laid out from the new view.
  Q_EMIT changed();
  window->show();
  window->requestActivate();
  ticker_.start();
  // Each time the view comes on screen.
  if (refresh) refresh();
}

// Runs whenever the open window is hidden, by dismiss or by its own frame. Resetting view_
// discards the chosen days, any dialog and any run in progress.
void ReviewPairingViewState::windowClosed() {
  ticker_.stop();
  ++generation_;
  view_ = review::ReviewPairingViewModel(clock_.wallNow());
  if (QWindow* window = window_.data()) {
    // Cleared before changed() goes out, so window() is already null for listeners and a command
    // chosen before the deferred deletion makes a new window.
    window_.clear();
    disconnect(window, nullptr, this, nullptr);
    // Deferred because this runs inside the window's own visibleChanged signal, and deleting the
    // sender there would pull it from under its own call.
    window->deleteLater();
  }
  Q_EMIT changed();
}

void ReviewPairingViewState::chooseDays(int index) {
  // The inverse of dayIndex: index 0 is the minimum and index 2 is the minimum plus 2 days.
  view_.setDays(index + review::ReviewPairingWindow::minimumDays);
  Q_EMIT changed();
}

void ReviewPairingViewState::pressOpenReviewPairing() {
  view_.pressOpenReviewPairing();
  Q_EMIT changed();
}

void ReviewPairingViewState::pressCloseReviewPairing() {
  view_.pressCloseReviewPairing();
  Q_EMIT changed();
}

void ReviewPairingViewState::cancelDialog() {
  view_.pressCancelDialog();
  Q_EMIT changed();
}

void ReviewPairingViewState::confirmDialog() {
  const auto shown = view_.dialog(facts_.accountEmail, locale_);
  // Asked again at the press, since the facts may have changed after the dialog was drawn.
  if (!shown || !shown->confirmEnabled) return;
  using Confirm = review::ReviewPairingViewModel::Confirm;
  if (*view_.confirming == Confirm::open) {
    const int days = view_.beginOpen();
    Q_EMIT changed();
    auto done = onGui([this](bool opened) {
      view_.openFinished(opened);
      Q_EMIT changed();
    });
    // A missing operation counts as a failed opening. Even then the answer is queued, so the
    // running state announced above comes first.
    if (open) open(days, std::move(done));
    else done(false);
  } else {
    view_.beginClose();
    Q_EMIT changed();
    auto done = onGui([this] {
      view_.closeFinished();
      Q_EMIT changed();
    });
    // With no operation set, the closing counts as finished, again through a queued call.
    if (close) close(std::move(done));
    else done();
  }
}

void ReviewPairingViewState::openAgain() {
  view_.pressOpenAgain();
  Q_EMIT changed();
}

// Does nothing without a link. Copies at 0 s and 1 s bring copyTimerEnded at 2 s and 3 s, one call
// for each copy, unless the window has closed meanwhile.
void ReviewPairingViewState::copyLink() {
  if (!facts_.link) return;
  const QString link = text(*facts_.link);
  if (writeClipboard) writeClipboard(link);
  else if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(link);
  view_.copiedLink();
  Q_EMIT changed();
  // Every copy ends its own "Copied" 2 s later.
  QTimer::singleShot(copiedMilliseconds, this, [this, generation = generation_] {
    if (generation != generation_) return;
    view_.copyTimerEnded();
    Q_EMIT changed();
  });
}

// Only closes the window; the clean-up follows from its visibleChanged signal, in windowClosed.
void ReviewPairingViewState::dismiss() {
  if (window_) window_->close();
}

void ReviewPairingViewState::tick() {
  view_.tick(clock_.wallNow());
  Q_EMIT changed();
}

}  // namespace ui
