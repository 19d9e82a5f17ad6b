#pragma once
// The update framework on Linux. It reads the feed over HTTPS, offers the
// newest item above the running version, downloads its archive with a size
// cap and progress, checks the archive's Ed25519 signature with the
// bundle's public key before anything is written, unpacks it into a staging
// folder beside the program folder, and on the owner's word confirms that
// the agent stopped, swaps the two folders in one step (renameat2 with
// RENAME_EXCHANGE) and starts the new program in place of this one. A
// refused signature, a short download or a cancel leave the installed
// folder as it was.
//
// Error codes (domain updates::updateErrorDomain): 1000 the feed could not
// be fetched, 1001 the feed could not be read; 2001 the download failed,
// 2002 it ended early, 2003 it was longer than announced; 3001 the
// signature is not valid, 3002 the archive holds an unsafe entry, 3003 it
// could not be unpacked, 3004 it holds no program,
// 3005 its own version is not newer than the running one; 4001 the swap failed,
// 4002 the new program did not start (the old folder is back), 4003 the
// agent did not stop.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/executor.hpp"
#include "platform/https_client.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "updates/appcast.hpp"
#include "updates/update_framework.hpp"

namespace platform::update {

// The layer's own stored values.
inline constexpr std::string_view lastCheckTimeKey = "MacTavrinUpdater.lastCheckTime";  // seconds since 2001
inline constexpr std::string_view automaticChecksKey = "MacTavrinUpdater.automaticChecks";
inline constexpr std::string_view skippedVersionKey = "MacTavrinUpdater.skippedVersion";

class LinuxUpdateLayer final : public updates::UpdateFramework {
 public:
  struct Settings {
    Executor executor;  // the host thread, where the driver is called
    Timers* timers = nullptr;
    std::shared_ptr<HttpsClient> client;
    UserDefaults* defaults = nullptr;
    std::string feedURL;
    std::string publicEDKey;             // Base64 of 32 bytes
    std::filesystem::path bundle;        // the installed program folder
    std::string program = "mactavrin";   // Contents/MacOS/<program>
    std::string runningVersion;
    std::string runningBuild;
    // Asked right before the swap; false stops the installation.
    std::function<boost::asio::awaitable<bool>()> confirmAgentStopped;
    // Starts the new program in place of this process: true when it took
    // over. The default execs it, so it comes back only with false.
    std::function<bool(const std::filesystem::path& program)> relaunch;
  };

  static constexpr std::chrono::seconds feedTimeLimit{30};
  static constexpr std::chrono::minutes downloadTimeLimit{30};

  LinuxUpdateLayer(Settings settings, updates::UpdateUserDriver& driver);
  ~LinuxUpdateLayer() override;

  std::expected<void, updates::UpdateError> start() override;
  bool canCheckForUpdates() const override { return started_ && !busy_; }
  std::optional<WallClock::time_point> lastUpdateCheckDate() const override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  std::chrono::seconds updateCheckInterval() const override { return interval_; }
  void setUpdateCheckInterval(std::chrono::seconds interval) override;
  void checkForUpdates() override;
  void checkForUpdatesInBackground() override;
  void clearSkippedVersion() override;
  void observe(updates::Callback changed) override { observer_ = std::move(changed); }

  // The staging folder of a download being installed, beside the bundle.
  std::filesystem::path stagingPrefix() const;

 private:
  boost::asio::awaitable<void> checkSession(std::weak_ptr<LinuxUpdateLayer*> weak);
  boost::asio::awaitable<void> downloadSession(std::weak_ptr<LinuxUpdateLayer*> weak, updates::AppcastItem item);
  boost::asio::awaitable<void> installSession(std::weak_ptr<LinuxUpdateLayer*> weak, std::filesystem::path staging);
  boost::asio::awaitable<void> scheduleLoop(std::weak_ptr<LinuxUpdateLayer*> weak);
  void beginSession(bool userInitiated);
  void endSession();
  void fail(std::int64_t code, std::string description, std::filesystem::path staging = {});
  void changed();
  std::filesystem::path previousPath() const;

  Settings settings_;
  updates::UpdateUserDriver& driver_;
  bool started_ = false;
  bool busy_ = false;
  std::chrono::seconds interval_{3600};
  updates::Callback observer_;
  TaskHandle session_;
  TaskHandle schedule_;
  std::shared_ptr<LinuxUpdateLayer*> self_;
};

// Opens an https address in the desktop's browser (xdg-open, no shell).
void openInBrowser(const std::string& url);

// Replaces this process with `program`, handing it no descriptor but the
// standard three; comes back (false) only when the exec failed.
bool execProgram(const std::filesystem::path& program);

}  // namespace platform::update
