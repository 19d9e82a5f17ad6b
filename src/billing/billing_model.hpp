/*
 * Keeps billing state behind const accessors, with coroutines to refresh it and static pairs that
 * turn the remembered parts into JSON text and back. Instances come from make as shared_ptr, since
 * the constructor is private and the setup poll takes a weak_ptr to the model. A status can also
 * settle a pending purchase, and the poll that follows a purchase has its own task handle beside
 * the purchase it is for. Private writes have one helper, publish, which announces a change before
 * making it.
 */
#pragma once
// The host's one holder of the signed-in account's billing state: the
// latest status and its load state, the 60-second freshness rule, account
// switches that never show one account's status under another (a
// generation count), and a small per-account memory in user defaults: a
// usage pause, purchases the backend has yet to confirm, and whether
// billing was active at the account's last status. Host thread only.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/object_will_change.hpp"
#include "billing/billing_requests.hpp"
#include "billing/billing_status.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"

namespace billing {

// The store-purchase side of billing, which this host never calls.
class StorePurchasing {
 public:
  virtual ~StorePurchasing() = default;
};
class MacBillingStore final : public StorePurchasing {};

class BillingModel : public std::enable_shared_from_this<BillingModel> {
 public:
  // Build values through the three factories: only loaded() sets a status, so
  // BillingModel::status() gives null while loading or after a failure. The struct itself does not
  // enforce that pairing.
  struct Load {
    enum class Kind { loaded, loading, failed };
    Kind kind = Kind::loading;
    std::optional<BillingStatus> status{};  // loaded
    bool operator==(const Load&) const = default;
    static Load loaded(BillingStatus s) { return {Kind::loaded, std::move(s)}; }
    static Load loading() { return {Kind::loading, std::nullopt}; }
    static Load failed() { return {Kind::failed, std::nullopt}; }
  };
  // Equality covers read as well, so two pauses that differ only in that flag are unequal.
  struct UsagePause {
    Date at{};
    std::optional<std::string> plan{};
    std::optional<std::string> productID{};
    std::optional<std::int64_t> remaining{};
    bool read = false;
    bool operator==(const UsagePause&) const = default;
  };
  // Carries its account inside the record because the stored text holds one pause, not a map as
  // pending purchases do; the account tells a reader whose pause it is.
  struct KeptPause {
    std::string account{};
    UsagePause pause{};
    bool operator==(const KeptPause&) const = default;
  };
  struct PendingPurchase {
    std::string productID{};
    std::optional<std::string> planName{};
    Date at{};
    bool operator==(const PendingPurchase&) const = default;
  };
  struct PurchaseSetup {
    enum class Kind { paymentReceived, stillSettingUp };
    Kind kind = Kind::paymentReceived;
    std::optional<std::string> planName{};
    bool operator==(const PurchaseSetup&) const = default;
  };
  // Units differ: window and expiry are plain seconds, poll is a chrono duration. With these
  // defaults 24 poll intervals of 5 seconds fit in the 120-second window, and expiry comes after
  // 24 hours.
  struct SetupTiming {
    double window = 120;                           // seconds after the purchase
    std::chrono::nanoseconds poll = std::chrono::seconds(5);
    double expiry = 86400;                         // seconds after the purchase
  };
  // timers is kept as a reference and memory as a raw pointer, so both must outlive the model. The
  // status source and the store are shared and stay alive with it.
  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    std::shared_ptr<BillingStatusFetching> statusSource;
    std::shared_ptr<StorePurchasing> store;
    platform::UserDefaults* memory = nullptr;  // none: nothing is remembered
    std::optional<bool> activeOverride{};
  };

  static constexpr const char* usagePauseKey = "billing.usagePause";
  static constexpr const char* pendingPurchasesKey = "billing.pendingPurchases";
  static constexpr const char* activeBeforeKey = "billing.activeBefore";

  static std::shared_ptr<BillingModel> make(Dependencies deps);
  ~BillingModel();
  BillingModel(const BillingModel&) = delete;
  BillingModel& operator=(const BillingModel&) = delete;

