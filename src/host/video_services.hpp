#pragma once
// The screen streaming side of the host: the X11 display, its capture, the
// pointer and the H.264 encoder behind the session's video links, and the
// session's reactions to display sleep, wake and layout changes. Host thread
// only.
#include <memory>
#include <optional>

#include "input/pointer_injection.hpp"
#include "platform/executor.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/wayland/portal_desktop.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "platform/linux/x11/x11_pointer_platform.hpp"
#include "platform/timers.hpp"
#include "session/display_events.hpp"
#include "session/video_link_service.hpp"
#include "video/background_run.hpp"
#include "video/display_catalog.hpp"
#include "video/quality.hpp"
#include "video/video_streamer.hpp"

namespace session {
class HostSessionManager;
class RemoteInputPath;
class RemoteAccessEnforcement;
class ListenerUpkeep;
struct SessionServices;
}  // namespace session
namespace files {
class FileLinks;
}
namespace anywhere {
class HostAnywhere;
}
namespace app {
class SystemAvailabilityKeeper;
}

namespace host {

// What the input path applied for each phone, as the streamers read it.
class AppliedInputView final : public video::InputLedgerView {
 public:
  explicit AppliedInputView(const input::InputLedger& ledger) : ledger_(ledger) {}
  std::uint64_t appliedCount(const protocol::Uuid& phone) const override { return ledger_.appliedCount(phone); }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid& phone) const override {
    return ledger_.anchor(phone);
  }

 private:
  const input::InputLedger& ledger_;
};

// A machine without an X display: nothing to list or capture, so every video
// link hears that no display is available.
class NoDisplay final : public video::DisplaySource,
                        public video::DisplayBoundsSource,
                        public video::CaptureBackend {
 public:
  bool hasScreenCaptureAccess() override { return true; }
  void fetchShareableContent(std::function<void(video::ContentResult)> done) override {
    done(video::ShareableContent{});
  }
  std::uint32_t mainDisplayID() override { return 0; }
  std::vector<video::ScreenDescription> screens() override { return {}; }
  void observeScreenParameterChanges(std::function<void()>) override {}
  std::map<std::uint32_t, video::DisplayRect> displayBounds() override { return {}; }
  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration&) override {
    return std::unexpected(video::captureFailure(video::CaptureError::streamCreationFailed));
  }
};

struct HostVideo {
  // With `portal` (a Wayland session) its monitors are listed and captured
  // instead of an X display's; before the owner allowed them video links
  // hear that Screen Recording is not allowed.
  static std::unique_ptr<HostVideo> open(platform::Executor hostExecutor, platform::Timers& timers,
                                         platform::Executor workExecutor, session::VideoLinkHooks hooks,
                                         platform::wayland::PortalDesktop* portal = nullptr);

  bool hasDisplay() const { return x11Source != nullptr || portal != nullptr; }
  // Host thread, at every start of listening: the screen watcher (once)
  // and the display-list and encoder warm-ups.
  void listeningStarts();

  platform::wayland::PortalDesktop* portal = nullptr;

  std::unique_ptr<platform::x11::X11DisplaySource> x11Source;  // none without an X display
  NoDisplay noDisplay;
  video::DisplaySource* source = &noDisplay;
  video::DisplayBoundsSource* bounds = &noDisplay;
  std::optional<video::DisplayCatalog> catalog;
  std::optional<platform::x11::X11CaptureBackend> capture;
  std::unique_ptr<platform::x11::X11PointerPlatform> pointer;
  std::optional<platform::h264::LibavSessionFactory> encoders;
  // The warm-ups at the start of listening; they go first, waiting for a
  // running one, while the catalogue and the factory are still there.
  video::BackgroundRun displayListWarmUp{"displays.warmup"};
  std::optional<video::EncoderWarmUp> encoderWarmUp;
  AppliedInputView ledger{input::InputLedger::shared()};
  video::CaptureGeneration generations;
  std::shared_ptr<session::VideoLinkService> links;
  std::shared_ptr<session::DisplayEvents> events;
};

// Screen streaming, before the session manager.
struct VideoNeeds {
  platform::Executor executor;
  platform::SystemTimers& timers;
  platform::Executor worker;
  // None outside a Wayland session.
  platform::wayland::PortalDesktop* portal;
  session::SessionServices& services;
  const std::shared_ptr<files::FileLinks>& fileLinks;
  const std::shared_ptr<session::HostSessionManager>& session;
  const std::shared_ptr<session::RemoteInputPath>& input;
  const std::shared_ptr<session::RemoteAccessEnforcement>& remoteAccess;
  const std::unique_ptr<app::SystemAvailabilityKeeper>& availability;
};

std::unique_ptr<HostVideo> wireVideo(const VideoNeeds& needs);

// The display events, once the listener exists.
struct VideoAttachNeeds {
  platform::Executor executor;
  platform::SystemTimers& timers;
  const std::unique_ptr<HostVideo>& video;
  const std::shared_ptr<session::HostSessionManager>& session;
  const std::shared_ptr<anywhere::HostAnywhere>& anywhere;
  const std::shared_ptr<session::ListenerUpkeep>& upkeep;
  const bool& ended;
};

void attachVideo(const VideoAttachNeeds& needs);

}  // namespace host
