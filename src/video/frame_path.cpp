// From coded pictures to sealed messages on the link: numbering, key-frame
// requests, acknowledgements and the one send loop per streamer.
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "platform/log.hpp"
#include "video/video_streamer.hpp"

namespace video {

namespace asio = boost::asio;

std::function<void()> VideoStreamer::keyFrameNeededHook(std::shared_ptr<DeliveryPacer> pacer,
                                                        std::weak_ptr<H264Encoder> encoder, platform::Executor work) {
  return [pacer = std::move(pacer), encoder = std::move(encoder), work = std::move(work)] {
    if (!pacer->admitKeyFrame()) return;  // the pacer keeps the deferral
    asio::post(work, [encoder] {
      if (auto e = encoder.lock()) e->requestKeyFrame();
    });
  };
}

void VideoStreamer::onParameterSets(const protocol::Bytes& sps, const protocol::Bytes& pps,
                                    const CaptureDisplay& display, std::uint32_t generation,
                                    std::optional<DisplayRect> bounds) {
  protocol::VideoConfigPayload config;
  config.width = static_cast<std::uint32_t>(std::max(display.width, 0));
  config.height = static_cast<std::uint32_t>(std::max(display.height, 0));
  config.sps = sps;
  config.pps = pps;
  config.displayID = display.id;
  config.generation = generation;
  const auto geometry = configGeometry(bounds);
  config.originX = geometry.originX;
  config.originY = geometry.originY;
  config.widthPt = geometry.widthPt;
  config.heightPt = geometry.heightPt;
  enqueue(protocol::ProtocolMessage::videoConfig(std::move(config)), VideoOutbox::Kind::control);
  if (onConfigured_) onConfigured_(display.id, generation);
}

void VideoStreamer::onEncodedFrame(const H264Encoder::EncodedFrame& frame, std::uint32_t generation,
                                   std::int64_t startBitRate) {
  protocol::VideoFramePayload payload;
  payload.isKeyFrame = frame.isKeyFrame;
  payload.sampleData = frame.sampleData;
  payload.sequence = sequence_->next();
  payload.captureNanos = frame.captureNanos;
  payload.sentNanos = 0;
  payload.inputsApplied = frame.inputsApplied ? *frame.inputsApplied : services_.inputLedger.appliedCount(deviceID_);
  const std::size_t bytes = payload.sampleData.size();
  enqueue(protocol::ProtocolMessage::videoFrame(std::move(payload)),
          frame.isKeyFrame ? VideoOutbox::Kind::keyFrame : VideoOutbox::Kind::frame);
  if (!frame.isKeyFrame) return;
  asio::post(strand_, [self = shared_from_this()] { self->noteRestored(); });
  if (firstKeyFrame_->claim()) {
    const std::string line = std::string("live_screen_mark firstKeyframeEncoded link=") +
                             protocol::describe(linkClass_) +
                             " ms=" + std::to_string(elapsed(now(), createdAt_) / nanosPerMilli) +
                             " bytes=" + std::to_string(bytes) + " generation=" + std::to_string(generation) +
                             " start_kbps=" + std::to_string(startBitRate / 1000);
    platform::Logger::encoder().notice("%{public}s", line);
  }
}

void VideoStreamer::noteRestored() {
  if (!captureRecovery_.isBlocked && !captureRecovery_.restoredAt) captureRecovery_.restoredAt = nowSeconds();
}

void VideoStreamer::requestKeyFrameOnStrand() {
  keyFrameRequestsHeard_ += 1;
  const Nanos at = now();
  if (at - lastKeyFrameRequest_ < keyFrameRequestSpacing) return;
  if (!encoder_) return;
  if (!pacer_->admitKeyFrame()) return;  // deferred: the next ack with room or admitted picture delivers it
  lastKeyFrameRequest_ = at;
  asio::post(services_.workExecutor, [encoder = encoder_] { encoder->requestKeyFrame(); });
}

asio::awaitable<void> runKeyFrameRefresh(std::weak_ptr<VideoStreamer> weak, platform::Timers& timers) {
  // As with the statistics: a cancelled refresh ends without a thrown exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    Nanos wait = 0;
    {
      auto self = weak.lock();
      if (!self) co_return;
      wait = self->refreshKeyFrame();
    }
    auto sleep = timers.sleepForUptime(std::chrono::nanoseconds(wait));
    if (co_await std::move(sleep) == platform::SleepResult::cancelled) co_return;
    auto cancelled = platform::isCancelled();
    if (co_await std::move(cancelled)) co_return;
  }
}

void VideoStreamer::startKeyFrameRefresh() {
  if (keyFrameRefresh_) return;
  keyFrameRefresh_ = platform::spawnTask(strand_, runKeyFrameRefresh(weak_from_this(), services_.timers));
}

