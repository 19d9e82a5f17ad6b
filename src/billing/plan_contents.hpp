#pragma once
// What the plan and usage views show, derived from one billing status: the
// upgrade offer and the window's plan badge, the plan copy of the plan
// sheets, the usage card and the Home page's usage row, the Plan & Billing
// page's summary and load state, and the activity panel's usage-pause
// note. Pure functions of a status, a locale and a time zone; any thread.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "billing/billing_model.hpp"
#include "billing/billing_status.hpp"
#include "presentation/format/locale_format.hpp"

namespace billing {

using presentation::FormatLocale;

struct MacPlanSummary;

// ---- the upgrade offer, the badge, the plan copy ----

struct UpgradeAction {
  enum class Kind { switchTo, choosePlan };
  Kind kind = Kind::choosePlan;
  std::optional<BillingStatus::DodoOffer> offer{};  // switchTo
  bool operator==(const UpgradeAction&) const = default;
};

struct Upgrade {
  std::string title{};
  UpgradeAction action{};
  bool operator==(const Upgrade&) const = default;
};

std::optional<Upgrade> upgradeOffer(const BillingStatus& status);
std::optional<std::int64_t> planRank(const std::optional<std::string>& planID, const BillingStatus& status);

enum class MacPlanBadge { upgrade, paymentFailed };
std::optional<MacPlanBadge> sidebarBadge(const BillingStatus* status);

struct PlanCopy {
  enum class Icon { bolt, sparkle, seal, clock };
  struct Line {
    Icon icon;
    std::string text{};
    bool operator==(const Line&) const = default;
  };
  static std::vector<Line> lines(const std::string& planID, const std::set<std::string>& offered);
};

// ---- shared text forms ----

std::string usageTitle(const BillingStatus& status);
std::string usagePercent(std::int64_t percent, const FormatLocale& locale);
std::string shortDate(Date date, const FormatLocale& locale);
std::string longDate(Date date, const FormatLocale& locale);
std::string bonusNote(const BillingStatus::Usage::Bonus& bonus, const FormatLocale& locale);

// ---- the usage card and the Home usage row ----

struct UsageCardContent {
  std::string headline{};
  std::optional<std::string> detail{};
  std::optional<std::string> trailing{};
  double remainingFraction = 0;
  std::string title{};
  bool low = false;
  std::optional<std::string> note{};
  bool operator==(const UsageCardContent&) const = default;

  static std::optional<UsageCardContent> make(std::optional<std::string> trailing, const BillingStatus& status,
                                              const FormatLocale& locale);
};

struct MacHomeUsageRow {
  struct Kind {
    enum class Case { low, usedUp };
    Case kind = Case::low;
    double remainingFraction = 0;  // low
    bool operator==(const Kind&) const = default;
  };
  Kind kind{};
  std::string title{};
  std::optional<std::string> detail{};
  Upgrade upgrade{};
  bool operator==(const MacHomeUsageRow&) const = default;

  static std::optional<MacHomeUsageRow> make(const BillingStatus* status, const FormatLocale& locale);
};

// ---- the Plan & Billing page ----

struct NoticeContent {
  std::string title{};
  std::string body{};
  std::optional<std::string> button{};
  bool operator==(const NoticeContent&) const = default;
};

struct MacPlanSummary {
  enum class NoticeAction { updatePaymentDodo, manage, manageOnGooglePlay };
  struct Notice {
    std::string title{};
    std::string body{};
    std::optional<std::string> button{};
    std::optional<NoticeAction> action{};
    bool operator==(const Notice&) const = default;
  };
  struct Card {
    enum class Kind { free, paid };
    Kind kind = Kind::free;
    std::string name{};
    std::optional<std::string> planID{};    // paid
    std::optional<std::string> subtitle{};  // always present for free
    bool operator==(const Card&) const = default;
  };
  enum class Row { manageDodo, resumeDodo, manage, manageOnGooglePlay, turnRenewalBackOn };

  std::optional<Notice> notice{};
  Card card{};
  std::optional<Upgrade> upgrade{};
  std::optional<UsageCardContent> usage{};
  std::vector<Row> rows{};
  bool operator==(const MacPlanSummary&) const = default;

  static MacPlanSummary make(const BillingStatus& status, const FormatLocale& locale);
  // The line under the page while the last refresh failed.
  static std::string offlineLine(Date lastRefreshed, const FormatLocale& locale);
};

// "Never refreshed": the earliest time the clock holds.
inline constexpr Date distantPast = Date::min();

struct MacPlanBillingState {
  enum class Kind { loaded, loading, failed };
  Kind kind = Kind::loading;
  std::optional<MacPlanSummary> summary{};  // loaded
  std::optional<Date> offlineSince{};       // loaded, while the last refresh failed
  bool operator==(const MacPlanBillingState&) const = default;
};

// The page's state from the billing model's load state, refresh failure
// and last refresh.
MacPlanBillingState planBillingState(const BillingModel::Load& load, bool refreshFailed,
                                     const std::optional<Date>& lastRefreshed, const FormatLocale& locale);

std::vector<std::string> billingStores(const BillingStatus& status);
std::optional<NoticeContent> twoSubscriptionsWarning(const BillingStatus& status);

// ---- the activity panel ----

std::string usagePauseMessage(const BillingStatus* status, const FormatLocale& locale);

}  // namespace billing
