// The host program. With a display it shows its window: the Qt event loop
// runs on the main thread and the host thread runs the core beside it.
// Without one (or with MACTAVRIN_NO_WINDOW set, for tests that share an X
// server with the host) it runs the same core with no window, on the main
// thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <unistd.h>

#include "account/auth_configuration.hpp"
#include "account/text.hpp"
#include "account/url.hpp"
#include "app/desktop_entries.hpp"
#include "app/launch_at_login.hpp"
#include "app/screen_recording_probe.hpp"
#include "files/asking_file_chooser.hpp"
#include "account/mac_account_environment.hpp"
#include "billing/billing_environment.hpp"
#include "host/composition_root.hpp"
#include "files/stale_files.hpp"
#include "platform/allocator.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/executor.hpp"
#include "platform/linux/system_dbus/low_power_watch.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "platform/linux/secret_service/secret_service_keychain.hpp"
#include "platform/linux/x11_connect/server_loss.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "security/keychain/keychain_store.hpp"
#if HOST_HAS_WINDOW
#include <QGuiApplication>

#include "platform/linux/x11_connect/display_bell.hpp"
#include "platform/linux/x11_connect/display_reachable.hpp"
#include "ui/hud_panel_window.hpp"
#include "ui/task_windows.hpp"
#include "ui/window_application.hpp"
#endif

namespace {

// Ending must never hang on an outside helper (the power helper, a bus, the
// agent): past this limit the process leaves anyway, with the same status.
// It leaves room for the agent's 5 s of grace before it is killed.
constexpr auto terminationLimit = std::chrono::seconds(7);
constexpr auto settleTime = std::chrono::milliseconds(200);

void leaveWithinLimit() {
  std::thread([] {
    std::this_thread::sleep_for(terminationLimit);
    platform::makeLogger("lifecycle").error("The host did not end within %{public}lld s; it leaves now",
                                            static_cast<long long>(terminationLimit.count()));
    std::fflush(nullptr);
    _exit(0);
  }).detach();
}

// SIGTERM and SIGINT end the host on its own thread: what must stop stops,
// the links' closing reaches the phones, then `done` runs.
// A later signal, once `done` has run, calls `again`.
struct Termination {
  Termination(platform::HostRuntime& runtime, std::optional<host::CompositionRoot>& root, std::function<void()> done,
              std::function<void()> again = {})
      : settle(runtime.context()), signals(runtime.context(), SIGTERM, SIGINT), again(std::move(again)) {
    signals.async_wait([this, &root, done = std::move(done)](const boost::system::error_code& error, int) {
      if (error) return;
      leaveWithinLimit();
      if (root) root->hostWillTerminate();
      waitAgain();
      settle.expires_after(settleTime);
      settle.async_wait([this, done](const boost::system::error_code&) {
        finished = true;
        done();
      });
    });
  }
  void waitAgain() {
    signals.async_wait([this](const boost::system::error_code& error, int) {
      if (error) return;
      if (finished && again) again();
      waitAgain();
    });
  }
  boost::asio::steady_timer settle;
  boost::asio::signal_set signals;
  std::function<void()> again;
  bool finished = false;
};

// The link of the host's scheme among the arguments (the desktop entry's
// %u); empty when there is none.
std::string linkArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view text(argv[i]);
    if (text.size() > platform::instanceMessageLimit) continue;
    auto url = account::parseURL(text);
    if (url && url->scheme && account::asciiLowercased(*url->scheme) == account::authCallbackScheme)
      return std::string(text);
  }
  return {};
}

// What this start does with its link: the running host opens it, or this
// process becomes the user's host.
struct Instance {
  std::optional<platform::PrimaryInstance> primary;
  std::string link;
  std::shared_ptr<platform::InstanceServer> server;

