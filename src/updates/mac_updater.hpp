#pragma once
// The updater: chooses once between the update framework and the web
// manifest, turns every framework callback into a change of the published
// MacUpdateState, holds the framework's replies until the owner answers,
// and holds an installation back while the agent runs a task. Everything
// runs on the host thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bundle_settings.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "updates/manifest_fetcher.hpp"
#include "updates/update_config.hpp"
#include "updates/update_framework.hpp"
#include "updates/update_state.hpp"

namespace updates {

// Stored values.
inline constexpr std::string_view lastUpdateCheckResultKey = "MacTavrin.lastUpdateCheckResult";
inline constexpr std::string_view installingVersionKey = "MacTavrin.update.installingVersion";
inline constexpr std::string_view webAutomaticChecksKey = "MacTavrin.webUpdate.automaticChecks";
inline constexpr std::string_view webLastCheckedKey = "MacTavrin.webUpdate.lastChecked";  // seconds since 2001
inline constexpr std::string_view webLatestKey = "MacTavrin.webUpdate.latest";            // the manifest's JSON

class MacUpdater final : private UpdateUserDriver {
 public:
  struct Dependencies {
    platform::Executor executor;  // the host thread
    platform::Timers* timers = nullptr;
    platform::UserDefaults* defaults = nullptr;
    std::shared_ptr<MacUpdateManifestFetching> fetcher;
    platform::BundleSettings bundle;
    // Empty when the build has no update framework.
    MakeUpdateFramework makeFramework;
    std::function<void(const std::string& url)> openURL;
    std::function<void()> activateApplication;
  };

  static constexpr auto launchDelay = std::chrono::seconds(10);
  static constexpr auto taskPoll = std::chrono::seconds(2);
  static constexpr auto updatedShown = std::chrono::seconds(8);
  static constexpr auto checkInterval = std::chrono::seconds(21600);
  static constexpr auto returnThrottle = std::chrono::seconds(900);

  explicit MacUpdater(Dependencies dependencies);
  ~MacUpdater() override;
  MacUpdater(const MacUpdater&) = delete;
  MacUpdater& operator=(const MacUpdater&) = delete;

  const MacUpdateState& state() const { return state_; }
  // Every published change.
  std::function<void(const MacUpdateState&)> onStateChange;

  // Injected by the composition root.
  std::function<bool()> isTaskRunning = [] { return false; };
  std::function<void()> stopTask = [] {};

  // Actions of the window and the Settings page.
  void install();
  void reply(UpdateChoice choice);
  void cancelDownload();
  void rememberInstallingVersion(Reply reply);
  void checkNow();
  void backgroundCheck(bool force, const std::string& reason);
  void setAutomaticChecks(bool on);
  void openDownload();

  // The window's writes and operations.
  void setSheet(std::optional<MacUpdateState::Sheet> sheet);
  void clearPhase();
  void showUpdateNotes();      // sheet = available with the offered update
  void dismissUpdateSheet();   // sheet = none
  void installFromSheet();     // sheet = none, then install
  void retryUpdate();          // phase = none, then install
  // The relaunch dialog's "Stop Task and Relaunch".
  void stopTaskAndRelaunch();
  bool holdsInstallReply() const { return static_cast<bool>(installReply_); }
  bool installRequested() const { return installRequested_; }

  // The application became active, or the machine woke: a background check
  // once the observers are installed.
  enum class Return { activate, wake };
  void notifyReturn(Return what);

 private:
  // UpdateUserDriver
  void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) override;
  void showUserInitiatedUpdateCheck(Callback cancel) override;
  void showUpdateFound(const UpdateItem& item, Reply reply) override;
  void showUpdateReleaseNotes() override {}
  void showUpdateReleaseNotesFailedToDownload() override {}
  void showUpdateNotFound(Callback acknowledgement) override;
  void showUpdaterError(const UpdateError& error, Callback acknowledgement) override;
  void showDownloadInitiated(Callback cancel) override;
  void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) override;
  void showDownloadDidReceiveData(std::uint64_t length) override;
  void showDownloadDidStartExtractingUpdate() override;
  void showExtractionReceivedProgress(double) override {}
  void showReadyToInstallAndRelaunch(Reply reply) override;
  void showInstallingUpdate(bool, Callback) override;
  void showUpdateInstalledAndRelaunched(bool, Callback acknowledgement) override;
  void showUpdateInFocus() override;
  void dismissUpdateInstallation() override;

  void publish();
  // An open downloading sheet shows the running counts.
  void followDownloadInSheet();
  void syncFromUpdater();
  void resumeAfterRelaunch();
  void restoreWebState();
  void observeReturns();
  void scheduleWebChecks();
  void webCheckSucceeded(std::optional<MacUpdateManifest> manifest);
  void apply(const MacUpdateManifest& manifest);
  void storeLastResult(MacUpdateState::LastResult result);
  void startTaskWatch();
  platform::TaskHandle spawn(boost::asio::awaitable<void> body);
  std::weak_ptr<MacUpdater*> weak() const;
  boost::asio::awaitable<void> launchCheckTask(std::weak_ptr<MacUpdater*> weak);
  boost::asio::awaitable<void> taskWatchTask(std::weak_ptr<MacUpdater*> weak);
  boost::asio::awaitable<void> updatedTask(std::weak_ptr<MacUpdater*> weak);
  boost::asio::awaitable<void> webCheckTask(std::weak_ptr<MacUpdater*> weak,
                                            std::shared_ptr<MacUpdateManifestFetching> fetcher, std::string url);
  boost::asio::awaitable<void> returnTask(std::weak_ptr<MacUpdater*> weak, std::string reason);
  boost::asio::awaitable<void> scheduleTask(std::weak_ptr<MacUpdater*> weak);

  Dependencies deps_;
  MacUpdateState state_;
  std::unique_ptr<UpdateFramework> updater_;
  Reply choice_;
  Callback cancelDownloadReply_;
  Callback cancelCheck_;
  std::optional<MacUpdateState::Update> pending_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> expected_;
  bool installRequested_ = false;
  Reply installReply_;
  platform::TaskHandle taskWatch_;
  std::string manifestURL_;
  platform::TaskHandle schedule_;
  std::optional<platform::ContinuousClock::time_point> lastReturnCheck_;
  bool observingReturns_ = false;
  platform::TaskHandle launchCheck_;
  // Tasks hold the updater through this, weakly.
  std::shared_ptr<MacUpdater*> self_;
};

}  // namespace updates
