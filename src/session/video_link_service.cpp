/*
 * Runs one coroutine per video link: it creates a streamer, lets it open the link's sealed records
 * one by one, and passes the decoded messages to dispatch. The list of streamers is shared between
 * these loops, stopVideo and the idle task that decides when picture memory can be given back.
 * That task also compares a count of ended streams before and after its sleep. A link that ends
 * normally stops its liveness watch, then its streamer, and only then leaves the list.
 * CombinedLinkServices forwards video links here and file links to an optional callback.
 */
#include "session/video_link_service.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

#include "platform/log.hpp"
#include "protocol/link_class.hpp"
#include "protocol/payloads/video.hpp"
#include "protocol/small_payloads.hpp"
#include "protocol/transport/sealed_records.hpp"
#include "protocol/video_payloads.hpp"
#include "session/peer_liveness.hpp"
#include "video/stream_buffers.hpp"
#include "video/viewer_report.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::Uuid;

// What dispatch knows about its link. It is built once per link and lives in the frame of
// serveVideoLink, which awaits dispatch, so the reference stays valid while a handler is
// suspended.
struct VideoLinkService::Served {
  Uuid device;
  Uuid linkID;
  protocol::LinkClass linkClass = protocol::LinkClass::lan;
  std::shared_ptr<video::VideoStreamer> streamer;
};

// The service must be owned by a shared_ptr: serveVideoLink calls shared_from_this, which throws
// std::bad_weak_ptr otherwise.
std::shared_ptr<VideoLinkService> VideoLinkService::make(Dependencies dependencies) {
  return std::make_shared<VideoLinkService>(std::move(dependencies));
}

VideoLinkService::VideoLinkService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// The strong pointer serves only to reach the executor. The posted task carries the weak one, so a
// queued report does not keep the service alive.
void VideoLinkService::reportConfigured(std::weak_ptr<VideoLinkService> weak, Uuid device, Uuid link,
                                        std::uint32_t display, std::uint32_t generation) {
  auto self = weak.lock();
  if (!self) return;
  // The streamer reports from its strand; the session's books are the host's.
  asio::post(self->deps_.executor, [weak = std::move(weak), device, link, display, generation] {
    // The service may have gone between the post and this run; the report is then dropped.
    auto service = weak.lock();
    if (service && service->deps_.hooks.noteVideoRun) service->deps_.hooks.noteVideoRun(device, link, display, generation);
  });
}

// Compares pointers, not devices, so a phone's other links keep their streamers. Removing one that
// is not in the list does nothing.
void VideoLinkService::removeStreamer(const std::shared_ptr<video::VideoStreamer>& streamer) {
  std::erase(streamers_, streamer);
}

// A phone can have several video links, so the search goes on after a match. The streamers stay in
// the list until their own serveVideoLink removes them.
void VideoLinkService::stopVideo(const Uuid& device) {
  for (const auto& streamer : streamers_)
    if (streamer->deviceID() == device) streamer->outbox().close();
}