  // Host thread, once the composition root exists: later starts are heard
  // from now on, and this start's own link is opened.
  void serve(platform::Executor executor, std::optional<host::CompositionRoot>& root) {
    if (primary) {
      server = platform::InstanceServer::start(executor, *primary, [&root](std::string message) {
        if (!root) return;
        platform::makeLogger("lifecycle").notice("A later start of the program handed over %{public}s",
                                                 message.empty() ? "nothing" : "a link");
        if (root->bringMainWindowForward) root->bringMainWindowForward();
        root->openLink(message);
      });
    }
    if (root) root->openLink(link);
  }
  // The server's socket belongs to the host runtime's context: it goes
  // before the runtime does.
  void stop() {
    if (server) server->stop();
    server.reset();
  }
};

// A connection of ours that loses the X server (the session ending, the
// server crashing) ends the host as SIGTERM does, on the host's thread.
void endOnServerLoss() { ::kill(::getpid(), SIGTERM); }

int runHeadless(Instance& instance) {
  platform::HostRuntime runtime("host");
  std::optional<host::CompositionRoot> root;
  Termination termination(runtime, root, [&] { runtime.stop(); });
  boost::asio::post(runtime.executor(), [&] {
    root.emplace(runtime, host::TestSettings::fromEnvironment());
    instance.serve(runtime.executor(), root);
  });
  runtime.runOnCurrentThread();
  instance.stop();
  // Closing the main window never gets here; only the end of the process.
  root.reset();
  return 0;
}

#if HOST_HAS_WINDOW
// Of the ways out of the windowed host (the window's event loop returning,
// the toolkit's exit(), the X server's loss) the first to claim the ending
// takes it; any other waits for the process to end.
std::atomic<bool> endingClaimed{false};
bool claimEnding() { return !endingClaimed.exchange(true); }
[[noreturn]] void awaitTheEnd() {
  for (;;) ::pause();
}

// The window toolkit calls exit() from its event loop when its own
// connection finds the server gone. Exit handlers and statics' destructors
// running while the host's threads still work crash, and the status would
// be 1. A thread-local object of the main thread is destroyed first in
// exit(), before any of them: it ends the host as SIGTERM does and leaves
// with status 0. An exit() from another thread reaches the same end through
// an exit handler. main's own return passes through both.
std::atomic<bool> returningFromMain{false};
std::function<void()> endBeforeExit;

void endingUnderUs() {
  if (returningFromMain.load()) return;
  // A second thread in exit() waits for the first to end the process.
  if (!claimEnding()) awaitTheEnd();
  platform::xconnect::logServerLost();
  if (endBeforeExit) endBeforeExit();
  std::fflush(nullptr);
  _exit(0);
}

struct EndingBeforeExitHandlers {
  ~EndingBeforeExitHandlers() { endingUnderUs(); }
};

bool windowWanted() {
  if (const char* off = std::getenv("MACTAVRIN_NO_WINDOW"); off && *off) return false;
  return platform::xconnect::defaultDisplayReachable();
}

