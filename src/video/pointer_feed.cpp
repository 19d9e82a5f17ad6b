// The pointer for a phone that draws it itself: its position on the captured
// display (the host's own recent posts win over a lagging platform) and its
// shape whenever it changes.
#include <chrono>

#include "platform/log.hpp"
#include "video/streamer_async.hpp"
#include "video/video_streamer.hpp"

namespace video {

namespace asio = boost::asio;

namespace {

// The right and bottom edges are outside: a display at x 0 with width 100 holds 99.5 but not 100.
bool contains(const DisplayRect& rect, const protocol::Point& p) {
  return p.x >= rect.x && p.x < rect.x + rect.width && p.y >= rect.y && p.y < rect.y + rect.height;
}

}  // namespace

// Ticks until cancelled or the streamer is gone. The first tick forces a shape check; later ones
// do so every 3 ticks of 33 ms on a relay or 6 of 16 ms elsewhere, so roughly every 100 ms on
// both.
asio::awaitable<void> runPointerFeed(std::weak_ptr<VideoStreamer> weak, platform::Timers& timers,
                                     protocol::LinkClass link) {
  const bool relay = link == protocol::LinkClass::relay;
  const auto interval = std::chrono::milliseconds(relay ? 33 : 16);
  const std::int64_t shapeEvery = relay ? 3 : 6;
  std::int64_t n = 0;
  bool force = true;
  for (;;) {
    auto cancelled = platform::isCancelled();
    if (co_await std::move(cancelled)) co_return;
    {
      // The strong reference lasts for the whole tick and is dropped before the sleep, so a
      // sleeping feed doesn't keep the streamer alive.
      auto self = weak.lock();
      if (!self) co_return;
      auto tick = self->pointerTick(force);
      co_await std::move(tick);
    }
    auto sleep = timers.sleepForUptime(interval);
    co_await std::move(sleep);
    n += 1;
    force = n % shapeEvery == 0;
  }
}

void VideoStreamer::startPointerFeed() {
  if (pointerOnIPhone_) return;
  pointerOnIPhone_ = true;
  platform::Logger::capture().info("The iPhone draws the pointer: leaving it out of the picture");
  // Without a running stream this fails; the next opening leaves the cursor out.
  (void)captureSession_->setShowsCursor(false);
  // The task gets a weak pointer, since the streamer holds the task and a strong one would tie the
  // two together.
  if (!pointerFeed_)
    pointerFeed_ = platform::spawnTask(strand_, runPointerFeed(weak_from_this(), services_.timers, linkClass_));
}

// Sends the position first, then looks at the shape, so a slow shape read doesn't delay the
// position of this tick.
asio::awaitable<void> VideoStreamer::pointerTick(bool force) {
  if (!lifecycle_.isLive() || !capturedBounds_) co_return;
  const PointerAnchor anchor = services_.inputLedger.anchor(deviceID_).value_or(PointerAnchor{});
  PointerPlatform* pointer = services_.pointer;
  std::optional<protocol::Point> location = pointer ? pointer->currentLocation() : std::nullopt;
  const Nanos at = now();
  // The host's own post replaces the platform's location only while it is fresh. One stamped later
  // than `at` is passed over before the age is computed.
  if (anchor.posted && anchor.postedAt <= at && at - anchor.postedAt <= postedPointerFreshness)
    location = anchor.posted;

  protocol::PointerPositionPayload candidate;
  candidate.stamp = anchor.stamp;
  // Positions are relative to the display's origin: 2000 on a display starting at x 1920 is sent
  // as 80. Outside the display the point stays unset, and that change is sent too.
  if (location && contains(*capturedBounds_, *location))
    candidate.point = protocol::Point{location->x - capturedBounds_->x, location->y - capturedBounds_->y};
  if (!sentPointer_ || *sentPointer_ != candidate) {
    sentPointer_ = candidate;
    enqueue(protocol::ProtocolMessage::pointerPosition(candidate), VideoOutbox::Kind::control);
  }

  // Until a first shape has gone out, unforced ticks try as well.
  if (!pointer || !(force || !sentShape_)) co_return;
  struct Found {
    std::int64_t fingerprint = 0;
    protocol::PointerShapePayload payload;
  };
  // A copy for the lambda, which runs on the host executor and so doesn't read sentShape_ from
  // there.
  const std::optional<std::int64_t> known = sentShape_;
  auto reading = detail::offload(services_.hostExecutor, [pointer, known]() -> std::optional<Found> {
    auto shape = pointer->readShape();
    if (!shape) return std::nullopt;
    // Comparing before encodePNG spares the encoding when the shape is unchanged.
    if (known && *known == shape->fingerprint) return std::nullopt;
    auto png = pointer->encodePNG(shape->image);
    if (!png) return std::nullopt;
    return Found{shape->fingerprint, {std::move(*png), shape->hotSpot, shape->size}};
  });
  auto found = co_await std::move(reading);
  if (!found) co_return;
  // Set only after a successful read and encoding, so a failed one is tried again on a later tick.
  sentShape_ = found->fingerprint;
  enqueue(protocol::ProtocolMessage::pointerShape(std::move(found->payload)), VideoOutbox::Kind::control);
}

}  // namespace video
