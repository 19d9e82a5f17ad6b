/*
 * Sets up screen capture, pointer, encoders and video links, and ties them to the session.
 * wireVideo makes the hooks, has HostVideo::open choose a display source and build the services
 * over it, then installs the link services. attachVideo adds the display events in a later step,
 * and listeningStarts begins passing screen changes to them. Callbacks therefore look up the
 * root's holders when they run instead of when they are made.
 */
#include "host/video_services.hpp"
#include "anywhere/host_anywhere.hpp"
#include "app/availability_keeper.hpp"
#include "files/file_links.hpp"
#include "host/root_step.hpp"
#include "session/host_session_manager.hpp"
#include "session/listener_upkeep.hpp"
#include "session/remote_input_path.hpp"

#include <boost/asio/post.hpp>

#include "platform/paths.hpp"

namespace host {

std::unique_ptr<HostVideo> HostVideo::open(platform::Executor hostExecutor, platform::Timers& timers,
                                           platform::Executor workExecutor, session::VideoLinkHooks hooks,
                                           platform::wayland::PortalDesktop* portal) {
  // Allocated before anything is built in it, because the callbacks and services below keep
  // pointers and references into this object. Only its ownership may move afterwards.
  auto video = std::make_unique<HostVideo>();
  video::CaptureBackend* capture = &video->noDisplay;
  video::PointerPlatform* pointer = nullptr;
  // The portal goes first: with both a portal and DISPLAY set, the X display is not opened.
  if (portal) {
    video->portal = portal;
    video->source = portal;
    video->bounds = portal;
    capture = &portal->capture();
    pointer = &portal->pointer();
  } else if (platform::processEnvironment("DISPLAY")) {
    // Read once: a host started without a display never tries to reach one.
    video->x11Source = platform::x11::X11DisplaySource::open(
        std::nullopt, [hostExecutor](std::function<void()> f) { boost::asio::post(hostExecutor, std::move(f)); });
  }
  // Tested apart from DISPLAY, because opening the display can fail although the variable is set;
  // the host then goes on as one without a display.
  if (video->x11Source) {
    video->source = video->x11Source.get();
    video->bounds = video->x11Source.get();
    video->capture.emplace();
    capture = &*video->capture;
    video->pointer = platform::x11::X11PointerPlatform::open(std::nullopt);
    pointer = video->pointer.get();
  }
  // The warm-up refers to the encoders, so they must exist first.
  video->encoders.emplace();
  video->encoderWarmUp.emplace(*video->encoders);
  auto* raw = video.get();
  video::DisplayCatalog::WarmUps warmUps{[raw] { raw->encoderWarmUp->start(); }, {}};
  // The X server is asked for its outputs off the host thread; the portal's
  // list is the host thread's own and is read at once.
  if (video->x11Source)
    warmUps.inBackground = [raw](std::function<void()> warmUp) { raw->displayListWarmUp.start(std::move(warmUp)); };
  // The warm-ups are moved in here, so the background runner has to be set before this line.
  video->catalog.emplace(*video->source, timers.clock(), std::move(warmUps));
  video->catalog->rebuildRefreshRates();
  // The values are matched by position. The first three are executors of one type, so exchanging
  // the host's and the worker's would still compile and run work in the wrong place.
  video::StreamerServices services{hostExecutor,          hostExecutor,     workExecutor,
                                   timers,                *video->source,   *video->catalog,
                                   *video->bounds,        *capture,         *video->encoders,
                                   video->ledger,         pointer,          video::VideoRateMemory::shared(),
                                   video->generations};
  video->links = session::VideoLinkService::make({hostExecutor, timers, std::move(services), std::move(hooks)});
  return video;
}

// The root's wiring of this subsystem.

std::unique_ptr<HostVideo> wireVideo(const VideoNeeds& needs) {
  // The hooks keep references to the holders and not to their present contents, since the session
  // is built from services this step helps to make.
  auto& session = needs.session;
  auto& input = needs.input;
  auto& remoteAccess = needs.remoteAccess;
  auto& availability = needs.availability;
  session::VideoLinkHooks hooks;
  // Only a link the session still lists is recorded for the input path.
  hooks.noteVideoRun = [&session, &input](const protocol::Uuid& device, const protocol::Uuid& link,
                                          std::uint32_t display, std::uint32_t generation) {
    if (!session || !input) return;
    const auto& links = session->videoLinks().links;
    auto found = links.find(device);
    // A run reported after its link has gone, or for a device with no links, is dropped.
    if (found == links.end() || !found->second.contains(link)) return;
    input->noteVideoRun(device, link, display, generation);
  };
  hooks.accessAllowed = [&remoteAccess](const protocol::Uuid& device) { return remoteAccess->check(device); };
  // Without an availability keeper the display counts as awake.
  hooks.displayIsAsleep = [&availability] { return availability && availability->displayIsAsleep(); };
  hooks.setLinkPaused = [&session](const protocol::Uuid& device, const protocol::Uuid& link, bool paused) {
    if (session) session->setVideoLinkPaused(device, link, paused);
  };
  auto video = HostVideo::open(needs.executor, needs.timers, needs.worker, std::move(hooks), needs.portal);
  if (!video->hasDisplay()) lifecycle().notice("No X display: video links hear that there is no display to capture");
  // Held weakly so that the link services do not keep the file links alive. A successful lock
  // holds them until that link has been served; if they are gone, the coroutine returns without
  // serving it.
  std::weak_ptr<files::FileLinks> weakFiles = needs.fileLinks;
  needs.services.links = std::make_shared<session::CombinedLinkServices>(
      video->links, [weakFiles](std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                                protocol::TransportEventStream events) -> boost::asio::awaitable<void> {
        if (auto links = weakFiles.lock()) {
          auto serve = links->serveFileLink(std::move(link), std::move(session), std::move(events));
          co_await std::move(serve);
        }
      });
  return video;
}

// Without video this does nothing. With it, the callbacks copy the source and bounds pointers but
// refer to the holders, and they test them at each event, because events may still arrive while
// the host is ending.
void attachVideo(const VideoAttachNeeds& needs) {
  auto& video = needs.video;
  if (!video) return;
  auto* source = video->source;
  auto* bounds = video->bounds;
  video->events = session::DisplayEvents::make(session::DisplayEvents::Dependencies{
      needs.executor,
      needs.timers,
      [&video, &session = needs.session]() -> session::DisplayEvents::Streamers {
        // An empty answer stands for no streamers when either side is missing.
        if (!video || !session) return {};
        return video->links->activeVideoStreamers();
      },
      [source, bounds] { return session::readActiveDisplays(*source, *bounds); },
      [&session = needs.session, &ended = needs.ended] { return session != nullptr && !ended; },
      [&anywhere = needs.anywhere, &ended = needs.ended] {
        if (anywhere && !ended) anywhere->networkChanged(std::nullopt, true);
      },
      [&upkeep = needs.upkeep, &ended = needs.ended] {
        if (upkeep && !ended) upkeep->rebuildListener();
      }});
}

// The events are looked up at each screen change, so changes that come before attachVideo has run
// still reach the catalog and are merely not passed on.
void HostVideo::listeningStarts() {
  // One watcher serves both the display list and the session's reactions.
  catalog->observeScreenChanges([this] {
    if (events) events->screenParametersChanged();
  });
}

}  // namespace host
