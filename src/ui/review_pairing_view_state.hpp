#pragma once
// The "Review Pairing" window's side on the GUI thread: the window model's
// values as the host thread last published them, the view's own state
// (days, dialog, runs, copy), the hidden command with its Alt monitor, and
// the window itself, made on demand. Every decision comes from the review
// library; QML only lays these out.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "presentation/format/locale_format.hpp"
#include "review/review_pairing_view.hpp"
#include "review/review_pairing_window.hpp"

class QQmlEngine;
class QQuickWindow;


namespace ui {

// What the host thread publishes of the window model and the account.
struct ReviewPairingFacts {
  std::optional<review::ReviewPairingWindowState> state;
  std::optional<review::ReviewPairingEnd> lastEnd;
  bool eligible = false;
  std::optional<std::string> accountEmail;
  std::optional<std::string> link;
};

class ReviewPairingViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window application")
  Q_PROPERTY(bool commandShown READ commandShown NOTIFY changed)
  Q_PROPERTY(QString screen READ screen NOTIFY changed)
  Q_PROPERTY(QString closedMessage READ closedMessage NOTIFY changed)
  Q_PROPERTY(QString setupBody READ setupBody NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  Q_PROPERTY(bool openEnabled READ openEnabled NOTIFY changed)
  Q_PROPERTY(int dayIndex READ dayIndex NOTIFY changed)
  Q_PROPERTY(QStringList dayChoices READ dayChoices CONSTANT)
  Q_PROPERTY(QString dayRange READ dayRange CONSTANT)
  Q_PROPERTY(QVariantMap dialog READ dialog NOTIFY changed)
  Q_PROPERTY(QVariantMap openScreen READ openScreen NOTIFY changed)

 public:
  // Watches the application's key events for Alt from now on; reads
  // `clock`'s wall time and writes dates for `locale`.
  ReviewPairingViewState(const platform::Clock& clock, presentation::FormatLocale locale, QObject* parent = nullptr);
  ~ReviewPairingViewState() override;

  // The operations behind the view, any thread; each calls its `done` once,
  // from any thread, and the answer reaches the view on the GUI thread.
  std::function<void(int days, std::function<void(bool opened)> done)> open;
  std::function<void(std::function<void()> done)> close;
  // Asks the backend for the window's status; answers through setFacts.
  std::function<void()> refresh;
  // Where a copied link goes; the desktop's clipboard when unset.
  std::function<void(const QString&)> writeClipboard;

  void setFacts(ReviewPairingFacts facts);
  const ReviewPairingFacts& facts() const { return facts_; }
  review::OptionKeyMonitor& optionKey() { return optionKey_; }
  const review::ReviewPairingViewModel& view() const { return view_; }
  // The engine the window is made in; without one the command opens nothing.
  void setEngine(QQmlEngine* engine);
  // The "Review Pairing" window while it is open.
  QQuickWindow* window() const;

  bool commandShown() const;
  QString screen() const;
  QString closedMessage() const;
  QString setupBody() const;
  QString failureText() const;
  bool openEnabled() const { return view_.setupOpenEnabled(); }
  int dayIndex() const { return view_.days - review::ReviewPairingWindow::minimumDays; }
  QStringList dayChoices() const;
  QString dayRange() const;
  QVariantMap dialog() const;
  QVariantMap openScreen() const;

  // The hidden command: opens the window, or brings it forward.
  Q_INVOKABLE void chooseCommand();
  Q_INVOKABLE void chooseDays(int index);
  Q_INVOKABLE void pressOpenReviewPairing();
  Q_INVOKABLE void pressCloseReviewPairing();
  Q_INVOKABLE void cancelDialog();
  Q_INVOKABLE void confirmDialog();
  Q_INVOKABLE void openAgain();
  Q_INVOKABLE void copyLink();
  // "Cancel" and "Close": the window closes.
  Q_INVOKABLE void dismiss();
  // The 20-second timer's delivery.
  void tick();

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showWindow();
  void windowClosed();
  review::ReviewPairingViewModel::Screen current() const;
  // A callback that brings `f` to the GUI thread, dropped when the view it
  // was made for has gone.
  template <typename F>
  auto onGui(F f);

  const platform::Clock& clock_;
  presentation::FormatLocale locale_;
  ReviewPairingFacts facts_;
  review::ReviewPairingViewModel view_;
  review::OptionKeyMonitor optionKey_;
  QPointer<QQmlEngine> engine_;
  // As its base, so that nothing casts a window that is being destroyed.
  QPointer<QWindow> window_;
  QTimer ticker_;
  // A new view each time the window opens; answers of an older one are dropped.
  unsigned generation_ = 0;
};

}  // namespace ui
