#pragma once
// The QML face of the main window's model: the state adapter's latest
// snapshot and overlay plus the window's own flags, derived into plain
// values by the presentation library on every change. GUI thread only;
// snapshots arrive already hopped from the host thread.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "app/state_adapter.hpp"
#include "presentation/decoration.hpp"
#include "presentation/window_model.hpp"
#include "ui/account_pages_state.hpp"
#include "ui/info_presenter.hpp"

namespace ui {

class WindowState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the host")
  Q_PROPERTY(QString root READ root NOTIFY changed)
  Q_PROPERTY(QVariantList pages READ pages NOTIFY changed)
  Q_PROPERTY(QString page READ page NOTIFY changed)
  Q_PROPERTY(bool layoutDisabled READ layoutDisabled NOTIFY changed)
  Q_PROPERTY(bool signInDisabled READ signInDisabled NOTIFY changed)
  Q_PROPERTY(QString dialog READ dialog NOTIFY changed)
  Q_PROPERTY(QString topLayer READ topLayer NOTIFY changed)
  Q_PROPERTY(bool accountMenu READ accountMenu NOTIFY changed)
  Q_PROPERTY(bool manageSubscription READ manageSubscription NOTIFY changed)
  Q_PROPERTY(bool checkoutSheets READ checkoutSheets NOTIFY changed)
  // A modal layer lies over the sidebar and the page, so their decoration holds still.
  Q_PROPERTY(bool layersCover READ layersCover NOTIFY changed)
  Q_PROPERTY(double contentLeadingInset READ contentLeadingInset NOTIFY changed)
  Q_PROPERTY(double minimumWidth READ minimumWidth NOTIFY changed)
  Q_PROPERTY(double minimumHeight READ minimumHeight NOTIFY changed)
  Q_PROPERTY(double lockupTop READ lockupTop NOTIFY changed)
  Q_PROPERTY(bool showsUpdateCard READ showsUpdateCard NOTIFY changed)
  Q_PROPERTY(bool showsPhoneAppCard READ showsPhoneAppCard NOTIFY changed)
  Q_PROPERTY(bool showsProfileCard READ showsProfileCard NOTIFY changed)
  Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY changed)
  Q_PROPERTY(double titleBar READ titleBar WRITE setTitleBar NOTIFY changed)
  Q_PROPERTY(double sidebarHeight READ sidebarHeight WRITE setSidebarHeight NOTIFY changed)
  Q_PROPERTY(bool launchReady READ launchReady NOTIFY changed)
  Q_PROPERTY(QString pairedMomentTitle READ pairedMomentTitle NOTIFY changed)
  Q_PROPERTY(QString pairedMomentSubtitle READ pairedMomentSubtitle NOTIFY changed)
  Q_PROPERTY(QString macName READ macName NOTIFY changed)
  Q_PROPERTY(bool canStopTask READ canStopTask NOTIFY changed)
  // {title, body, confirm} of the account-switched dialog.
  Q_PROPERTY(QVariantMap accountSwitchedDialog READ accountSwitchedDialog CONSTANT)
  // The window's info cards and its account views.
  Q_PROPERTY(ui::InfoPresenter* info READ info CONSTANT)
  Q_PROPERTY(ui::AccountPagesState* accountPages READ accountPages CONSTANT)

 public:
  explicit WindowState(QObject* parent = nullptr);

  // The adapter's values, on the GUI thread.
  void setSnapshot(std::shared_ptr<const app::MacSnapshot> snapshot);
  void setOverlay(std::shared_ptr<const app::MacOverlay> overlay);
  // The facts of models that the window reads besides the snapshot; for
  // fixtures until those models exist.
  void setFacts(const presentation::WindowFacts& facts);
  // The account environment's state, from the sign-in bridge.
  void setAccount(const presentation::AccountFacts& account);
  // The billing and checkout models' facts, from the host thread.
  void setBilling(const presentation::BillingFacts& billing);
  // The updater's published state, hopped from the host thread.
  void setUpdates(const updates::MacUpdateState& state);
  const presentation::WindowModel& model() const { return model_; }
  const presentation::WindowFacts& facts() const { return facts_; }
  // Where owner actions run: the host thread.
  std::function<void(std::function<void()>)> onHost;
  // The Stop Task command's action, none while no presenter exists; it runs
  // on the host thread.
  std::function<void()> stopTaskAction;
  // Whether the current task can be stopped now, from the presenter.
  void setCanStopTask(bool canStop);

  QString root() const;
  QVariantList pages() const;
  QString page() const;
  bool layoutDisabled() const { return model_.layoutDisabled; }
  bool signInDisabled() const { return model_.signInDisabled; }
  QString dialog() const;
  QString topLayer() const;
  bool accountMenu() const { return model_.accountMenu; }
  bool manageSubscription() const { return model_.manageSubscription; }
  bool checkoutSheets() const { return model_.checkoutSheets; }
  bool layersCover() const { return presentation::layersCoverSidebar(model_); }
  double contentLeadingInset() const { return model_.contentLeadingInset; }
  double minimumWidth() const { return model_.minimumWidth; }
  double minimumHeight() const { return model_.minimumHeight; }
  double lockupTop() const { return model_.lockupTop; }
  bool showsUpdateCard() const { return model_.showsUpdateCard; }
  bool showsPhoneAppCard() const { return model_.showsPhoneAppCard; }
  bool showsProfileCard() const { return model_.showsProfileCard; }
  bool fullScreen() const { return facts_.local.fullScreen; }
  void setFullScreen(bool fullScreen);
  double titleBar() const { return facts_.local.titleBar; }
  void setTitleBar(double height);
  double sidebarHeight() const { return facts_.local.sidebarHeight; }
  void setSidebarHeight(double height);
  bool launchReady() const { return !model_.restoring; }
  QString pairedMomentTitle() const { return QString::fromStdString(model_.pairedMoment.title); }
  QString pairedMomentSubtitle() const { return QString::fromStdString(model_.pairedMoment.subtitle); }
  QString macName() const;
  QVariantMap accountSwitchedDialog() const;
  bool canStopTask() const { return canStop_ && stopTaskAction; }
  InfoPresenter* info() const { return info_; }
  AccountPagesState* accountPages() const { return accountPages_; }

  Q_INVOKABLE void selectPage(const QString& title);
  Q_INVOKABLE void toggleAccountMenu();
  Q_INVOKABLE void closeAccountMenu();
  Q_INVOKABLE void stopTask();
  // The Plan & Billing page's manage-subscription sheet.
  Q_INVOKABLE void setManageSubscriptionSheet(bool shown);
  // The sidebar card asked to relaunch now; the dialog's answers clear it.
  void setRelaunchConfirm(bool asked);

 Q_SIGNALS:
  void changed();
  // The open info popover closes (pages publish theirs later).
  void closeInfo();

 private:
  void update(presentation::WindowFacts next);

  std::shared_ptr<const app::MacSnapshot> snapshot_;
  std::shared_ptr<const app::MacOverlay> overlay_;
  presentation::WindowFacts facts_;
  presentation::WindowModel model_;
  bool rendered_ = false;
  bool canStop_ = false;
  InfoPresenter* info_;
  AccountPagesState* accountPages_;
};

}  // namespace ui
