#include "platform/linux/x11/x11_display_source.hpp"

#include <X11/extensions/Xrandr.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/x11/randr_outputs.hpp"
#include "platform/linux/x11/x11_support.hpp"

namespace platform::x11 {

struct X11DisplaySource::State {
  std::optional<std::string> displayName;
  Dispatch toHostThread;

  std::mutex lock;  // the connection is used from the host thread and fetches
  std::unique_ptr<Connection> connection;
  // The outputs as last read, kept only while the watcher hears the server's
  // RandR changes: each read is several round trips, and every video link
  // asks for the main display. Under `lock`, which is held from a read to
  // its keeping, so that a change's notice always drops what was read
  // before it.
  std::optional<std::vector<OutputInfo>> known;
  bool hearingChanges = false;

  std::thread watcher;
  Wakeup wakeup;
  std::atomic<bool> stopping{false};

  std::vector<OutputInfo> outputs() {
    std::lock_guard guard(lock);
    return outputsLocked();
  }

  std::vector<OutputInfo> outputsLocked() {
    if (connection->lost()) return {};
    if (known) return *known;
    auto read = activeOutputs(connection->get());
    if (hearingChanges) known = read;
    return read;
  }

  void hearChanges(bool hearing) {
    std::lock_guard guard(lock);
    hearingChanges = hearing;
    known.reset();
  }

  void forgetOutputs() {
    std::lock_guard guard(lock);
    known.reset();
  }

  void watch(std::function<void()> onChange) {
    pthread_setname_np(pthread_self(), "x11.displays");
    auto watching = Connection::open(displayName);
    if (!watching) return;
    Display* display = watching->get();
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return;
    XRRSelectInput(display, watching->root(),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Once the server has taken the selection, every later change is heard.
    XSync(display, False);
    if (watching->lost()) return;
    hearChanges(true);
    struct Deaf {
      State* state;
      ~Deaf() { state->hearChanges(false); }
    } deaf{this};
    while (!stopping.load()) {
      waitForEvents(display, wakeup, std::chrono::nanoseconds(-1));
      if (watching->lost()) return;
      bool changed = false;
      while (!watching->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == eventBase + RRScreenChangeNotify) {
          XRRUpdateConfiguration(&event);
          changed = true;
        } else if (event.type == eventBase + RRNotify) {
          changed = true;
        }
      }
      wakeup.drain();
      if (changed) forgetOutputs();
      if (changed && !stopping.load() && onChange) toHostThread(onChange);
    }
  }
};

std::unique_ptr<X11DisplaySource> X11DisplaySource::open(const std::optional<std::string>& displayName,
                                                         Dispatch toHostThread) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  auto state = std::make_unique<State>();
  state->displayName = displayName;
  state->toHostThread = std::move(toHostThread);
  state->connection = std::move(connection);
  return std::unique_ptr<X11DisplaySource>(new X11DisplaySource(std::move(state)));
}

X11DisplaySource::X11DisplaySource(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11DisplaySource::~X11DisplaySource() {
  state_->stopping.store(true);
  state_->wakeup.signal();
  if (state_->watcher.joinable()) state_->watcher.join();
}

bool X11DisplaySource::hasScreenCaptureAccess() {
  // X11 has no capture permission; a reachable server is access.
  std::lock_guard guard(state_->lock);
  return !state_->connection->lost();
}

void X11DisplaySource::fetchShareableContent(std::function<void(video::ContentResult)> done) {
  bool lost = false;
  std::vector<OutputInfo> outputs;
  {
    std::lock_guard guard(state_->lock);
    lost = state_->connection->lost();
    if (!lost) outputs = state_->outputsLocked();
  }
  if (lost) {
    done(std::unexpected(video::DisplaySourceError::unavailable));
    return;
  }
  video::ShareableContent content;
  for (const auto& output : outputs) content.displays.push_back({output.id, output.width, output.height});
  done(std::move(content));
}

std::uint32_t X11DisplaySource::mainDisplayID() { return mainOutput(state_->outputs()); }

std::vector<video::ScreenDescription> X11DisplaySource::screens() {
  std::vector<video::ScreenDescription> list;
  for (const auto& output : state_->outputs()) {
    // A mode without timings has no known rate: leave it out of the table.
    video::ScreenDescription screen;
    if (output.refreshRate) {
      screen.screenNumber = output.id;
      screen.maximumFramesPerSecond = *output.refreshRate;
    }
    list.push_back(screen);
  }
  return list;
}

void X11DisplaySource::observeScreenParameterChanges(std::function<void()> onChange) {
  if (state_->watcher.joinable()) return;
  state_->watcher = std::thread([state = state_.get(), onChange = std::move(onChange)] { state->watch(onChange); });
}

std::map<std::uint32_t, video::DisplayRect> X11DisplaySource::displayBounds() {
  std::map<std::uint32_t, video::DisplayRect> bounds;
  for (const auto& output : state_->outputs())
    bounds[output.id] = {static_cast<double>(output.x), static_cast<double>(output.y),
                         static_cast<double>(output.width), static_cast<double>(output.height)};
  return bounds;
}

}  // namespace platform::x11
