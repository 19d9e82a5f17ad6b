#include "host/video_services.hpp"
#include "host/composition_root_services.hpp"

#include <boost/asio/post.hpp>

namespace host {

std::unique_ptr<HostVideo> HostVideo::open(platform::Executor hostExecutor, platform::Timers& timers,
                                           platform::Executor workExecutor, session::VideoLinkHooks hooks,
                                           platform::wayland::PortalDesktop* portal) {
  auto video = std::make_unique<HostVideo>();
  video::CaptureBackend* capture = &video->noDisplay;
  video::PointerPlatform* pointer = nullptr;
  if (portal) {
    video->portal = portal;
    video->source = portal;
    video->bounds = portal;
    capture = &portal->capture();
    pointer = &portal->pointer();
  } else {
    video->x11Source = platform::x11::X11DisplaySource::open(
        std::nullopt, [hostExecutor](std::function<void()> f) { boost::asio::post(hostExecutor, std::move(f)); });
  }
  if (video->x11Source) {
    video->source = video->x11Source.get();
    video->bounds = video->x11Source.get();
    video->capture.emplace();
    capture = &*video->capture;
    video->pointer = platform::x11::X11PointerPlatform::open(std::nullopt);
    pointer = video->pointer.get();
  }
  video->catalog.emplace(*video->source, timers.clock());
  video->catalog->rebuildRefreshRates();
  video->encoders.emplace();
  video::StreamerServices services{hostExecutor,          hostExecutor,     workExecutor,
                                   timers,                *video->source,   *video->catalog,
                                   *video->bounds,        *capture,         *video->encoders,
                                   video->ledger,         pointer,          video::VideoRateMemory::shared(),
                                   video->generations};
  video->links = session::VideoLinkService::make({hostExecutor, timers, std::move(services), std::move(hooks)});
  return video;
}

// The root's wiring of this subsystem.

void CompositionRoot::wireVideo(session::SessionServices& services) {
  auto& s = *s_;
  session::VideoLinkHooks hooks;
  // Only a link the session still lists is recorded for the input path.
  hooks.noteVideoRun = [this](const protocol::Uuid& device, const protocol::Uuid& link, std::uint32_t display,
                              std::uint32_t generation) {
    if (!s_->session || !s_->input) return;
    const auto& links = s_->session->videoLinks().links;
    auto found = links.find(device);
    if (found == links.end() || !found->second.contains(link)) return;
    s_->input->noteVideoRun(device, link, display, generation);
  };
  hooks.accessAllowed = [this](const protocol::Uuid& device) { return s_->remoteAccess->check(device); };
  hooks.displayIsAsleep = [this] { return s_->availability && s_->availability->displayIsAsleep(); };
  hooks.setLinkPaused = [this](const protocol::Uuid& device, const protocol::Uuid& link, bool paused) {
    if (s_->session) s_->session->setVideoLinkPaused(device, link, paused);
  };
  s.video = HostVideo::open(s.executor, s.timers, s.worker.executor(), std::move(hooks), s.portal.get());
  if (!s.video->hasDisplay()) lifecycle().notice("No X display: video links hear that there is no display to capture");
  std::weak_ptr<files::FileLinks> fileLinks = s.fileLinks;
  services.links = std::make_shared<session::CombinedLinkServices>(
      s.video->links, [fileLinks](std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                                  protocol::TransportEventStream events) -> asio::awaitable<void> {
        if (auto links = fileLinks.lock()) {
          auto serve = links->serveFileLink(std::move(link), std::move(session), std::move(events));
          co_await std::move(serve);
        }
      });
}

void CompositionRoot::attachVideo() {
  auto& s = *s_;
  if (!s.video) return;
  auto* source = s.video->source;
  auto* bounds = s.video->bounds;
  s.video->events = session::DisplayEvents::make(session::DisplayEvents::Dependencies{
      s.executor,
      s.timers,
      [this]() -> session::DisplayEvents::Streamers {
        if (!s_->video || !s_->session) return {};
        return s_->video->links->activeVideoStreamers();
      },
      [source, bounds] { return session::readActiveDisplays(*source, *bounds); },
      [this] { return s_->session != nullptr && !terminated_; },
      [this] {
        if (s_->anywhere && !terminated_) s_->anywhere->networkChanged(std::nullopt, true);
      },
      [this] {
        if (s_->upkeep && !terminated_) s_->upkeep->rebuildListener();
      }});
  // One watcher serves both the display list and the session's reactions.
  source->observeScreenParameterChanges([this] {
    if (!s_->video) return;
    s_->video->catalog->invalidate();
    if (s_->video->events) s_->video->events->screenParametersChanged();
  });
}

}  // namespace host
