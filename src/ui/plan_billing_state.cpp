/*
 * Turns a snapshot of the billing and checkout models into the maps QML draws, and turns presses
 * into calls on actions that the host supplies. A snapshot comes in through setValues; rebuild
 * derives the page and sheet from it and from the plan tab picked here, then emits changed. Row,
 * notice and sheet button presses are checked against the model derived last, so something no
 * longer offered runs nothing. The picked tab is the only shown value that a press changes
 * directly.
 */
#include "ui/plan_billing_state.hpp"

#include <QDateTime>
#include <QJSEngine>
#include <QPointer>

namespace ui {

namespace plan = presentation::plan;
using Offer = billing::BillingStatus::DodoOffer;
using Sheet = billing::MacCheckoutModel::Sheet;

namespace {

// The QPointer turns null when the object is destroyed, so create then makes a new one instead of
// handing out a dangling pointer.
QPointer<PlanBillingState>& instance() {
  static QPointer<PlanBillingState> state;
  return state;
}

QString text(const std::string& s) { return QString::fromStdString(s); }
// A missing string and an empty one look the same to QML, so QML can't use these fields to tell
// them apart.
QString text(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
// Each channel takes two hex digits, padded with a zero: 10, 132, 255 gives #0a84ff. Without the
// padding, 10 would become a single digit and the colour string would be too short.
QString colour(plan::Rgb c) { return QStringLiteral("#%1%2%3").arg(c.r, 2, 16, QChar('0')).arg(c.g, 2, 16, QChar('0')).arg(c.b, 2, 16, QChar('0')); }

QVariantMap offerMap(const Offer& offer) {
  return {{"productID", text(offer.productID)}, {"plan", text(offer.plan)}, {"planName", text(offer.planName)},
          {"price", text(offer.price.display)}, {"colour", colour(plan::seaPlanColour(offer.plan))}};
}

QVariantList linesList(const std::vector<billing::PlanCopy::Line>& lines) {
  QVariantList list;
  for (const auto& line : lines) list.push_back(QVariantMap{{"image", text(plan::planBenefitImage(line.icon))}, {"text", text(line.text)}});
  return list;
}

}  // namespace

// Calls the models directly, so it must run on their thread; the snapshot it returns is what
// travels to the GUI thread.
PlanBillingValues PlanBillingValues::read(const billing::BillingModel& model, const billing::MacCheckoutModel& checkout) {
  // The values follow the order of the struct's fields. busy and canUpgrade are neighbouring
  // bools, so swapping them in the struct would still compile and mix them up here. The last three
  // fields start empty and are filled below.
  PlanBillingValues values{model.load(),        model.refreshFailed(), model.lastRefreshed(), checkout.busy(),
                           checkout.canUpgrade(model.status()), checkout.sheet(), {}, {}, {}};
  using F = presentation::BillingFacts;
  auto& facts = values.facts;
  facts.billingModel = true;
  facts.checkoutModel = true;
  // Any kind other than loaded or failed counts as loading.
  facts.load = model.load().kind == billing::BillingModel::Load::Kind::loaded   ? F::Load::loaded
               : model.load().kind == billing::BillingModel::Load::Kind::failed ? F::Load::failed
                                                                                 : F::Load::loading;
  // Without a status the mode and profile keep their defaults. A status is tested apart from the
  // load kind, so the profile's first field records whether the load really is loaded.
  if (const auto* status = model.status()) {
    facts.mode = status->mode;
    values.profile = {model.load().kind == billing::BillingModel::Load::Kind::loaded, status->mode, status->plan,
                      status->planName, model.isPaid()};
  }
  facts.activeBefore = model.activeBefore();
  // No badge leaves the default in place; a badge other than upgrade is taken as a failed payment.
  if (auto badge = billing::sidebarBadge(model.status()))
    facts.sidebarBadge = *badge == billing::MacPlanBadge::upgrade ? F::Badge::upgrade : F::Badge::paymentFailed;
  facts.canUpgrade = values.canUpgrade;
  facts.checkoutSheet = checkout.sheet().has_value();
  if (auto row = billing::MacHomeUsageRow::make(model.status(), presentation::FormatLocale::current())) {
    using Case = billing::MacHomeUsageRow::Kind::Case;
    values.homeRow = presentation::HomeUsageRow{
        row->kind.kind == Case::usedUp ? presentation::HomeUsageRow::Kind::usedUp : presentation::HomeUsageRow::Kind::low,
        row->kind.remainingFraction, row->title, row->detail, row->upgrade.title};
  }
  return values;
}

// Builds once from the default values, so QML finds a complete loading page before the first
// snapshot arrives.
PlanBillingState::PlanBillingState(QObject* parent) : QObject(parent) { rebuild(); }

// Neither takes ownership of the new object nor deletes the old one. Call it before the engine
// first asks for the singleton, since an engine keeps the object that create returned.
void PlanBillingState::setInstance(PlanBillingState* state) { instance() = state; }

PlanBillingState* PlanBillingState::create(QQmlEngine*, QJSEngine*) {
  if (!instance()) instance() = new PlanBillingState(nullptr);
  // Keeps the engine from deleting an object that the host, or another engine, may still be using.
  QJSEngine::setObjectOwnership(instance().data(), QJSEngine::CppOwnership);
  return instance().data();
}

void PlanBillingState::setValues(PlanBillingValues values) {
  values_ = std::move(values);
  rebuild();
}

// Returns a reference, so the empty fallback has to be static to outlive the call. The reference
// otherwise points into values_ and must not be kept across setValues.
const std::vector<Offer>& PlanBillingState::offers() const {
  static const std::vector<Offer> none;
  return values_.load.status ? values_.load.status->dodoOffers : none;
}

QString PlanBillingState::state() const {
  switch (model_.kind) {
    case plan::PlanPage::Kind::loading: return QStringLiteral("loading");
    case plan::PlanPage::Kind::failed: return QStringLiteral("failed");
    case plan::PlanPage::Kind::loaded: return QStringLiteral("loaded");
  }
  return QStringLiteral("loading");
}

// Order matters: the page comes first, then the picked plan is settled, then the sheet that
// depends on it. The signal comes last, so bindings never see a new page beside an old sheet.
void PlanBillingState::rebuild() {
  model_ = plan::planPage({values_.load, values_.refreshFailed, values_.lastRefreshed, values_.busy, values_.canUpgrade}, locale);
  QVariantMap page;
  page["offlineLine"] = text(model_.offlineLine);
  page["contentOpacity"] = model_.contentOpacity;
  page["rowsEnabled"] = model_.rowsEnabled;
  // The key is left out when there is no notice, so QML reads undefined and can test for that;
  // usage below works the same way.
  if (model_.notice) {
    page["notice"] = QVariantMap{{"title", text(model_.notice->title)}, {"body", text(model_.notice->body)},
                                 {"button", text(model_.notice->button)}, {"enabled", model_.notice->enabled}};
  }
  const auto& card = model_.card;
  page["card"] = QVariantMap{{"prefix", text(card.prefix)}, {"name", text(card.name)}, {"nameColour", colour(card.nameColour)},
                             {"subtitle", text(card.subtitle)}, {"upgrade", text(card.upgrade)}, {"upgradeWidth", card.upgradeWidth}};
  if (model_.usage) {
    const auto& u = model_.usage->content;
    page["usage"] = QVariantMap{{"title", text(u.title)}, {"headline", text(u.headline)}, {"detail", text(u.detail)},
                                {"trailing", text(u.trailing)}, {"note", text(u.note)}, {"low", u.low},
                                {"fill", model_.usage->fill}, {"accessibility", text(model_.usage->accessibility)}};
  }
  // QML hands a row's position back to pressRow, so the list must keep the model's order and skip
  // nothing.
  QVariantList rows;
  for (const auto& row : model_.rows) {
    rows.push_back(QVariantMap{{"icon", text(row.icon)}, {"title", text(row.title)}, {"value", text(row.value)},
                               {"valueMark", text(row.valueMark)}, {"tint", colour(row.tint)}, {"divider", row.divider}});
  }
  page["rows"] = rows;
  // Filled in whatever the state is; QML decides by state whether to show it.
  page["error"] = QVariantMap{{"title", text(model_.error.title)}, {"body", text(model_.error.body)},
                              {"button", text(model_.error.button)}};
  page_ = std::move(page);

  // A new plans sheet starts on its own plan.
  if (values_.sheet != shownSheet_) {
    shownSheet_ = values_.sheet;
    if (shownSheet_ && shownSheet_->kind == Sheet::Kind::plans) selectedPlan_ = shownSheet_->text;
  }
  QVariantMap sheet;
  // Cleared on every rebuild, so sheetButton ignores presses unless a state sheet is the one being
  // shown.
  stateSheet_.reset();
  if (values_.sheet) {
    const auto& s = *values_.sheet;
    if (s.kind == Sheet::Kind::plans) {
      sheet["kind"] = QStringLiteral("plans");
      QVariantList tabs;
      for (const auto& offer : plan::tabPlans(offers())) {
        auto map = offerMap(offer);
        map["selected"] = offer.plan == selectedPlan_;
        tabs.push_back(map);
      }
      sheet["tabs"] = tabs;
      sheet["selectedPlan"] = text(selectedPlan_);
      sheet["lines"] = linesList(plan::planSheetLines(offers(), selectedPlan_));
      const auto chosen = plan::chosenOffer(offers(), selectedPlan_);
      // With no matching offer the value is an invalid QVariant, undefined in QML, and the
      // continue button is disabled as well.
      sheet["offer"] = chosen ? QVariant(offerMap(*chosen)) : QVariant();
      sheet["continueEnabled"] = chosen.has_value() && !values_.busy;
      // The argument says whether the plan is yearly. This sheet uses the other wording
      // throughout, while the switch sheet below chooses by the offer's period.
      sheet["footer"] = text(plan::renewalLine(false));
    } else if (s.kind == Sheet::Kind::switchPlan && s.offer) {
      // Reached only when the sheet carries an offer; a switch sheet without one falls through to
      // the state sheet test.
      sheet["kind"] = QStringLiteral("switchPlan");
      sheet["offer"] = offerMap(*s.offer);
      sheet["title"] = text(plan::switchTitle(*s.offer));
      sheet["lines"] = linesList(plan::switchSheetLines(*s.offer));
      sheet["footer"] = text(plan::renewalLine(plan::isYearly(s.offer->period)));
    } else if ((stateSheet_ = plan::stateSheet(s))) {
      using I = plan::StateSheet::Icon;
      // The condition above stores its result in the member because sheetButton later needs its
      // actions. If no branch matches, the map stays empty and hasSheet is false.
      sheet["kind"] = QStringLiteral("state");
      sheet["icon"] = stateSheet_->icon == I::asset ? QStringLiteral("asset")
                      : stateSheet_->icon == I::spinner ? QStringLiteral("spinner") : QStringLiteral("appIcon");
      sheet["asset"] = text(stateSheet_->asset);
      sheet["title"] = text(stateSheet_->title);
      sheet["message"] = text(stateSheet_->message);
      sheet["secondary"] = text(stateSheet_->secondary);
      sheet["primary"] = text(stateSheet_->primary);
      sheet["large"] = stateSheet_->large;
      sheet["buttonWidth"] = stateSheet_->buttonWidth();
    }
  }
  sheet_ = std::move(sheet);
  Q_EMIT changed();
}

void PlanBillingState::run(plan::PageAction action) {
  using A = plan::PageAction;
  // Actions may be unset, as on the default instance, and calling an empty std::function throws,
  // so each is tested first.
  const auto call = [](const std::function<void()>& f) { if (f) f(); };
  switch (action) {
    case A::none: break;
    case A::openPortal: call(actions.openPortal); break;
    case A::manageSubscription: if (actions.manageSheet) actions.manageSheet(true); break;
    case A::openGooglePlay: if (actions.openURL) actions.openURL(billing::googlePlaySubscriptionsURL()); break;
    case A::reload: call(actions.reload); break;
    case A::upgrade: call(actions.upgrade); break;
  }
}

void PlanBillingState::appeared() { if (actions.refreshIfNeeded) actions.refreshIfNeeded(); }

void PlanBillingState::pressRow(int index) {
  // The index comes from QML and may be older than the current rows, so it is checked against the
  // model: with three rows, only 0 to 2 pass.
  if (!model_.rowsEnabled || index < 0 || index >= int(model_.rows.size())) return;
  run(model_.rows[std::size_t(index)].action);
}

void PlanBillingState::pressNotice() {
  // A notice may have no button at all, and then its action must not run.
  if (model_.notice && model_.notice->enabled && model_.notice->button) run(model_.notice->action);
}

void PlanBillingState::upgrade() { if (model_.card.upgrade) run(plan::PageAction::upgrade); }
void PlanBillingState::reload() { run(plan::PageAction::reload); }

// The id is taken as given. If chosenOffer finds nothing for it, rebuild disables the continue
// button.
void PlanBillingState::selectPlan(const QString& planID) {
  selectedPlan_ = planID.toStdString();
  rebuild();
}

void PlanBillingState::movePlan(int direction) {
  auto next = plan::moveSelection(offers(), selectedPlan_, direction);
  // When the selection doesn't move, nothing is rebuilt and no signal goes out.
  if (next == selectedPlan_) return;
  selectedPlan_ = std::move(next);
  rebuild();
}

void PlanBillingState::continueCheckout() {
  // Repeats the conditions behind continueEnabled, so a second press that arrives after checkout
  // became busy starts nothing.
  if (values_.busy) return;
  if (auto chosen = plan::chosenOffer(offers(), selectedPlan_); chosen && actions.startCheckout) actions.startCheckout(*chosen);
}

void PlanBillingState::switchPlan() {
  // The offer comes from the sheet itself, not from the tab picked on the plans sheet.
  if (values_.busy || !values_.sheet || !values_.sheet->offer) return;
  if (actions.switchPlan) actions.switchPlan(*values_.sheet->offer);
}

void PlanBillingState::closeSheet() { if (actions.closeSheet) actions.closeSheet(); }

void PlanBillingState::runSheet(plan::SheetAction action) {
  using A = plan::SheetAction;
  const auto call = [](const std::function<void()>& f) { if (f) f(); };
  switch (action) {
    case A::none: break;
    case A::close: call(actions.closeSheet); break;
    case A::reopenCheckout: call(actions.reopenCheckout); break;
    case A::retry: call(actions.tryAgain); break;
    case A::manageApple:
      // The checkout sheet is asked to close before the next step is requested, here and for
      // signing in again.
      call(actions.closeSheet);
      if (actions.manageSheet) actions.manageSheet(true);
      break;
    case A::signInAgain:
      call(actions.closeSheet);
      call(actions.signInAgain);
      break;
  }
}

// A labelled button runs its action; without a label the name matches no branch and nothing
// happens. For "escape" the state sheet itself chooses the action.
void PlanBillingState::sheetButton(const QString& which) {
  if (!stateSheet_) return;
  if (which == QLatin1String("secondary") && stateSheet_->secondary) runSheet(stateSheet_->onSecondary);
  else if (which == QLatin1String("primary") && stateSheet_->primary) runSheet(stateSheet_->onPrimary);
  else if (which == QLatin1String("escape")) runSheet(stateSheet_->escape());
}

void PlanBillingState::closeManageSubscription() { if (actions.manageSheet) actions.manageSheet(false); }

// Takes down the window's own sheet first, then hands over the address. The two actions are tested
// separately, so either works without the other.
void PlanBillingState::openManageSubscription() {
  if (actions.manageSheet) actions.manageSheet(false);
  if (actions.openURL) actions.openURL(plan::appStoreSubscriptionsAddress());
}

void PlanBillingState::openTerms() { if (actions.openURL) actions.openURL(plan::termsAddress()); }
void PlanBillingState::openPrivacy() { if (actions.openURL) actions.openURL(plan::privacyAddress()); }

// The offset is 11323 days of 86400 seconds, counted from the Unix epoch. Dividing as a double
// keeps the milliseconds, so the phase also moves within a second. It follows the wall clock
// rather than a start time, so glows that appear at different moments run in step.
double PlanBillingState::glowPhaseNow() const {
  // Seconds since 1 January 2001 UTC.
  const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
  return plan::glowPhase(seconds);
}

// The phase is passed in rather than read here, so a caller can use one phase for several frames
// or hold it still.
QVariantMap PlanBillingState::glowFrame(double width, double height, double phase) const {
  const auto f = plan::glowFrame(width, height, phase);
  return {{"width", f.width}, {"height", f.height}, {"scale", f.scale}, {"x", f.x}, {"y", f.y}};
}

bool PlanBillingState::glowRuns(bool reduceMotion, bool windowActive) const { return plan::glowRuns(reduceMotion, windowActive); }

}  // namespace ui
