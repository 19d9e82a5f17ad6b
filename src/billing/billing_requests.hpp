#pragma once
// The backend's two billing functions: the status of the signed-in account
// ("functions/v1/billing-status") and the web checkout
// ("functions/v1/billing-checkout"). One request per call, no retry; the
// callers decide when to ask again. Awaited on any executor; the token
// provider moves to the host thread by itself.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "billing/billing_status.hpp"
#include "platform/https_client.hpp"

namespace billing {

// The signed-in account's current access token; none whatever the reason
// when there is none to be had.
using AccessTokenProvider = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

// What both requests are sent with.
struct BackendEndpoint {
  std::string projectURL{};  // "https://" + host
  std::string publishableKey{};
  AccessTokenProvider accessToken;
  std::shared_ptr<platform::HttpsClient> session;
};

// ---- billing-status ----

enum class BillingStatusFailure { signedOut, offline, unavailable };

class BillingStatusFetching {
 public:
  virtual ~BillingStatusFetching() = default;
  virtual boost::asio::awaitable<std::expected<BillingStatus, BillingStatusFailure>> fetch() = 0;
};

class RemoteBillingStatus final : public BillingStatusFetching {
 public:
  RemoteBillingStatus(BackendEndpoint endpoint, std::optional<std::string> purchaseStore)
      : endpoint_(std::move(endpoint)), purchaseStore(std::move(purchaseStore)) {}

  boost::asio::awaitable<std::expected<BillingStatus, BillingStatusFailure>> fetch() override;
  // The body: {"catalogue":2,"purchase_store":…}, keys sorted.
  static std::string requestBody(const std::optional<std::string>& purchaseStore);

 private:
  BackendEndpoint endpoint_;

 public:
  std::optional<std::string> purchaseStore{};
  std::chrono::milliseconds timeout{15'000};
};

// ---- billing-checkout ----

struct DodoCheckoutFailure {
  enum class Kind {
    alreadySubscribed,
    notFound,
    unavailable,
    signedOut,
    offline,
    alreadyOnPlan,
    emailRequired,
    purchasesUnavailable,
    accountReview,
    tooManyRequests,
  };
  Kind kind = Kind::unavailable;
  std::optional<std::string> store{};  // alreadySubscribed
  std::string code{};                  // notFound, unavailable

  bool operator==(const DodoCheckoutFailure&) const = default;

  static DodoCheckoutFailure alreadySubscribed(std::optional<std::string> store) {
    return {Kind::alreadySubscribed, std::move(store), {}};
  }
  static DodoCheckoutFailure notFound(std::string code) { return {Kind::notFound, std::nullopt, std::move(code)}; }
  static DodoCheckoutFailure unavailable(std::string code) {
    return {Kind::unavailable, std::nullopt, std::move(code)};
  }
  static DodoCheckoutFailure of(Kind kind) { return {kind, std::nullopt, {}}; }
  // The refusal an error answer stands for: `status` is the HTTP status (0
  // when there was none), `answer` the body read as a JSON object (text).
  static DodoCheckoutFailure fromAnswer(int status, std::string_view body);
};

struct DodoCheckoutSession {
  std::string sessionID{};
  std::string checkoutURL{};  // https
  std::optional<Date> expiresAt{};
  bool reused = false;
  bool operator==(const DodoCheckoutSession&) const = default;
};

enum class DodoCheckoutState { pending, active, failed, expired };

struct DodoCheckoutStatus {
  DodoCheckoutState state = DodoCheckoutState::pending;
  std::optional<std::string> plan{};
  bool operator==(const DodoCheckoutStatus&) const = default;
};

template <typename T>
using CheckoutResult = std::expected<T, DodoCheckoutFailure>;

class DodoCheckoutService {
 public:
  virtual ~DodoCheckoutService() = default;
  virtual boost::asio::awaitable<CheckoutResult<DodoCheckoutSession>> create(std::string productID) = 0;
  virtual boost::asio::awaitable<CheckoutResult<DodoCheckoutStatus>> status(std::string sessionID) = 0;
  // The direction of the change ("upgrade" unless the answer says otherwise).
  virtual boost::asio::awaitable<CheckoutResult<std::string>> changePlan(std::string productID) = 0;
  // The billing portal's address.
  virtual boost::asio::awaitable<CheckoutResult<std::string>> portal() = 0;
};

class RemoteDodoCheckout final : public DodoCheckoutService {
 public:
  explicit RemoteDodoCheckout(BackendEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  std::chrono::milliseconds timeout{20'000};

  boost::asio::awaitable<CheckoutResult<DodoCheckoutSession>> create(std::string productID) override;
  boost::asio::awaitable<CheckoutResult<DodoCheckoutStatus>> status(std::string sessionID) override;
  boost::asio::awaitable<CheckoutResult<std::string>> changePlan(std::string productID) override;
  boost::asio::awaitable<CheckoutResult<std::string>> portal() override;

 private:
  // The answer body of a 200, or the refusal.
  boost::asio::awaitable<CheckoutResult<std::string>> post(std::string body);
  BackendEndpoint endpoint_;
};

// True for an absolute URL whose scheme is exactly "https" and that has a host.
bool isHttpsURL(std::string_view text);

}  // namespace billing
