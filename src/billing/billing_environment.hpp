#pragma once
// The billing pieces the account environment builds when the bundle carries
// the backend configuration: one status request and one checkout service
// from the control plane's project address and publishable key, the billing
// model over the standard user defaults, and the checkout model over both,
// as the account environment moves them between accounts and tells them of
// the owner's return. Host thread only.
#include <memory>
#include <optional>
#include <string>

#include "account/mac_account_environment.hpp"
#include "billing/billing_model.hpp"
#include "billing/billing_requests.hpp"
#include "billing/checkout_model.hpp"

namespace billing {

class BillingEnvironment {
 public:
  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    std::shared_ptr<platform::HttpsClient> https;
    AccessTokenProvider accessToken;
    platform::UserDefaults* defaults = nullptr;
    UrlOpener open;
  };
  // The purchase store this host buys through.
  static constexpr const char* purchaseStore = "dodo";

  BillingEnvironment(std::string projectURL, std::string publishableKey, Dependencies deps);

  BillingModel& billing() { return *billing_; }
  MacCheckoutModel& checkout() { return *checkout_; }
  const std::shared_ptr<BillingModel>& billingModel() const { return billing_; }
  const std::shared_ptr<MacCheckoutModel>& checkoutModel() const { return checkout_; }

  // The two models as the account environment moves them between accounts
  // and tells them of the owner's return from the browser.
  std::shared_ptr<account::AccountBilling> accountBilling() const;
  std::shared_ptr<account::AccountCheckout> accountCheckout() const;

 private:
  platform::Executor executor_;
  platform::Timers& timers_;
  std::shared_ptr<BillingModel> billing_;
  std::shared_ptr<MacCheckoutModel> checkout_;
};

}  // namespace billing
