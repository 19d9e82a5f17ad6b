#pragma once
// Keeps the machine awake with its lid closed while it is needed remotely,
// through the power helper daemon (outside this system). Host thread only.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"

namespace app {

// The helper's answer to a session request; `code` reads through
// PowerHelper::Answer.
struct PowerHelperReply {
  std::int64_t code = 3;
  double secondsLeft = 0;
  bool operator==(const PowerHelperReply&) const = default;
};

// The helper's calls. Completions may run on any thread; every call ends,
// with an error when the helper does not answer in time.
class PowerHelperConnection {
 public:
  virtual ~PowerHelperConnection() = default;
  virtual void requestSession(bool externalDisplay,
                              std::function<void(std::expected<PowerHelperReply, std::string>)> done) = 0;
  virtual void stopSession(bool externalDisplay, std::function<void(std::expected<void, std::string>)> done) = 0;
  // Waits for the helper's answer or the time limit.
  virtual std::expected<void, std::string> stopSessionAndWait(bool externalDisplay) = 0;
  // Called (on any thread) when the helper went away or was replaced.
  std::function<void()> onInterrupted;
};

enum class HelperServiceStatus { notRegistered, enabled, requiresApproval, notFound };

// The helper's registration as a background service of the app.
class PowerHelperService {
 public:
  virtual ~PowerHelperService() = default;
  virtual HelperServiceStatus status() = 0;
  virtual std::expected<void, std::string> registerService() = 0;
  // May be called on any thread; `done` gets an error text or none, on any thread.
  virtual void unregisterService(std::function<void(std::optional<std::string>)> done) = 0;
  // Shows the owner where to allow the helper.
  virtual void openApprovalSettings() = 0;
};

class LidSessionController {
 public:
  struct Demand {
    std::int64_t phonesConnected = 0;
    bool taskRunning = false;
    bool signingIn = false;
  };
  enum class HelperState { off, needsApproval, ready, failed };

  static constexpr std::string_view enabledKey = "lidSessionEnabled";
  static constexpr auto renewalInterval = std::chrono::seconds(60);
  static constexpr auto recentPhoneWindow = std::chrono::seconds(600);

  LidSessionController(PowerHelperService& service, PowerHelperConnection& connection,
                       platform::UserDefaults& defaults, platform::Timers& timers, platform::Executor executor,
                       std::function<bool()> externalDisplayOnline);
  ~LidSessionController();
  LidSessionController(const LidSessionController&) = delete;
  LidSessionController& operator=(const LidSessionController&) = delete;

  std::function<Demand()> demand = [] { return Demand{}; };

  void start();
  void evaluate(std::string_view reason);
  void stopAtQuit();

  HelperState helperState() const { return helperState_; }
  bool isActive() const { return active_; }

 private:
  void refreshRegistration();
  void approvalCheck();
  void unregister(bool stopFirst);
  void handleReply(const PowerHelperReply& reply, const std::string& reason);
  template <typename F>
  void onHost(F&& work);

  PowerHelperService& service_;
  PowerHelperConnection& connection_;
  platform::UserDefaults& defaults_;
  platform::Timers& timers_;
  platform::Executor executor_;
  std::function<bool()> externalDisplayOnline_;

  HelperState helperState_ = HelperState::off;
  platform::TaskHandle timer_;
  std::optional<platform::WallClock::time_point> lastPhoneSeen_;
  bool active_ = false;
  bool endedLeftover_ = false;
  // Requests sent whose answer has not come back: one may have started a
  // session that quitting must still end.
  int requestsInFlight_ = 0;
  bool quitting_ = false;
  bool openedLoginItems_ = false;
  std::optional<bool> lastEnabled_;
  std::shared_ptr<LidSessionController*> self_;
};

const char* describe(LidSessionController::HelperState state);

}  // namespace app
