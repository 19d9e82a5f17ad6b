#pragma once
// The account's plan, usage and subscription state as the backend's
// billing-status answer gives it, with the decoding rules of that answer
// (which members fall back and which make the answer unusable) and the
// values readers derive from it. Immutable values, usable from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace billing {

using Date = platform::WallClock::time_point;

struct BillingStatus {
  struct Subscription {
    bool willRenew = true;
    bool billingIssue = false;
    std::optional<Date> expiresAt{};
    std::optional<Date> graceUntil{};
    std::optional<std::string> store{};  // "app_store", "play_store", "dodo"
    std::optional<std::string> manage{};
    bool operator==(const Subscription&) const = default;
  };
  struct StoreSubscription {
    std::string store{};
    std::optional<std::string> plan{};
    std::optional<std::string> planName{};
    std::optional<std::string> period{};
    bool willRenew = true;
    std::optional<Date> expiresAt{};
    bool operator==(const StoreSubscription&) const = default;
  };
  struct Ended {
    std::string planName{};
    Date endedAt{};
    bool operator==(const Ended&) const = default;
  };
  struct Grant {
    enum class PaidStore { appStore, googlePlay };
    std::string kind{};  // "complimentary" is the one readers test
    std::optional<std::string> plan{};
    std::optional<std::string> planName{};
    std::optional<Date> startsAt{};
    std::optional<Date> expiresAt{};
    bool permanent = false;
    bool paidSubscriptionActive = false;
    std::vector<std::string> paidStores{};
    // Which store bills a paid subscription beside the grant; none when
    // there is none or Dodo Payments alone bills it.
    std::optional<PaidStore> paidStore() const;
    bool operator==(const Grant&) const = default;
  };
  struct Usage {
    enum class State { normal, nearing, extra, exhausted };
    struct Bonus {
      std::optional<Date> until{};
      bool operator==(const Bonus&) const = default;
    };
    std::optional<std::int64_t> percentUsed{};
    std::optional<std::int64_t> percentRemaining{};
    std::optional<Date> periodStart{};
    std::optional<Date> periodEnd{};
    State state = State::normal;
    std::int64_t nearingAt = 80;
    bool hasExtra = false;
    std::optional<std::int64_t> extraPercent{};
    std::optional<Bonus> bonus{};
    bool operator==(const Usage&) const = default;
  };
  struct Credits {
    std::int64_t remaining = 0;
    std::int64_t includedGranted = 0;
    std::int64_t includedRemaining = 0;
    std::int64_t purchasedRemaining = 0;
    std::int64_t promotionalRemaining = 0;
    std::int64_t overdraft = 0;
    std::int64_t usedThisPeriod = 0;
    bool operator==(const Credits&) const = default;
  };
  struct Product {
    std::string productID{};
    std::string billingPeriod{};
    bool operator==(const Product&) const = default;
  };
  struct Plan {
    std::string id{};
    std::string name{};
    std::int64_t rank = 0;
    bool isDefault = false;
    std::int64_t includedCredits = 0;
    std::string grantInterval{};  // "7 days", "1 month", …
    std::int64_t concurrentTasks = 0;
    std::int64_t taskBudgetMaxCredits = 0;
    std::int64_t eligibleModelCount = 0;
    bool topupEligible = false;
    std::vector<Product> products{};
    std::optional<bool> offered{};
    bool operator==(const Plan&) const = default;
  };
  struct TopUp {
    std::string productID{};
    std::int64_t credits = 0;
    bool operator==(const TopUp&) const = default;
  };
  struct Entitlements {
    std::int64_t includedCredits = 0;
    std::int64_t concurrentTasks = 0;
    std::int64_t taskBudgetStepCredits = 0;
    std::int64_t taskBudgetMaxCredits = 0;
    bool topupEligible = false;
    bool operator==(const Entitlements&) const = default;
  };
  struct DodoOffer {
    struct Price {
      std::int64_t amountMinor = 0;
      std::string currency{};
      std::string display{};
      bool operator==(const Price&) const = default;
    };
    std::string productID{};
    std::string plan{};
    std::string planName{};
    std::string period{};
    Price price{};
    std::optional<std::string> savings{};
    bool operator==(const DodoOffer&) const = default;
  };
  // The renewal state of the current product.
  struct Renewal {
    enum class Kind { ends, paymentFailed, renews };
    Kind kind = Kind::renews;
    std::optional<Date> ends{};        // ends
    std::optional<Date> due{};         // paymentFailed
    std::optional<Date> graceUntil{};  // paymentFailed
    bool operator==(const Renewal&) const = default;
  };

  std::string mode{};  // "shadow" and "enforce" are the active modes
  std::optional<std::string> plan{};
  std::optional<std::string> planName{};
  std::optional<std::string> productID{};
  std::optional<Date> renewsAt{};
  std::optional<Date> paidUntil{};
  bool accountFlagged = false;
  std::optional<bool> sandboxPurchases{};
  std::optional<bool> purchasesAvailable{};
  std::optional<Subscription> subscription{};
  std::optional<Ended> ended{};
  std::optional<Grant> grant{};
  std::optional<Credits> credits{};
  std::optional<Usage> usage{};
  std::vector<Plan> plans{};
  std::vector<TopUp> topups{};
  std::optional<Entitlements> entitlements{};
  std::vector<StoreSubscription> subscriptions{};
  bool overlap = false;
  std::optional<bool> dodoPurchasesAvailable{};
  std::vector<DodoOffer> dodoOffers{};

  bool operator==(const BillingStatus&) const = default;

  Renewal renewal() const;
  // The store that bills the current product; none without a product or
  // under a complimentary grant.
  std::optional<std::string> currentStore() const;
  // Whether the current plan's allowance runs by the month (not by the week).
  bool grantsMonthly() const;
  // "shadow" or "enforce".
  bool hasActiveMode() const;
  // The first catalogue plan with this identifier.
  const Plan* cataloguePlan(const std::optional<std::string>& id) const;
};

// A status of that mode alone: flags false, lists empty, the rest absent.
BillingStatus emptyStatus(std::string mode);

// The answer body as a status, or a short description of why the whole body
// is unusable.
std::expected<BillingStatus, std::string> decodeBillingStatus(std::string_view body);

// The Google Play page that lists the user's subscriptions.
const std::string& googlePlaySubscriptionsURL();

}  // namespace billing
