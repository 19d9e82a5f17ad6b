#pragma once
// The web checkout of the hosted AI service's plans: which checkout sheet
// the window shows, the checkout service's requests, the checkout page and
// billing portal opened in the browser, and the watch for the bought plan
// to take effect. A purchase counts only once the billing status shows it.
// Host thread only.
//
// Requests in flight are never cancelled, but an answer that comes back
// after the sheet was closed or the account changed does nothing: one
// account's checkout never opens, shows or polls for another.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/object_will_change.hpp"
#include "billing/billing_model.hpp"
#include "billing/billing_requests.hpp"
#include "billing/plan_contents.hpp"
#include "platform/executor.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"

namespace billing {

enum class MacCheckoutRefusal {
  alreadyOnApple,
  alreadySubscribed,
  accountReview,
  purchasesUnavailable,
  tooManyAttempts,
  unavailable,
  signInAgain,
};

// `error` is none for an error that is no checkout failure.
MacCheckoutRefusal refusalFor(const std::optional<DodoCheckoutFailure>& error);
// The short code a refusal is logged with; the backend's text can be all of
// it, so its lines clip it.
std::string logCode(const std::optional<DodoCheckoutFailure>& error);

// Hands a URL to the owner's default browser; false when none started.
using UrlOpener = std::function<bool(const std::string& url)>;

class MacCheckoutModel : public std::enable_shared_from_this<MacCheckoutModel> {
 public:
  struct Sheet {
    enum class Kind {
      plans,            // text: the plan to open on
      switchPlan,       // offer
      welcome,          // text: the plan's name
      refused,          // refusal
      finishInBrowser,
      confirming,
      cancelled,
      failed,
      stillConfirming,
    };
    Kind kind = Kind::plans;
    std::string text;
    std::optional<BillingStatus::DodoOffer> offer;
    std::optional<MacCheckoutRefusal> refusal;
    bool operator==(const Sheet&) const = default;

    static Sheet of(Kind kind) { return {kind, {}, std::nullopt, std::nullopt}; }
    static Sheet plans(std::string planID) { return {Kind::plans, std::move(planID), std::nullopt, std::nullopt}; }
    static Sheet switchPlan(BillingStatus::DodoOffer offer) { return {Kind::switchPlan, {}, std::move(offer), std::nullopt}; }
    static Sheet welcome(std::string planName) { return {Kind::welcome, std::move(planName), std::nullopt, std::nullopt}; }
    static Sheet refused(MacCheckoutRefusal refusal) { return {Kind::refused, {}, std::nullopt, refusal}; }
  };
  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    std::shared_ptr<DodoCheckoutService> service;  // none: checkout not configured
    std::shared_ptr<BillingModel> billing;
    UrlOpener open;
  };
  struct Timing {
    std::chrono::nanoseconds interval = std::chrono::seconds(3);
    std::chrono::nanoseconds slowInterval = std::chrono::seconds(10);
    double stillConfirmingAfter = 60.0;
    double pollFor = 600.0;
  };

  static std::shared_ptr<MacCheckoutModel> make(Dependencies deps);
  ~MacCheckoutModel();
  MacCheckoutModel(const MacCheckoutModel&) = delete;
  MacCheckoutModel& operator=(const MacCheckoutModel&) = delete;

  // Published state; objectWillChange() announces every assignment.
  const std::optional<Sheet>& sheet() const { return sheet_; }
  bool busy() const { return busy_; }
  bool purchasesRefused() const { return purchasesRefused_; }
  app::ObjectWillChange& objectWillChange() { return willChange_; }

  const std::optional<DodoCheckoutSession>& checkout() const { return checkout_; }
  const std::optional<Date>& confirmingSince() const { return confirmingSince_; }
  bool hasLastAttempt() const { return static_cast<bool>(lastAttempt_); }
  bool isPolling() const { return poll_ && !poll_.isFinished(); }
  bool isWaiting() const;
  const Timing& timing() const { return timing_; }

  bool canUpgrade(const BillingStatus* status) const;
  void startUpgrade(const BillingStatus* status);
  void startCheckout(const BillingStatus::DodoOffer& offer);
  void switchPlan(const BillingStatus::DodoOffer& offer);
  void openPortal();
  void closeSheet();
  void resumeAfterBrowser();
  void reset();
  // The sheets' "Reopen Checkout" and "Try Again".
  void reopenCheckout();
  void tryAgain();

 private:
  explicit MacCheckoutModel(Dependencies deps);
  Date now() const { return timers_.clock().wallNow(); }
  void setSheet(std::optional<Sheet> sheet);
  void setBusy(bool busy);
  void refuse(const std::optional<DodoCheckoutFailure>& error);
  void startPoll(std::optional<std::string> sessionID, std::string plan, std::string planName);
  void stopPoll();
  void spawnBillingFollowUp(bool reload);
  using OfferRequest = boost::asio::awaitable<void> (MacCheckoutModel::*)(BillingStatus::DodoOffer, std::uint64_t);
  // Sends `request` for `offer` unless one is under way; Try Again repeats it.
  void requestOffer(const BillingStatus::DodoOffer& offer, OfferRequest request);
  // False, and the model idle again, when the sheet moved on while the
  // request was out (`generation` is the sheet's then) or it was refused.
  bool answerStands(std::uint64_t generation, bool succeeded, const std::optional<DodoCheckoutFailure>& failure);
  boost::asio::awaitable<void> runCheckout(BillingStatus::DodoOffer offer, std::uint64_t generation);
  boost::asio::awaitable<void> runSwitch(BillingStatus::DodoOffer offer, std::uint64_t generation);
  boost::asio::awaitable<void> runPortal(std::uint64_t generation);
  boost::asio::awaitable<bool> pollOnce(const std::optional<std::string>& sessionID, const std::string& plan,
                                        const std::string& planName);
  static boost::asio::awaitable<void> runPoll(std::weak_ptr<MacCheckoutModel> model, Date start,
                                              std::optional<std::string> sessionID, std::string plan,
                                              std::string planName);

  platform::Executor executor_;
  platform::Timers& timers_;
  std::shared_ptr<DodoCheckoutService> service_;
  std::shared_ptr<BillingModel> billing_;
  UrlOpener open_;
  platform::Logger log_;
  Timing timing_;

  std::optional<Sheet> sheet_;
  bool busy_ = false;
  bool purchasesRefused_ = false;
  std::optional<DodoCheckoutSession> checkout_;
  std::function<void()> lastAttempt_;
  platform::TaskHandle poll_;
  std::optional<Date> confirmingSince_;
  // Closing the sheet and reset() end what a sheet's request may still do;
  // reset() alone ends what any request of the account may still do.
  std::uint64_t sheetGeneration_ = 0;
  std::uint64_t accountGeneration_ = 0;
  app::ObjectWillChange willChange_;
};

}  // namespace billing