  // Published state; objectWillChange() announces every assignment.
  const Load& load() const { return load_; }
  bool refreshFailed() const { return refreshFailed_; }
  const std::optional<Date>& lastRefreshed() const { return lastRefreshed_; }
  bool signedIn() const { return signedIn_; }
  bool activeBefore() const { return activeBefore_; }
  const std::optional<UsagePause>& usagePause() const { return usagePause_; }
  const std::optional<PendingPurchase>& pendingPurchase() const { return pendingPurchase_; }
  const std::optional<PurchaseSetup>& purchaseSetup() const { return purchaseSetup_; }
  app::ObjectWillChange& objectWillChange() { return willChange_; }

  // The pointer leads into load_, so the next assignment to load_ can leave it dangling. Copy what
  // you need before a co_await.
  const BillingStatus* status() const { return load_.status ? &*load_.status : nullptr; }
  bool isPaid() const;
  bool isPolling() const { return static_cast<bool>(setupPolling_); }
  const std::optional<PendingPurchase>& polledPurchase() const { return polledPurchase_; }
  const SetupTiming& setupTiming() const { return setupTiming_; }

  boost::asio::awaitable<void> refreshIfNeeded(Date now, double maxAgeSeconds);
  boost::asio::awaitable<void> refresh();
  boost::asio::awaitable<void> reload();
  // accountID is taken by value so that the coroutine frame owns the text; a reference could
  // dangle after the first suspension.
  boost::asio::awaitable<void> setAccount(std::optional<std::string> accountID, bool reload);

  // The per-account memory.
  static std::string accountKey(std::string_view accountID);
  std::optional<UsagePause> rememberedUsagePause() const;
  void rememberUsagePause();
  std::map<std::string, PendingPurchase> rememberedPendingPurchases() const;
  std::optional<PendingPurchase> rememberedPendingPurchase() const;
  void rememberPendingPurchases();

  // The purchase follow-up.
  void settlePendingPurchase(const BillingStatus& status);
  void updatePurchaseSetup();
  void pollPurchaseSetup();

  // Stored forms of the memory (JSON, times in seconds since 2001).
  static std::string encodeKeptPause(const KeptPause& kept);
  static std::optional<KeptPause> decodeKeptPause(std::string_view text);
  static std::string encodePendingPurchases(const std::map<std::string, PendingPurchase>& purchases);
  // The optional around the map keeps "no result" apart from a valid map with no purchases in it.
  static std::optional<std::map<std::string, PendingPurchase>> decodePendingPurchases(std::string_view text);

 private:
  explicit BillingModel(Dependencies deps);
  Date now() const { return timers_.clock().wallNow(); }
  double secondsSince(Date at) const;
  void readUsagePause(const BillingStatus& status, Date refreshStart);
  void cancelSetupPoll();
  // Static and given a weak_ptr, so a waiting poll does not by itself keep the model alive. The
  // model may be gone after any wait, so lock() has to succeed before each use.
  static boost::asio::awaitable<void> runSetupPoll(std::weak_ptr<BillingModel> model, PendingPurchase purchase);

  // Listeners that read the field during the announcement still see the old value. There is no
  // comparison, so publishing an equal value announces too. T is deduced from both arguments: to
  // clear an optional field, pass an empty optional of the field's type, since a bare std::nullopt
  // does not compile.
  template <typename T>
  void publish(T& field, T value) {
    willChange_.announce();
    field = std::move(value);
  }

  platform::Executor executor_;
  platform::Timers& timers_;
  std::shared_ptr<BillingStatusFetching> statusSource_;
  std::shared_ptr<StorePurchasing> store_;
  platform::UserDefaults* memory_;
  std::optional<bool> activeOverride_{};
  SetupTiming setupTiming_;

  Load load_;
  bool refreshFailed_ = false;
  std::optional<Date> lastRefreshed_{};
  bool signedIn_ = false;
  bool activeBefore_ = false;
  std::optional<UsagePause> usagePause_{};
  std::optional<PendingPurchase> pendingPurchase_{};
  std::optional<PurchaseSetup> purchaseSetup_{};
  platform::TaskHandle setupPolling_;
  std::optional<PendingPurchase> polledPurchase_{};
  std::optional<std::string> accountKey_{};
  std::uint64_t generation_ = 0;
  app::ObjectWillChange willChange_;
};

}  // namespace billing