asio::awaitable<void> VideoLinkService::serveVideoLink(Uuid device, Uuid linkID,
                                                       std::shared_ptr<protocol::FrameLink> link,
                                                       security::SecureSession session,
                                                       protocol::TransportEventStream events) {
  // Keeps the service alive for as long as the link is served; the hooks reference and the raw
  // pointer in Cleanup depend on it.
  auto self = shared_from_this();
  const auto& hooks = deps_.hooks;
  auto asleepNow = [&hooks] { return hooks.displayIsAsleep && hooks.displayIsAsleep(); };

  std::weak_ptr<VideoLinkService> weak = self;
  // Holds the service weakly, because the service's list owns the streamer: a strong pointer here
  // would let a listed streamer keep its own owner alive.
  video::VideoStreamer::ConfiguredCallback onConfigured = [weak, device, linkID](std::uint32_t display,
                                                                                 std::uint32_t generation) {
    reportConfigured(weak, device, linkID, display, generation);
  };
  // The secure session moves into the streamer, so records can from now on be opened only through
  // openRecord. The link is copied, as the watch and the closing below still need it.
  auto streamer = video::VideoStreamer::create(link, std::move(session), device, std::move(onConfigured),
                                               deps_.streamers);
  streamers_.push_back(streamer);
  // Should the loop be torn down mid-way (its task cancelled or destroyed),
  // the streamer still leaves the list and sends nothing more; its last
  // owner's release stops capture and coding.
  struct Cleanup {
    VideoLinkService* service;  // kept alive by `self`
    std::shared_ptr<video::VideoStreamer> streamer;
    bool done = false;
    // A destructor cannot co_await, so this path closes the outbox instead of awaiting stop.
    // Because cleanup is declared after self, it is destroyed first, while the service still
    // exists.
    ~Cleanup() {
      if (done) return;
      streamer->outbox().close();
      service->removeStreamer(streamer);
    }
  } cleanup{this, streamer};

  // The display may fall asleep or wake while start is awaited, so its state is read on both
  // sides. Awake before and asleep after leads to a pause, asleep before and awake after to a
  // resume; equal readings need nothing.
  const bool asleepAtStart = asleepNow();
  auto start = streamer->start(asleepAtStart);
  co_await std::move(start);
  const bool asleepAfterStart = asleepNow();
  if (asleepAfterStart != asleepAtStart) {
    if (asleepAfterStart) {
      auto pause = streamer->pauseForDisplaySleep();
      co_await std::move(pause);
    } else {
      auto resume = streamer->resumeAfterDisplayWake();
      co_await std::move(resume);
    }
  }
  platform::Logger::session().info("Streaming video to %{public}s", device.uuidString());

  auto watch = PeerLivenessWatch::makeVideo(link, deps_.timers.clock(), deps_.timers, deps_.executor);
  auto watching = watch->start(livenessTick);
  co_await std::move(watching);

  const Served served{device, linkID, link->linkClass(), streamer};
  bool rejected = false;
  for (;;) {
    auto next = protocol::nextSealedRecord(events);
    auto record = co_await std::move(next);
    // No record means the event stream has ended, which is the ordinary way out of the loop.
    if (!record) break;
    auto open = streamer->openRecord(*record);
    auto opened = co_await std::move(open);
    if (!opened) {
      platform::Logger::security().error("Closing video connection: secure record rejected (%{public}s)",
                                         security::describe(opened.error()));
      // Remembered for after the loop, where a rejected record makes this function close the link
      // itself. After an ordinary end that is left to the caller.
      rejected = true;
      break;
    }
    auto message = ProtocolMessage::decode(*opened);
    // Counts as a sign of life even when the message does not decode or access is denied, since
    // the record did open. A rejected record never gets this far.
    watch->noteHeard();
    // Asked again for each opened record, so a withdrawn permission takes effect at the next one.
    // The message is dropped, but the loop goes on reading until the link ends.
    if (hooks.accessAllowed && !hooks.accessAllowed(device)) {
      streamer->outbox().close();
      continue;
    }
    // Unlike a record that fails to open, a message that does not decode is skipped and the link
    // continues.
    if (!message) continue;
    // Awaited before the next record is read, so the messages of one link are handled strictly in
    // order of arrival.
    auto handle = dispatch(*message, served);
    co_await std::move(handle);
  }

  auto unwatch = watch->stop();
  co_await std::move(unwatch);
  auto stop = streamer->stop();
  co_await std::move(stop);
  if (rejected) {
    auto close = link->close();
    co_await std::move(close);
  }
  removeStreamer(streamer);
  // Set only after the awaits above have finished. If the coroutine is destroyed during one of
  // them, the flag is still false and Cleanup does the removal.
  cleanup.done = true;
  giveBackWhenIdle();
}

// The count goes up before the early return, so a task already waiting learns of this end. If it
// went to sleep at 4 and wakes to find 5, it sleeps another three seconds. The pending flag keeps
// it to one waiting task.
void VideoLinkService::giveBackWhenIdle() {
  ++streamEnds_;
  if (giveBackPending_) return;
  giveBackPending_ = true;
  platform::spawnTask(deps_.executor, giveBackAfterQuiet(weak_from_this()));
}

asio::awaitable<void> VideoLinkService::giveBackAfterQuiet(std::weak_ptr<VideoLinkService> weak) {
  for (;;) {
    auto self = weak.lock();
    if (!self) co_return;
    const auto ends = self->streamEnds_;
    platform::Timers& timers = self->deps_.timers;
    // Released before the sleep, so that waiting does not prolong the service's life. The service
    // only refers to the timers, so letting it go does not destroy them.
    self.reset();
    auto quiet = timers.sleepForUptime(givingBackQuiet);
    co_await std::move(quiet);
    self = weak.lock();
    if (!self) co_return;
    // A stream that runs now gives back after it ends; one that came and
    // went meanwhile starts the quiet afresh.
    if (!self->streamers_.empty()) {
      // Cleared so that the end of the running stream can start a new task.
      self->giveBackPending_ = false;
      co_return;
    }
    if (self->streamEnds_ != ends) continue;
    self->giveBackPending_ = false;
    // Runs on the streamers' work executor rather than the host's, and captures nothing, so it
    // does not depend on the service still existing.
    asio::post(self->deps_.streamers.workExecutor, [] {
      video::StreamBuffers::giveBackFreeMemory();
      platform::Logger::encoder().info("No stream runs; %{public}ld bytes of pictures still held",
                                       static_cast<long>(video::StreamBuffers::shared().held()));
    });
    co_return;
  }
}

