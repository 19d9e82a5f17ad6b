#pragma once
// What carries the host thread's models to the window's states on the GUI
// thread while the window lives: each relay holds the states it sends to
// under its lock, and the window application clears them before they go.
#include <QMetaObject>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "presentation/activity_presenter.hpp"
#include "review/review_pairing_scene.hpp"
#include "ui/home_state.hpp"
#include "ui/pairing_overlay_state.hpp"
#include "ui/plan_billing_state.hpp"
#include "ui/review_pairing_view_state.hpp"
#include "ui/sign_in_state.hpp"
#include "ui/snapshot_pacer.hpp"
#include "ui/window_state.hpp"

namespace ui {

// Carries the adapter's values to the GUI thread while the window lives.
struct Relay {
  std::mutex lock;
  WindowState* target = nullptr;
  PairingOverlayState* pairing = nullptr;
  HomeState* home = nullptr;
  SignInState* signIn = nullptr;
  SnapshotPacer* snapshots = nullptr;
};

// Carries the billing models' values to the GUI thread while the window lives.
// What Home's usage card asks, from the billing values the window last
// heard and the window's account state (GUI thread).
struct BillingHomeUsage final : presentation::HomeUsageSource {
  WindowState* window = nullptr;
  bool attached = false;
  bool upgradable = false;
  std::optional<presentation::HomeUsageRow> row;

  bool isSignedIn() const override {
    return window && window->facts().account.state == presentation::AccountFacts::State::signedIn;
  }
  bool hasCheckout() const override { return attached; }
  bool canUpgrade() const override { return upgradable; }
  std::optional<presentation::HomeUsageRow> usageRow() const override { return row; }
};

struct BillingRelay {
  std::mutex lock;
  PlanBillingState* target = nullptr;
  WindowState* window = nullptr;
  HomeState* home = nullptr;
  BillingHomeUsage* usage = nullptr;
  // Host thread only.
  std::vector<app::ScopedToken> tokens;
  bool pending = false;
  std::shared_ptr<billing::BillingModel> model;
  std::shared_ptr<billing::MacCheckoutModel> checkout;

  // Host thread: models announce before they change, so the values are read
  // once the change is done.
  void changed(platform::Executor host, const std::shared_ptr<BillingRelay>& self) {
    if (pending) return;
    pending = true;
    boost::asio::post(host, [self] {
      self->pending = false;
      if (self->model && self->checkout) self->send(PlanBillingValues::read(*self->model, *self->checkout));
    });
  }
  void send(PlanBillingValues values) {
    std::lock_guard guard(lock);
    if (auto* state = target) {
      QMetaObject::invokeMethod(state, [state, values] { state->setValues(values); }, Qt::QueuedConnection);
    }
    if (auto* w = window) {
      QMetaObject::invokeMethod(
          w,
          [w, facts = values.facts, profile = values.profile] {
            w->setBilling(facts);
            w->accountPages()->setBilling(profile);
          },
          Qt::QueuedConnection);
    }
    if (auto* h = home; h && usage) {
      QMetaObject::invokeMethod(
          h,
          [h, usage = usage, upgradable = values.canUpgrade, row = values.homeRow] {
            usage->upgradable = upgradable;
            usage->row = row;
            h->usageChanged();
          },
          Qt::QueuedConnection);
    }
  }
};

// The plan page's actions, carried out on the host thread with the billing
// model, or with the checkout, while they live; `open` hands an address to
// the browser.
void setBillingActions(PlanBillingState::Actions& actions, platform::Executor host,
                       std::weak_ptr<billing::BillingModel> model, std::weak_ptr<billing::MacCheckoutModel> checkout,
                       billing::UrlOpener open);

// Carries the review pairing window model's values to the GUI thread.
struct ReviewRelay {
  std::mutex lock;
  ReviewPairingViewState* target = nullptr;
  // Host thread only.
  review::ReviewPairingScene scene;

  // Host thread.
  void publish() {
    if (!scene.window) return;
    ReviewPairingFacts facts;
    facts.state = scene.window->state();
    facts.lastEnd = scene.window->lastEnd();
    facts.eligible = scene.window->eligible();
    if (scene.accountEmail) facts.accountEmail = scene.accountEmail();
    if (scene.link) facts.link = scene.link();
    std::lock_guard guard(lock);
    if (auto* state = target)
      QMetaObject::invokeMethod(state, [state, facts] { state->setFacts(facts); }, Qt::QueuedConnection);
  }
};

boost::asio::awaitable<void> runReviewOpen(std::shared_ptr<ReviewRelay> relay, int days, std::function<void(bool)> done);
boost::asio::awaitable<void> runReviewClose(std::shared_ptr<ReviewRelay> relay, std::function<void()> done);

// Carries the activity presenter's Stop Task state to the GUI thread.
struct StopTaskRelay {
  std::mutex lock;
  WindowState* target = nullptr;
  // Host thread only.
  std::shared_ptr<presentation::ActivityPresenter> presenter;
  app::ScopedToken watch;
  bool pending = false;

  // Host thread: the presenter announces before it assigns.
  void changed(platform::Executor host, const std::shared_ptr<StopTaskRelay>& self) {
    if (pending) return;
    pending = true;
    boost::asio::post(host, [self] {
      self->pending = false;
      if (self->presenter) self->send(self->presenter->canStop());
    });
  }
  void send(bool canStop) {
    std::lock_guard guard(lock);
    if (auto* w = target)
      QMetaObject::invokeMethod(w, [w, canStop] { w->setCanStopTask(canStop); }, Qt::QueuedConnection);
  }
};

}  // namespace ui
