#pragma once
// The QML face of the Plan & Billing page and the checkout sheets: the
// billing and checkout models' published values, carried from the host
// thread, derived into plain values by the presentation library; presses
// go back as actions that the host thread runs. GUI thread only.
#include <QObject>

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include "billing/billing_model.hpp"
#include "billing/checkout_model.hpp"
#include "presentation/home_pages.hpp"
#include "presentation/plan_billing.hpp"
#include "presentation/window_model.hpp"

class QQmlEngine;
class QJSEngine;

namespace ui {

// The models' values at one moment, read on the host thread.
struct PlanBillingValues {
  billing::BillingModel::Load load = billing::BillingModel::Load::loading();
  bool refreshFailed = false;
  std::optional<billing::Date> lastRefreshed;
  bool busy = false;
  bool canUpgrade = false;
  std::optional<billing::MacCheckoutModel::Sheet> sheet;
  // What the window's sidebar and layers read of the same models.
  presentation::BillingFacts facts;
  // The Home usage card's row for the status, in the current locale.
  std::optional<presentation::HomeUsageRow> homeRow;
  // What the sidebar's profile card reads for its plan line.
  presentation::BillingView profile;

  static PlanBillingValues read(const billing::BillingModel& model, const billing::MacCheckoutModel& checkout);
};

class PlanBillingState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QVariantMap page READ page NOTIFY changed)
  Q_PROPERTY(QVariantMap sheet READ sheet NOTIFY changed)
  Q_PROPERTY(bool hasSheet READ hasSheet NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  // What presses run; each hops to the host thread itself.
  struct Actions {
    std::function<void()> refreshIfNeeded, reload, upgrade, openPortal, closeSheet, reopenCheckout, tryAgain,
        signInAgain;
    std::function<void(billing::BillingStatus::DodoOffer)> startCheckout, switchPlan;
    std::function<void(std::string)> openURL;
    // The window's manage-subscription sheet on or off.
    std::function<void(bool)> manageSheet;
  };

  // Not default-constructible, so that QML takes the instance create() gives.
  explicit PlanBillingState(QObject* parent);
  // The one the window's QML sees; a default (loading, no actions) until set.
  static void setInstance(PlanBillingState* state);
  static PlanBillingState* create(QQmlEngine*, QJSEngine*);

  void setValues(PlanBillingValues values);
  const PlanBillingValues& values() const { return values_; }
  Actions actions;
  billing::FormatLocale locale = billing::FormatLocale::current();

  QString state() const;
  QVariantMap page() const { return page_; }
  QVariantMap sheet() const { return sheet_; }
  bool hasSheet() const { return !sheet_.isEmpty(); }
  bool busy() const { return values_.busy; }

  Q_INVOKABLE void appeared();
  Q_INVOKABLE void pressRow(int index);
  Q_INVOKABLE void pressNotice();
  Q_INVOKABLE void upgrade();
  Q_INVOKABLE void reload();
  Q_INVOKABLE void selectPlan(const QString& plan);
  Q_INVOKABLE void movePlan(int direction);
  Q_INVOKABLE void continueCheckout();
  Q_INVOKABLE void switchPlan();
  Q_INVOKABLE void closeSheet();
  // "secondary", "primary" or "escape" of the state sheet.
  Q_INVOKABLE void sheetButton(const QString& which);
  Q_INVOKABLE void closeManageSubscription();
  Q_INVOKABLE void openManageSubscription();
  Q_INVOKABLE void openTerms();
  Q_INVOKABLE void openPrivacy();
  // The glow: its phase now, its frame in a container, whether it redraws.
  Q_INVOKABLE double glowPhaseNow() const;
  Q_INVOKABLE QVariantMap glowFrame(double width, double height, double phase) const;
  Q_INVOKABLE bool glowRuns(bool reduceMotion, bool windowActive) const;

 Q_SIGNALS:
  void changed();

 private:
  void rebuild();
  void run(presentation::plan::PageAction action);
  void runSheet(presentation::plan::SheetAction action);
  const std::vector<billing::BillingStatus::DodoOffer>& offers() const;

  PlanBillingValues values_;
  presentation::plan::PlanPage model_;
  std::optional<presentation::plan::StateSheet> stateSheet_;
  std::string selectedPlan_;
  std::optional<billing::MacCheckoutModel::Sheet> shownSheet_;
  QVariantMap page_;
  QVariantMap sheet_;
};

}  // namespace ui
