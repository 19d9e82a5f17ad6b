#pragma once
// The host's window: the Qt application on the process's main thread, the
// main window over the state adapter, and the way the host thread reaches
// it. No Qt types here, so the host program's entry stays free of them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/low_power_mode.hpp"
#include "app/state_adapter.hpp"
#include "billing/checkout_model.hpp"
#include "platform/executor.hpp"
#include "presentation/activity_presenter.hpp"

namespace account {
class AccountStore;
class MacAccountEnvironment;
}  // namespace account
namespace updates {
class MacUpdater;
}
namespace review {
struct ReviewPairingScene;
}

namespace ui {

struct WindowOptions {
  // "--reduce-motion" / "--no-reduce-motion" or MACTAVRIN_REDUCE_MOTION=1/0
  // win over the desktop's animation setting.
  std::optional<bool> reduceMotionOverride;
  // MACTAVRIN_UI_DUMP: tests only. The window's accessibility tree is
  // written to this JSON file as it changes.
  std::optional<std::string> dumpPath;
  // The desktop's alert sound; none: silent.
  std::function<void()> alertSound;

  static WindowOptions fromProcess(int argc, char** argv);
};

// The desktop's "enable-animations" (GNOME), none where it cannot be read.
std::optional<bool> desktopAnimationsEnabled();

class WindowApplication {
 public:
  // Makes the Qt application; the caller has checked that a display opens.
  WindowApplication(int& argc, char** argv, WindowOptions options);
  ~WindowApplication();
  WindowApplication(const WindowApplication&) = delete;
  WindowApplication& operator=(const WindowApplication&) = delete;

  // GUI thread, before showMainWindow: the updater whose state the update
  // views show (host thread object); none leaves them out.
  void setUpdater(updates::MacUpdater* updater);
  // GUI thread, after showMainWindow: the account views follow the store
  // (read on the host thread) and the account menu's Sign Out runs
  // `signOut` on the host thread (the store's own sign-out without one).
  // With an environment (a host-thread object that outlives the window's
  // account views) the views show the account picture it downloads.
  void attachAccount(std::shared_ptr<account::AccountStore> store, bool configured,
                     std::function<void()> signOut = {}, account::MacAccountEnvironment* pictures = nullptr);
  // GUI thread: shows the main window, fed by the adapter from now on; with
  // an account environment the window follows its sign-in state.
  void showMainWindow(app::StateAdapter& state, platform::Executor host,
                      account::MacAccountEnvironment* environment = nullptr);
  // GUI thread, after showMainWindow: the Plan & Billing page, the checkout
  // sheets and the sidebar follow these host-thread models; presses run on
  // the host thread. `open` takes the addresses meant for the browser.
  void attachBilling(std::shared_ptr<billing::BillingModel> model, std::shared_ptr<billing::MacCheckoutModel> checkout,
                     billing::UrlOpener open);
  // GUI thread, after showMainWindow: the account menu's hidden "Review
  // Pairing…" command (while the backend's flag is set and Alt is held) and
  // the "Review Pairing" window it opens, over the host-thread scene.
  void attachReviewPairing(review::ReviewPairingScene scene);
  // The Stop Task command (Ctrl+.) follows the presenter's `canStop` and
  // calls its stop action.
  void attachStopTask(std::shared_ptr<presentation::ActivityPresenter> presenter);
  // GUI thread: stops the feed (waits for the host thread) before the
  // adapter or the window goes.
  void detach();
  // GUI thread: the window's animations follow the machine's low power
  // mode until the token goes, which must happen before `mode` ends.
  [[nodiscard]] app::ScopedToken followLowPower(app::LowPowerMode& mode);
  // GUI thread: `action` runs on the GUI thread each time the application
  // becomes the active one (one of its windows takes the focus).
  void onBecameActive(std::function<void()> action);
  // Runs the event loop until quit().
  int exec();
  // Any thread.
  static void quit();
  // Any thread: raises the main window, or shows it again after it was closed.
  static void bringMainWindowForward();
  // Any thread: the window's file dialog, brought forward, asks the person
  // for a file; `answer` is called once on the GUI thread, with none when
  // they cancelled or there is no window to ask in.
  static void askForFile(std::function<void(std::optional<std::filesystem::path>)> answer);
  // Any thread: closes the file dialog without waiting for its answer.
  static void dismissFileQuestion();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
