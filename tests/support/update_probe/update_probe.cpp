// update_probe <defaults file>: prints "version=<v> build=<b> phase=<p>" as
// the updater of the bundle this program sits in sees them at start.
#include <boost/asio/io_context.hpp>
#include <cstdio>

#include "platform/bundle_settings.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "updates/mac_updater.hpp"

namespace {

// Keeps no state: start succeeds, and every setter and action is dropped. A value set through it
// is not read back, for example the interval stays 21600 s (six hours).
class QuietFramework final : public updates::UpdateFramework {
 public:
  std::expected<void, updates::UpdateError> start() override { return {}; }
  bool canCheckForUpdates() const override { return true; }
  std::optional<platform::WallClock::time_point> lastUpdateCheckDate() const override { return std::nullopt; }
  bool automaticallyChecksForUpdates() const override { return true; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  std::chrono::seconds updateCheckInterval() const override { return std::chrono::seconds(21600); }
  void setUpdateCheckInterval(std::chrono::seconds) override {}
  void checkForUpdates() override {}
  void checkForUpdatesInBackground() override {}
  void clearSkippedVersion() override {}
  void observe(updates::Callback) override {}
};

}  // namespace

int main(int argc, char** argv) {
  // Without a defaults file it leaves with exit code 2 and prints nothing.
  if (argc < 2) return 2;
  boost::asio::io_context io;
  platform::SystemTimers timers;
  platform::UserDefaults defaults(argv[1]);
  updates::MacUpdater::Dependencies deps;
  // main never runs io, so handlers queued on this executor do not run; the line printed shows
  // what constructing the updater has settled.
  deps.executor = io.get_executor();
  // Plain pointers: timers and defaults are declared before the updater, so they outlive it.
  deps.timers = &timers;
  deps.defaults = &defaults;
  deps.bundle = platform::BundleSettings::main();
  deps.makeFramework = [](updates::UpdateUserDriver&) { return std::make_unique<QuietFramework>(); };
  updates::MacUpdater updater(std::move(deps));
  const auto& state = updater.state();
  // The phase is optional and is tested before it is read; any kind but updated prints as "none".
  const bool updated = state.phase && state.phase->kind == updates::MacUpdateState::Phase::Kind::updated;
  std::printf("version=%s build=%s phase=%s\n", state.version.c_str(), state.build.c_str(),
              updated ? "updated" : "none");
  return 0;
}
