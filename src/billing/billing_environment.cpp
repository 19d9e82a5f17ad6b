#include "billing/billing_environment.hpp"

#include "account/supabase_account_auth_service.hpp"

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

void BillingEnvironment::accountChanged(const std::optional<std::string>& accountID) {
  signedIn_ = accountID.has_value();
  if (accountID) {
    if (passedAccount_ == accountID) return;
    passedAccount_ = accountID;
  } else {
    passedAccount_.reset();
  }
  checkout_->reset();
  platform::spawnTask(executor_, billing_->setAccount(accountID, true));
}

void BillingEnvironment::applicationBecameActive() {
  if (!signedIn_) return;
  checkout_->resumeAfterBrowser();
  platform::spawnTask(executor_, billing_->refreshIfNeeded(timers_.clock().wallNow(), 60));
}

AccessTokenProvider accessTokenOf(account::SupabaseAccountAuthService& service) {
  return [&service]() -> asio::awaitable<std::optional<std::string>> {
    auto token = co_await service.accessToken();
    if (!token) co_return std::nullopt;
    co_return std::move(*token);
  };
}

}  // namespace billing
