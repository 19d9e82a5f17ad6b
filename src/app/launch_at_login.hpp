#pragma once
// Opening the host at login, as an XDG autostart entry that starts the
// running bundle's executable.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/executor.hpp"
#include "platform/file_io.hpp"
#include "platform/user_defaults.hpp"

namespace app {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The app's own login item.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual LoginItemStatus status() = 0;
  virtual std::expected<void, std::string> registerItem() = 0;
  virtual std::expected<void, std::string> unregisterItem() = 0;
};

// One argument of a desktop entry's Exec key, quoted when it needs it and
// escaped for the key's string value; none when it holds a control
// character or is not UTF-8, which an Exec line cannot carry.
std::optional<std::string> desktopExecArgument(std::string_view argument);
// The whole autostart entry for `executable`; none when its path cannot be
// written as an Exec argument.
std::optional<std::string> autostartEntry(const std::filesystem::path& executable);

// $XDG_CONFIG_HOME/autostart/<name>.desktop.
class AutostartLoginItem final : public LoginItemService {
 public:
  static constexpr std::string_view fileName = "MacTavrin.desktop";

  AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable);
  // In the user's config home, for the running executable.
  static AutostartLoginItem standard();

  // Enabled when the entry exists, starts this executable and the owner has
  // not switched it off (Hidden, X-GNOME-Autostart-enabled=false).
  LoginItemStatus status() override;
  std::expected<void, std::string> registerItem() override;
  // Removing an absent entry succeeds.
  std::expected<void, std::string> unregisterItem() override;

  std::filesystem::path file() const { return folder_ / fileName; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path executable_;
};

// Mirrors the login item's status for the pages; turns it on once by default.
class LaunchAtLoginModel {
 public:
  enum class State { on, off, changing, needsApproval, failed };
  static constexpr std::string_view defaultAppliedKey = "MacTavrin.openAtLoginDefaultApplied";

  // `standardDefaults`: where turnOn records the default as applied.
  LaunchAtLoginModel(LoginItemService& service, platform::UserDefaults& standardDefaults, platform::Executor executor);

  State state() const { return state_; }
  // Called after every change of state().
  std::function<void()> onChange;

  void refresh();
  void applyDefaultOnce(platform::UserDefaults& store);
  void turnOn();

 private:
  void setState(State state);
  State mapped();

  LoginItemService& service_;
  platform::UserDefaults& standardDefaults_;
  platform::Executor executor_;
  State state_ = State::off;
  std::shared_ptr<LaunchAtLoginModel*> self_;
};

// The path of the running executable (/proc/self/exe).
std::optional<std::filesystem::path> runningExecutable();

// Starts a new instance of `executable`, then asks the running one to end
// through `requestTermination`, whether or not the start worked.
void relaunchApplication(const std::filesystem::path& executable, const std::function<void()>& requestTermination);

}  // namespace app
