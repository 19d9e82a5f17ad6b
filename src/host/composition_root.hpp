#pragma once
// The host's composition root: builds every long-lived service once, wires
// the events between them and starts the ones that run by themselves. Host
// thread only; one per process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/object_will_change.hpp"
#include "files/file_provider.hpp"
#include "host/test_settings.hpp"
#include "platform/executor.hpp"
#include "presentation/activity_presenter.hpp"
#include "presentation/hud_presenter.hpp"
#include "protocol/uuid.hpp"
#include "review/review_pairing_scene.hpp"

namespace pairing {
class PairingCoordinator;
}

namespace account {
class MacAccountEnvironment;
}

namespace app {
class StateAdapter;
}

namespace session {
class HostSessionManager;
struct SessionServices;
}

namespace updates {
class MacUpdater;
}
namespace billing {
class BillingEnvironment;
}

namespace host {

class CompositionRoot {
 public:
  // Builds and starts everything on the host thread of `runtime`, which must
  // be the calling thread's or not running yet. Without a chooser, file
  // requests find no window to choose in.
  CompositionRoot(platform::HostRuntime& runtime, TestSettings test, files::MakeFileChooser chooser = {});
  ~CompositionRoot();
  CompositionRoot(const CompositionRoot&) = delete;
  CompositionRoot& operator=(const CompositionRoot&) = delete;

  // The application is about to end: what must be stopped is stopped. Once.
  void hostWillTerminate();
  // Once the host's thread has stopped: the agent's processes have ended,
  // within their grace.
  void waitForAgentEnd();

  // The host tests drive pairing and forgetting through these.
  session::HostSessionManager& session();
  pairing::PairingCoordinator& pairingCode();

  // What the window shows.
  app::StateAdapter& stateAdapter();
  // The software updater; none before it is built.
  updates::MacUpdater* updater();
  // What the "Review Pairing" window is built with; its closures run on the
  // host thread.
  review::ReviewPairingScene reviewPairingScene();
  // The account environment the window's sign-in follows; none without one.
  account::MacAccountEnvironment* accountEnvironment();
  // The account's billing and checkout models, none without the backend;
  // and the browser.
  billing::BillingEnvironment* billing();
  std::function<bool(const std::string&)> urlOpener();

  // Host thread: a link of the host's scheme given to the program, at this
  // start or by a later one (empty for none), goes to the account's sign-in.
  void openLink(const std::string& link);

  // Raises the main window; set by the window once it exists. Host thread.
  std::function<void()> bringMainWindowForward;

  // Host thread, once the window exists: the red frames while a phone
  // controls a task go on these screens, and the notch HUD's panel, when
  // there is a factory for it.
  void attachTaskWindows(const presentation::ScreenList& screens, presentation::ActivitySurfaces surfaces,
                         presentation::MacHUDPresenter::PanelFactory hudPanel = {});
  // Host thread: the screen configuration changed.
  void taskScreensChanged();
  // Host thread: the owner came back to the application (its window became
  // the active one again), from the browser's checkout among other places.
  void applicationBecameActive();
  // The Stop Task command's state and action; none before the task windows
  // are attached.
  std::shared_ptr<presentation::ActivityPresenter> activityPresenter();

 private:
  struct Services;
  void publishMacStatus();
  void end();

  TestSettings test_;
  std::unique_ptr<Services> s_;
  std::set<protocol::Uuid> streamingPhones_;
  bool terminated_ = false;
};

}  // namespace host