// A still screen yields no pictures, so the encoder alone would never make
// another key frame there, and a phone that joins or lost a frame would wait
// for its own request. The key frame is asked for a while before the gap is
// reached: coding a whole picture and the wait for the timer take a few
// frames on a busy machine.
Nanos VideoStreamer::refreshKeyFrame() {
  const Nanos frame = nanosPerSecond / static_cast<Nanos>(std::max(frameRate_, 1));
  const Nanos lead = std::max(2 * frame, keyFrameRefreshLead);
  const Nanos refreshAfter = maxKeyFrameGap > 2 * lead ? maxKeyFrameGap - lead : maxKeyFrameGap / 2;
  if (!encoder_ || !lifecycle_.isLive() || captureHalted_) return refreshAfter;
  const auto last = encoder_->lastKeyFrameAt();
  if (!last) return refreshAfter;  // the first coded picture is a key frame
  const Nanos at = now();
  const Nanos due = *last + refreshAfter;
  if (at < due) return due - at;
  const auto submitted = encoder_->lastSubmissionAt();
  if (submitted && elapsed(at, *submitted) < 2 * frame) {
    // The screen moves: the next picture, which passes the pacer itself, is the key frame.
    encoder_->markNextKeyFrame();
  } else if (pacer_->admitKeyFrame()) {
    // Still: the last picture again, as a phone's request would have it.
    asio::post(services_.workExecutor, [encoder = encoder_] { encoder->requestKeyFrame(); });
  }
  // Look again a frame later, by when the key frame is out (or the pacer's
  // deferral has delivered it).
  return frame;
}

void VideoStreamer::handleAckOnStrand(std::uint32_t sequence) {
  const auto outcome = pacer_->acknowledge(sequence);
  if (!encoder_) return;
  if (outcome.bitRate && outcome.bitRate != appliedBitRate_) {
    appliedBitRate_ = outcome.bitRate;
    encoder_->setBitRate(*outcome.bitRate);
  }
  if (outcome.sendKeyFrame) {
    asio::post(services_.workExecutor, [encoder = encoder_] { encoder->requestKeyFrame(); });
  } else if (outcome.sendPicture) {
    asio::post(services_.workExecutor, [encoder = encoder_] { encoder->flushHeld(); });
  }
}

void VideoStreamer::enqueue(protocol::ProtocolMessage message, VideoOutbox::Kind kind) {
  if (outbox_->enqueue(std::move(message), kind)) spawnDrain();
}

void VideoStreamer::sendStatus(const std::string& text) {
  enqueue(protocol::ProtocolMessage::videoError({text}), VideoOutbox::Kind::control);
}

asio::awaitable<void> runDrain(std::shared_ptr<VideoStreamer> self) {
  auto loop = self->drain();
  co_await std::move(loop);
}

void VideoStreamer::spawnDrain() { platform::spawnTask(strand_, runDrain(shared_from_this())); }

asio::awaitable<void> VideoStreamer::drain() {
  if (draining_) co_return;
  draining_ = true;
  for (;;) {
    auto item = outbox_->dequeue();
    if (!item) break;
    const Nanos sendStart = now();
    std::int64_t bytes = 0;
    if (const auto* frame = item->message.payloadAs<protocol::VideoFramePayload>()) {
      bytes = static_cast<std::int64_t>(frame->sampleData.size());
      pacer_->recordSent(frame->sequence, bytes);
    }
    const bool isPicture = item->kind != VideoOutbox::Kind::control;
    const Nanos waited = item->waited;
    auto sending = send(std::move(item->message));
    const bool ok = co_await std::move(sending);
    outbox_->noteProgress();
    if (ok && isPicture) {
      sent_.frames += 1;
      sent_.bytes += bytes;
      sent_.waitedNanos += waited;
      sent_.sendNanos += elapsed(now(), sendStart);
    }
  }
  draining_ = false;
}

asio::awaitable<bool> VideoStreamer::send(protocol::ProtocolMessage message) {
  if (auto* clock = std::get_if<protocol::VideoClockPayload>(&message.payload)) clock->macNanos = now();
  if (auto* frame = std::get_if<protocol::VideoFramePayload>(&message.payload)) frame->sentNanos = now();
  auto sealed = session_.sealInPlace(
      message.encodedBody(security::SecureSession::sealRoom, security::crypto::gcmTagLength));
  if (!sealed) {
    noteSendFailure(security::describe(sealed.error()));
    co_return false;
  }
  auto receipt = transport_->sendOwned(protocol::ProtocolMessage::secureEnvelope(std::move(*sealed)));
  auto waiting = receipt->wait();
  const auto outcome = co_await std::move(waiting);
  if (!outcome) {
    noteSendFailure(outcome.error().description());
    co_return false;
  }
  co_return true;
}

// A dead link fails every frame; one line a second says so.
void VideoStreamer::noteSendFailure(const std::string& description) {
  const Nanos at = now();
  if (lastSendFailureLog_ && elapsed(at, *lastSendFailureLog_) < nanosPerSecond) {
    suppressedSendFailures_ += 1;
    return;
  }
  if (suppressedSendFailures_ > 0)
    platform::Logger::encoder().error("Failed to send %{public}ld more video messages",
                                      static_cast<long>(suppressedSendFailures_));
  platform::Logger::encoder().error("Failed to send video message: %{public}s", description);
  lastSendFailureLog_ = at;
  suppressedSendFailures_ = 0;
}

}  // namespace video
