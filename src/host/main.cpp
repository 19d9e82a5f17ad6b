// The host program. Without a display, or until the window exists, it runs
// the same core with no window, on the main thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

#include "app/screen_recording_probe.hpp"
#include "host/composition_root.hpp"
#include "platform/executor.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "platform/log.hpp"

namespace {

// Ending must never hang on an outside helper (the power helper, a bus, the
// agent): past this limit the process leaves anyway, with the same status.
// It leaves room for the agent's 5 s of grace before it is killed.
constexpr auto terminationLimit = std::chrono::seconds(7);
constexpr auto settleTime = std::chrono::milliseconds(200);

void leaveWithinLimit() {
  std::thread([] {
    std::this_thread::sleep_for(terminationLimit);
    std::fflush(nullptr);
    _exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  app::ScreenRecordingProbe::screenRecordingProbeMode(argc, argv, platform::system_dbus::x11ScreenCaptureAllowed);

  std::signal(SIGPIPE, SIG_IGN);
  platform::setLogSinks({platform::makeStderrLogSink(platform::LogLevel::info), platform::makeJournalLogSink()});

  platform::HostRuntime runtime("host");
  std::optional<host::CompositionRoot> root;

  boost::asio::steady_timer settle(runtime.context());
  boost::asio::signal_set signals(runtime.context(), SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    leaveWithinLimit();
    if (root) root->hostWillTerminate();
    // A moment for the links' closing to reach the phones.
    settle.expires_after(settleTime);
    settle.async_wait([&](const boost::system::error_code&) { runtime.stop(); });
  });
  boost::asio::post(runtime.executor(), [&] { root.emplace(runtime, host::TestSettings::fromEnvironment()); });
  runtime.runOnCurrentThread();

  // Closing the main window never gets here; only the end of the process.
  root.reset();
  return 0;
}