int runWindowed(int argc, char** argv, Instance& instance) {
  auto options = ui::WindowOptions::fromProcess(argc, argv);
  options.alertSound = [] { platform::xconnect::ringBell(); };
  ui::WindowApplication window(argc, argv, std::move(options));
  // The sea's frame rate follows the machine's low power mode.
  platform::system_dbus::LowPowerWatch lowPower;
  const auto followingLowPower = window.followLowPower(lowPower);
  platform::HostRuntime runtime("host");
  std::optional<host::CompositionRoot> root;
  // Once the X server is gone the window's threads may be parked in Xlib
  // for good (see adoptDisplay), the main thread waiting on its renderer
  // among them, so the host ends without them: once its thread has stopped
  // nothing more is written to any store, and the agent has had its grace.
  // The loss may also come after the window was asked to quit, with a
  // SIGTERM of its own.
  const auto endWithoutTheWindow = [&runtime, &root] {
    std::thread([&runtime, &root] {
      if (!claimEnding()) return;
      runtime.stop();
      if (root) root->waitForAgentEnd();
      std::fflush(nullptr);
      _exit(0);
    }).detach();
  };
  Termination termination(
      runtime, root,
      [endWithoutTheWindow] {
        if (platform::xconnect::anyServerLost()) {
          endWithoutTheWindow();
        } else {
          ui::WindowApplication::quit();
        }
      },
      [endWithoutTheWindow] {
        if (platform::xconnect::anyServerLost()) endWithoutTheWindow();
      });
  runtime.start();
  std::promise<void> built;
  std::shared_ptr<billing::BillingModel> billingModel;
  std::shared_ptr<billing::MacCheckoutModel> checkoutModel;
  billing::UrlOpener open;
  review::ReviewPairingScene reviewScene;
  boost::asio::post(runtime.executor(), [&] {
    // A phone's "choose a file" opens in the window.
    root.emplace(runtime, host::TestSettings::fromEnvironment(), [] {
      return std::make_unique<files::AskingFileChooser>(
          files::FileQuestion{ui::WindowApplication::askForFile, ui::WindowApplication::dismissFileQuestion});
    });
    root->bringMainWindowForward = [] { ui::WindowApplication::bringMainWindowForward(); };
    if (auto* billing = root->billing()) {
      billingModel = billing->billingModel();
      checkoutModel = billing->checkoutModel();
    }
    open = root->urlOpener();
    reviewScene = root->reviewPairingScene();
    instance.serve(runtime.executor(), root);
    built.set_value();
  });
  built.get_future().wait();
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
    platform::xconnect::adoptDisplay(x11->display());
  const auto mainThread = std::this_thread::get_id();
  endBeforeExit = [&, mainThread] {
    leaveWithinLimit();
    const bool onMain = std::this_thread::get_id() == mainThread;
    if (onMain) window.detach();
    auto ended = std::make_shared<std::promise<void>>();
    auto waiting = ended->get_future();
    boost::asio::post(runtime.executor(), [&root, ended] {
      if (root) root->hostWillTerminate();
      ended->set_value();
    });
    waiting.wait_for(terminationLimit);
    if (!onMain) return;
    runtime.stop();
    root.reset();
  };
  std::atexit(endingUnderUs);
  thread_local EndingBeforeExitHandlers endingFirst;
  (void)endingFirst;
  window.setUpdater(root->updater());
  window.showMainWindow(root->stateAdapter(), runtime.executor(), root->accountEnvironment());
  if (auto* environment = root->accountEnvironment()) {
    // The owner's Sign Out goes through the environment, so remote access
    // hears of it before the store changes; looked up when chosen, since the
    // environment ends with the application.
    window.attachAccount(environment->sharedStore(), true, [&root] {
      if (auto* live = root ? root->accountEnvironment() : nullptr) live->signOut();
    }, environment);
  }
  window.attachBilling(std::move(billingModel), std::move(checkoutModel), std::move(open));
  window.attachReviewPairing(std::move(reviewScene));
  // The notch HUD and the red frames while a phone controls a task.
  ui::TaskWindows taskWindows([&] {
    boost::asio::post(runtime.executor(), [&root] {
      if (root) root->taskScreensChanged();
    });
  });
  std::promise<std::shared_ptr<presentation::ActivityPresenter>> attached;
  boost::asio::post(runtime.executor(), [&] {
    presentation::ActivitySurfaces surfaces;
    surfaces.makeEdgeWindow = ui::TaskWindows::makeEdgeWindow;
    // Clicking the HUD brings the main window forward.
    root->attachTaskWindows(taskWindows, std::move(surfaces), [] {
      return ui::makeHUDPanelWindow([] { ui::WindowApplication::bringMainWindowForward(); });
    });
    attached.set_value(root->activityPresenter());
  });
  window.onBecameActive([&runtime, &root] {
    boost::asio::post(runtime.executor(), [&root] {
      if (root) root->applicationBecameActive();
    });
  });
  window.attachStopTask(attached.get_future().get());
  window.exec();

  // The application may also end by itself (the session ending).
  if (!claimEnding()) awaitTheEnd();
  window.detach();
  auto ended = std::make_shared<std::promise<void>>();
  auto waiting = ended->get_future();
  boost::asio::post(runtime.executor(), [&root, &instance, ended] {
    instance.stop();
    root->hostWillTerminate();
    ended->set_value();
  });
  waiting.wait_for(terminationLimit);
  runtime.stop();
  root.reset();
  instance.server.reset();
  // Without its server the window is not torn down: a thread of its
  // renderer may be parked in Xlib for good (see adoptDisplay).
  if (platform::xconnect::anyServerLost()) {
    std::fflush(nullptr);
    _exit(0);
  }
  returningFromMain = true;
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  app::ScreenRecordingProbe::screenRecordingProbeMode(argc, argv, platform::system_dbus::x11ScreenCaptureAllowed);

  std::signal(SIGPIPE, SIG_IGN);
  platform::xconnect::onServerLost(endOnServerLoss);
  platform::keepLargeBuffersInHeap();
  // Debug records reach the journal only when asked for.
  const bool debugLog = platform::processEnvironment("MACTAVRIN_DEBUG_LOG") == std::optional<std::string>("1");
  platform::setLogSinks({platform::makeStderrLogSink(platform::LogLevel::info),
                         platform::makeJournalLogSink(debugLog ? platform::LogLevel::debug : platform::LogLevel::info)});

  // One host per user: a later start hands its link to the running one,
  // before it reads or sweeps any store that host is using.
  Instance instance{std::nullopt, linkArgument(argc, argv), nullptr};
  if (auto folder = platform::instanceFolder()) {
    // A host's own restart waits, past the old host's longest ending, for
    // its lock.
    const bool succeeding = platform::processEnvironment(platform::succeedingVariable).has_value();
    ::unsetenv(platform::succeedingVariable);
    auto claim = succeeding ? platform::claimInstance(*folder, instance.link, terminationLimit + std::chrono::seconds(3),
                                                      platform::ClaimMode::succeed)
                            : platform::claimInstance(*folder, instance.link, std::chrono::seconds(2));
    if (claim && !claim->primary) return 0;
    if (claim) {
      instance.primary.emplace(std::move(*claim->primary));
    } else if (claim.error() == platform::InstanceError::notAnswered ||
               claim.error() == platform::InstanceError::refused ||
               claim.error() == platform::InstanceError::foreignPeer) {
      platform::makeLogger("lifecycle").error("Another host is running but %{public}s",
                                              platform::describe(claim.error()));
      return 1;
    } else {
      platform::makeLogger("lifecycle").error("Running without the check for another host: %{public}s",
                                              platform::describe(claim.error()));
    }
  } else {
    platform::makeLogger("lifecycle").notice("No runtime folder: running without the check for another host");
  }
  // The application menu's entry and the link handler name this bundle.
  if (auto executable = app::runningExecutable()) {
    const auto icon = platform::BundleSettings::mainBundleFolder() / "Contents" / "Resources" / "mactavrin.svg";
    std::error_code missing;
    auto installed = app::installDesktopEntries(
        app::DesktopEntryFiles::in(platform::Paths::resolve()), *executable,
        std::filesystem::exists(icon, missing) ? std::optional<std::filesystem::path>(icon) : std::nullopt);
    if (!installed)
      platform::makeLogger("lifecycle").error("The desktop entries were not written: %{public}s",
                                              app::describe(installed.error()));
  }

  // Before any store is read.
  if (auto removed = files::removeStaleTemporaryFiles(platform::Paths::resolve()); removed > 0)
    platform::makeLogger("lifecycle").notice("Removed %{public}zu temporary files that an interrupted write left",
                                             removed);
  // The desktop's keyring holds the secrets when it runs.
  security::KeychainStore::useSystemKeychain(platform::secret_service::chooseSystemKeychain(
      std::make_shared<security::FileKeychain>(security::FileKeychain::standardRoot())));
#if HOST_HAS_WINDOW
  if (windowWanted()) return runWindowed(argc, argv, instance);
#endif
  return runHeadless(instance);
}
