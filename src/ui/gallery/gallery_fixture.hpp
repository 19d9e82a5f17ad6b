#pragma once
// The one snapshot every gallery picture starts from: a signed-in owner on
// a paid plan, two paired phones, both permissions granted, Anywhere Access
// on, and a configured updater, all read on one still clock. A picture
// changes only what makes it differ, so the sidebar, the badges and the
// pages of every picture agree with each other.
#include <chrono>
#include <optional>
#include <string>

#include "app/state_adapter.hpp"
#include "billing/billing_status.hpp"
#include "platform/clock.hpp"
#include "presentation/account_pages.hpp"
#include "presentation/home_pages.hpp"
#include "presentation/sign_in.hpp"
#include "presentation/window_model.hpp"
#include "ui/plan_billing_state.hpp"
#include "ui/review_pairing_view_state.hpp"
#include "updates/update_state.hpp"

namespace gallery {

// 4 March 2026, 15:42:00 UTC: the wall clock of every model.
inline constexpr std::chrono::seconds fixtureEpoch{1'772'638'920};
inline const platform::WallClock::time_point fixtureNow{fixtureEpoch};
// The continuous clock the pairing screens count down on.
inline const platform::ContinuousClock::time_point fixtureStill{std::chrono::hours(1)};

// Both still times, for the states that read a clock.
class FixtureClock final : public platform::Clock {
 public:
  platform::ContinuousClock::time_point continuousNow() const override { return fixtureStill; }
  platform::UptimeClock::time_point uptimeNow() const override {
    return platform::UptimeClock::time_point(fixtureStill.time_since_epoch());
  }
  platform::WallClock::time_point wallNow() const override { return fixtureNow; }
};

struct Fixture {
  // What the state adapter publishes.
  app::MacSnapshot snapshot = app::MacSnapshot::initial("Studio Mac");
  std::optional<app::MacOverlay> overlay;
  // The account, billing and update facts and the window's own flags; the
  // billing facts and the profile card's plan line are read off `plan`.
  presentation::WindowFacts facts;
  std::string page = "Home";
  bool accountMenu = false;
  // The account environment the profile card and the Account page read.
  presentation::AccountEnvironmentView environment;
  // None: the Settings page's Anywhere row follows the snapshot.
  std::optional<presentation::AnywhereRow> anywhereRow;
  // The Home usage card's row; none: no card.
  std::optional<presentation::HomeUsageRow> usage;
  // The billing and checkout models, as the Plan & Billing page reads them.
  ui::PlanBillingValues plan;
  updates::MacUpdateState update;
  // The update views' relaunch question was asked.
  bool relaunchAsked = false;
  presentation::SignInFacts signIn;
  ui::ReviewPairingFacts review;
  bool reviewConfirming = false;
  // The file chooser a phone's request opens, over the page.
  bool fileQuestion = false;
  // The desktop's reduce-motion setting.
  bool reduceMotion = true;
  // How long the picture waits for an entrance (a sheet's fade) to end.
  int settleMs = 0;
};

// The snapshot every picture starts from.
Fixture fixture();

// The catalogue of free, lite and pro, monthly and yearly; `paid` subscribes
// the owner to lite, renewing on 1 April 2026.
billing::BillingStatus billingStatus(bool paid, bool paymentIssue = false);
// The page's values for a loaded status, as the billing model reads them.
ui::PlanBillingValues loadedPlan(billing::BillingStatus status);

// The phones of the fixture, and a third one some pictures add.
extern const protocol::Uuid anaPhone, workPhone, oldPhone;
// When the fixture's phones were last seen.
inline const platform::WallClock::time_point fixtureSeen = fixtureNow - std::chrono::minutes(37);

// The fixture's updater at rest: 1.4.0, checked a minute ago, up to date.
updates::MacUpdateState updaterAtRest();
// The same updater offering 1.5.0; `web` as a download outside the store.
updates::MacUpdateState updaterOffering(bool web);

// A 160-point square of a gradient, as the owner's picture.
protocol::Bytes ownerPhoto();

}  // namespace gallery
