#pragma once
// The update framework the updater drives: an updater object with scheduled
// and user-initiated checks, and a user driver whose callbacks (roles) it
// calls on the host thread. The Linux layer (platform/linux/update) is the
// implementation; tests script a fake of it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"

namespace updates {

// The framework's answer to an offered update, in its order.
enum class UpdateChoice { skip, install, dismiss };

struct UpdateItem {
  std::string displayVersion;  // marketing version
  std::string version;         // build
  std::optional<std::string> description;  // HTML
  bool operator==(const UpdateItem&) const = default;
};

struct UpdateError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
  bool operator==(const UpdateError&) const = default;
};

using Reply = std::function<void(UpdateChoice)>;
using Callback = std::function<void()>;

// The roles, in the order the updater declares them.
class UpdateUserDriver {
 public:
  virtual ~UpdateUserDriver() = default;
  virtual void showUpdatePermissionRequest(std::function<void(bool automaticChecks, bool sendProfile)> reply) = 0;
  virtual void showUserInitiatedUpdateCheck(Callback cancel) = 0;
  virtual void showUpdateFound(const UpdateItem& item, Reply reply) = 0;
  virtual void showUpdateReleaseNotes() = 0;
  virtual void showUpdateReleaseNotesFailedToDownload() = 0;
  virtual void showUpdateNotFound(Callback acknowledgement) = 0;
  virtual void showUpdaterError(const UpdateError& error, Callback acknowledgement) = 0;
  virtual void showDownloadInitiated(Callback cancel) = 0;
  virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) = 0;
  virtual void showDownloadDidReceiveData(std::uint64_t length) = 0;
  virtual void showDownloadDidStartExtractingUpdate() = 0;
  virtual void showExtractionReceivedProgress(double progress) = 0;
  virtual void showReadyToInstallAndRelaunch(Reply reply) = 0;
  virtual void showInstallingUpdate(bool applicationTerminated, Callback retryTerminatingApplication) = 0;
  virtual void showUpdateInstalledAndRelaunched(bool relaunched, Callback acknowledgement) = 0;
  virtual void showUpdateInFocus() = 0;
  virtual void dismissUpdateInstallation() = 0;
};

class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;
  virtual std::expected<void, UpdateError> start() = 0;
  virtual bool canCheckForUpdates() const = 0;
  virtual std::optional<platform::WallClock::time_point> lastUpdateCheckDate() const = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  virtual std::chrono::seconds updateCheckInterval() const = 0;
  virtual void setUpdateCheckInterval(std::chrono::seconds interval) = 0;
  virtual void checkForUpdates() = 0;
  virtual void checkForUpdatesInBackground() = 0;
  virtual void clearSkippedVersion() = 0;
  // Called with every change of the can-check flag or the last-check date.
  virtual void observe(Callback changed) = 0;
};

// Makes the framework for the bundle's settings with the updater as its
// user driver.
using MakeUpdateFramework = std::function<std::unique_ptr<UpdateFramework>(UpdateUserDriver& driver)>;

}  // namespace updates
