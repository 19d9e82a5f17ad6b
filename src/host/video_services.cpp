#include "host/video_services.hpp"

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

}  // namespace host
