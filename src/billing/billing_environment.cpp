#include "billing/billing_environment.hpp"

namespace billing {

namespace asio = boost::asio;

BillingEnvironment::BillingEnvironment(std::string projectURL, std::string publishableKey, Dependencies deps)
    : executor_(deps.executor), timers_(deps.timers) {
  BackendEndpoint endpoint{std::move(projectURL), std::move(publishableKey), std::move(deps.accessToken),
                           std::move(deps.https)};
  billing_ = BillingModel::make({executor_, timers_, std::make_shared<RemoteBillingStatus>(endpoint, purchaseStore),
                                 std::make_shared<MacBillingStore>(), deps.defaults, std::nullopt});
  checkout_ = MacCheckoutModel::make(
      {executor_, timers_, std::make_shared<RemoteDodoCheckout>(endpoint), billing_, std::move(deps.open)});
}

namespace {

class ModelBilling final : public account::AccountBilling {
 public:
  explicit ModelBilling(std::shared_ptr<BillingModel> model) : model_(std::move(model)) {}
  asio::awaitable<void> setAccount(std::optional<std::string> accountID, bool reload) override {
    co_await model_->setAccount(std::move(accountID), reload);
  }
  asio::awaitable<void> refreshIfNeeded(platform::WallClock::time_point now, double maxAgeSeconds) override {
    co_await model_->refreshIfNeeded(now, maxAgeSeconds);
  }

 private:
  std::shared_ptr<BillingModel> model_;
};

class ModelCheckout final : public account::AccountCheckout {
 public:
  explicit ModelCheckout(std::shared_ptr<MacCheckoutModel> model) : model_(std::move(model)) {}
  void reset() override { model_->reset(); }
  // Coming back from the browser is the cue that a checkout may be done.
  void dismissSheet() override { model_->resumeAfterBrowser(); }

 private:
  std::shared_ptr<MacCheckoutModel> model_;
};

}  // namespace

std::shared_ptr<account::AccountBilling> BillingEnvironment::accountBilling() const {
  return std::make_shared<ModelBilling>(billing_);
}

std::shared_ptr<account::AccountCheckout> BillingEnvironment::accountCheckout() const {
  return std::make_shared<ModelCheckout>(checkout_);
}

}  // namespace billing
