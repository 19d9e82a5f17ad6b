#pragma once
// The backend's two billing functions on a FakeBackend: the billing status
// of each access token, and a web checkout whose status polls follow a
// script and whose purchase shows in the buyer's status after a number of
// polls. Answers of FakeBackend::script() still come first.
//
//   backend::FakeBilling billing(server);
//   billing.setStatus("token-a", {{"mode", "enforce"}});
//   billing.activateAfter(2, "pro", "prod_pro");
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/backend/fake_backend.hpp"

namespace backend {

class FakeBilling {
 public:
  static constexpr const char* statusPath = "/functions/v1/billing-status";
  static constexpr const char* checkoutPath = "/functions/v1/billing-checkout";

  explicit FakeBilling(FakeBackend& server);

  // The status answered to a bearer token; a token without one is answered
  // 404, the answer of an account the backend bills nothing for.
  void setStatus(const std::string& token, nlohmann::json status);
  // The status answered to every token without one of its own (for a host
  // whose session renews its token on its own).
  void setStatusForAnyToken(nlohmann::json status);
  // The states that status polls answer, in order; the last one repeats.
  // "pending" until set.
  void setCheckoutStates(std::vector<std::string> states);
  // The status poll that makes the purchase take effect: from then on the
  // buyer's billing status names `plan` and `productID` (and `planName`,
  // when given).
  void activateAfter(int polls, std::string plan, std::string productID, std::string planName = {});
  // The direction a plan change answers; none leaves it out.
  void setDirection(std::optional<std::string> direction);
  // Whether a create answer says the checkout was open already.
  void setReused(bool reused);
  // The address a session's checkout page has.
  std::string checkoutURL(const std::string& sessionID) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace backend