// Handles one message. When the payload is not of the type its kind calls for, the message is
// ignored and the link goes on.
asio::awaitable<void> VideoLinkService::dispatch(const ProtocolMessage& message, const Served& served) {
  const auto& streamer = served.streamer;
  switch (message.kind) {
    case MessageKind::ping: {
      const auto* token = message.payloadAs<std::uint64_t>();
      if (!token) co_return;
      // Both answers carry the ping's token: a ping with 7 queues a pong with 7, then a clock
      // message with 7.
      streamer->enqueueControl(ProtocolMessage::pong(*token));
      // The streamer stamps its uptime into macNanos as the message leaves.
      streamer->enqueueControl(ProtocolMessage::videoClock(protocol::VideoClockPayload{*token, 0}));
      co_return;
    }
    case MessageKind::selectDisplay: {
      const auto* payload = message.payloadAs<protocol::SelectDisplayPayload>();
      if (!payload) co_return;
      auto select = streamer->selectDisplay(payload->displayID);
      co_await std::move(select);
      co_return;
    }
    case MessageKind::videoAck: {
      if (const auto* payload = message.payloadAs<protocol::VideoAckPayload>()) streamer->handleAck(payload->sequence);
      co_return;
    }
    case MessageKind::viewerReport: {
      if (const auto* payload = message.payloadAs<protocol::ViewerReportPayload>()) {
        platform::Logger::encoder().notice("%{public}s", video::viewerReportLogMessage(served.linkClass, *payload));
      }
      co_return;
    }
    case MessageKind::phoneTimeline: {
      if (const auto* payload = message.payloadAs<protocol::PhoneTimelinePayload>()) {
        platform::Logger::encoder().notice("phone_timeline link=%{public}s %{public}s",
                                           protocol::describe(served.linkClass), payload->line);
      }
      co_return;
    }
    case MessageKind::qualityPreference: {
      const auto* payload = message.payloadAs<protocol::QualityPreferencePayload>();
      if (!payload) co_return;
      auto apply = streamer->applyQuality(payload->profile);
      co_await std::move(apply);
      co_return;
    }
    case MessageKind::requestKeyFrame:
      streamer->requestKeyFrame();
      co_return;
    case MessageKind::pauseVideo: {
      // The session is told before the streamer's pause is awaited, so its record does not wait
      // for the streamer. Resuming keeps the same order.
      if (deps_.hooks.setLinkPaused) deps_.hooks.setLinkPaused(served.device, served.linkID, true);
      auto pause = streamer->pauseForPhoneAway();
      co_await std::move(pause);
      co_return;
    }
    case MessageKind::resumeVideo: {
      if (deps_.hooks.setLinkPaused) deps_.hooks.setLinkPaused(served.device, served.linkID, false);
      auto resume = streamer->resumeForPhoneBack();
      co_await std::move(resume);
      co_return;
    }
    case MessageKind::pointerOverlay: {
      auto policy = streamer->setPointerPolicy();
      co_await std::move(policy);
      co_return;
    }
    // Kinds that have no case here are dropped without a log line, and the link stays open.
    default:
      co_return;
  }
}

// ---- LinkServices ----

CombinedLinkServices::CombinedLinkServices(std::shared_ptr<VideoLinkService> video, ServeFileLink files)
    : video_(std::move(video)), files_(std::move(files)) {}

asio::awaitable<void> CombinedLinkServices::serveVideoLink(Uuid device, Uuid linkID,
                                                           std::shared_ptr<protocol::FrameLink> link,
                                                           security::SecureSession session,
                                                           protocol::TransportEventStream events) {
  auto serve = video_->serveVideoLink(std::move(device), std::move(linkID), std::move(link), std::move(session),
                                      std::move(events));
  co_await std::move(serve);
}

asio::awaitable<void> CombinedLinkServices::serveFileLink(std::shared_ptr<protocol::FrameLink> link,
                                                          security::SecureSession session,
                                                          protocol::TransportEventStream events) {
  // A callback, when set, takes over the link, the session and the events, and this coroutine ends
  // when the callback's does.
  if (files_) {
    auto serve = files_(std::move(link), std::move(session), std::move(events));
    co_await std::move(serve);
    co_return;
  }
  platform::Logger::session().notice("Closing %{public}s (file): file links are not served yet",
                                     link->peerDescription());
  auto close = link->close();
  co_await std::move(close);
}

void CombinedLinkServices::stopVideo(const Uuid& device) { video_->stopVideo(device); }

}  // namespace session
