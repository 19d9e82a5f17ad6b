#include "host/video_services.hpp"

#include <boost/asio/post.hpp>

namespace host {

std::unique_ptr<HostVideo> HostVideo::open(platform::Executor hostExecutor, platform::Timers& timers,
                                           platform::Executor workExecutor, session::VideoLinkHooks hooks) {
  auto video = std::make_unique<HostVideo>();
  video->source = platform::x11::X11DisplaySource::open(
      std::nullopt, [hostExecutor](std::function<void()> f) { boost::asio::post(hostExecutor, std::move(f)); });
  if (!video->source) return nullptr;
  video->catalog.emplace(*video->source, timers.clock(), std::function<void()>{}, video::DisplayCatalog::InfoLog{});
  video->catalog->rebuildRefreshRates();
  video->capture.emplace();
  video->encoders.emplace();
  video::StreamerServices services{hostExecutor,   hostExecutor,        workExecutor,        timers,
                                   *video->source, *video->catalog,     *video->source,      *video->capture,
                                   *video->encoders, video->ledger,     nullptr,             video::VideoRateMemory::shared(),
                                   video->generations};
  video->links = session::VideoLinkService::make({hostExecutor, timers, std::move(services), std::move(hooks)});
  return video;
}

}  // namespace host
