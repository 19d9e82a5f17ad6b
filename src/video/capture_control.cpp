// Opening capture on a display, collapsing overlapping start requests, one
// retry on a fresh display list, and restarts on the recovery ladder after
// the platform stopped a running capture.
#include <algorithm>
#include <chrono>

#include "platform/log.hpp"
#include "video/streamer_async.hpp"
#include "video/video_streamer.hpp"

namespace video {

namespace asio = boost::asio;

namespace {

std::optional<CaptureDisplay> findIn(const ShareableContent& content, std::uint32_t id) {
  for (const auto& d : content.displays)
    if (d.id == id) return d;
  return std::nullopt;
}

// What the first trip to the worker started: no capture when the encoder
// failed or the link ended first.
struct FirstStart {
  std::optional<H264Encoder::EncoderError> encoderFailure;
  std::optional<std::expected<void, CaptureFailure>> capture;
};

std::string describe(const H264Encoder::EncoderError& error) {
  return "the compression session could not be created (status " + std::to_string(error.status) + ")";
}

}  // namespace

asio::awaitable<ContentResult> VideoStreamer::fetchContent() {
  DisplayCatalog* catalog = &services_.catalog;
  auto fetch = detail::awaitCallback<ContentResult>(
      services_.workExecutor,
      [catalog](std::function<void(const ContentResult&)> done) { catalog->content(std::move(done)); });
  co_return co_await std::move(fetch);
}

asio::awaitable<DisplayCatalog::DisplayResult> VideoStreamer::lookUpDisplay(std::uint32_t id, bool fresh) {
  DisplayCatalog* catalog = &services_.catalog;
  auto lookup = detail::awaitCallback<DisplayCatalog::DisplayResult>(
      services_.workExecutor, [catalog, id, fresh](std::function<void(const DisplayCatalog::DisplayResult&)> done) {
        if (fresh)
          catalog->freshDisplay(id, std::move(done));
        else
          catalog->display(id, std::move(done));
      });
  co_return co_await std::move(lookup);
}

asio::awaitable<void> VideoStreamer::stopCapture() {
  ScreenCaptureSession* session = captureSession_.get();
  auto encoder = std::exchange(encoder_, nullptr);
  if (!session && !encoder) co_return;
  // One trip to the worker for both: capture first, so no picture reaches
  // an encoder that is going.
  auto halt = detail::offload(services_.workExecutor, [session, encoder] {
    if (session) session->stop();
    if (encoder) encoder->stop();
  });
  co_await std::move(halt);
}

asio::awaitable<void> VideoStreamer::startCaptureOnStrand(std::uint32_t display) {
  pendingDisplay_ = display;
  if (pipelineBusy_) co_return;
  if (!lifecycle_.isLive()) co_return;
  pipelineBusy_ = true;
  for (;;) {
    if (!lifecycle_.isLive() || linkEnded()) {
      auto halt = stopCapture();
      co_await std::move(halt);
      break;
    }
    if (!pendingDisplay_) break;
    const std::uint32_t next = *std::exchange(pendingDisplay_, std::nullopt);
    auto halt = stopCapture();
    co_await std::move(halt);
    if (currentDisplayID_) restarts_ += 1;
    auto open = openCapture(next);
    co_await std::move(open);
  }
  pipelineBusy_ = false;
}

asio::awaitable<void> VideoStreamer::openCapture(std::uint32_t id) {
  const Nanos openingStart = now();

  std::optional<CaptureDisplay> display;
  bool reused = false;
  if (startContent_) {
    display = findIn(*startContent_, id);
    startContent_.reset();
    reused = display.has_value();
  }
  if (!display) {
    auto lookup = lookUpDisplay(id, false);
    const auto found = co_await std::move(lookup);
    if (!found || !*found) {
      sendStatus(streamerText::displayGone);
      co_return;
    }
    display = **found;
  }
  if (!lifecycle_.isLive() || linkEnded()) co_return;

  if (listMs_) {
    platform::Logger::capture().info(
        "capture_start list_ms=%{public}llu lookup_ms=%{public}llu reused=%{bool,public}d",
        static_cast<unsigned long long>(*listMs_),
        static_cast<unsigned long long>(elapsed(now(), openingStart) / nanosPerMilli), reused);
    listMs_.reset();
  }

  currentDisplayID_ = id;
  captureSession_ = std::make_unique<ScreenCaptureSession>(services_.captureBackend);
  sentPointer_.reset();
  const std::uint32_t generation = services_.generations.next();
  capturedBounds_ = boundsOfDisplay(id, id, services_.bounds.displayBounds());
  const int frameRate = captureFrameRate(services_.catalog.refreshRate(id), currentQuality_);
  frameRate_ = frameRate;
  auto encoder = std::make_shared<H264Encoder>(display->width, display->height, services_.encoderFactory, clock());
  setWindowCeiling();
  const std::int64_t startRate = pacer_->targetBitRate();
  appliedBitRate_ = startRate;
  streamWidth_ = display->width;
  streamHeight_ = display->height;
  encoder_ = encoder;
  std::weak_ptr<VideoStreamer> weak = weak_from_this();
  std::weak_ptr<H264Encoder> weakEncoder = encoder;
  std::shared_ptr<DeliveryPacer> pacer = pacer_;
  outbox_->reset();
  outbox_->setOnNeedKeyFrame(keyFrameNeededHook(pacer, weakEncoder, services_.workExecutor));

  const CaptureDisplay shown = *display;
  const auto bounds = capturedBounds_;
  H264Encoder::ParameterSetsCallback onParameterSets = [weak, weakEncoder, shown, generation, bounds](
                                                           const protocol::Bytes& sps, const protocol::Bytes& pps) {
    auto self = weak.lock();
    if (!self) return;
    // The phone's decoder and layout go by the pictures it is sent.
    CaptureDisplay coded = shown;
    if (auto encoder = weakEncoder.lock()) {
      const auto size = encoder->codedSize();
      coded.width = size.width;
      coded.height = size.height;
    }
    self->onParameterSets(sps, pps, coded, generation, bounds);
  };
  H264Encoder::EncodedFrameCallback onEncodedFrame = [weak, generation, startRate](const H264Encoder::EncodedFrame& f) {
    if (auto self = weak.lock()) self->onEncodedFrame(f, generation, startRate);
  };
  const InputLedgerView* ledger = &services_.inputLedger;
  const protocol::Uuid device = deviceID_;
  const protocol::TransportEventStream events = transport_->events();
  ScreenCaptureSession::FrameCallback onFrame = [weakEncoder, pacer, ledger, device, events](
                                                    const PixelBuffer& picture, Nanos presentationTime) {
    // The phone has gone: its link's end stops the capture soon, and until
    // then coding a picture (a whole key frame, first) is for nobody.
    if (events.isClosed()) return;
    const std::uint64_t applied = ledger->appliedCount(device);
    if (pacer->admitPicture()) {
      auto encoder = weakEncoder.lock();
      if (pacer->takeDeferredKeyFrame() && encoder) encoder->markNextKeyFrame();
      if (encoder) encoder->encodeNewest(picture, presentationTime, applied);
    } else if (auto encoder = weakEncoder.lock()) {
      encoder->hold(picture, presentationTime, applied);
    }
  };
  ScreenCaptureSession::StoppedCallback onStopped = [weak](const std::optional<CaptureFailure>& failure) {
    if (!failure) return;
    if (auto self = weak.lock()) platform::spawnTask(self->strand_, runCaptureStopped(weak, *failure));
  };

  ScreenCaptureSession* session = captureSession_.get();
  const bool showsCursor = !pointerOnIPhone_;
  CaptureDisplay target = *display;
  auto startCapture = [session, frameRate, showsCursor, onFrame, onStopped](const CaptureDisplay& on) {
    return session->start(on, frameRate, showsCursor, onFrame, onStopped);
  };
  // The encoder and then the capture start in one trip to the worker, as
  // they stop in one: each trip wakes the worker and then this thread, and
  // the picture waits on both. A link that ended while the encoder started
  // gets no capture.
  auto starting = detail::offload(services_.workExecutor, [encoder, startRate, frameRate, onParameterSets,
                                                           onEncodedFrame, startCapture, target,
                                                           events]() mutable -> FirstStart {
    auto started = encoder->start(startRate, frameRate, std::move(onParameterSets), std::move(onEncodedFrame));
    if (!started) return FirstStart{started.error(), std::nullopt};
    if (events.isClosed()) return FirstStart{};
    return FirstStart{std::nullopt, startCapture(target)};
  });
  auto first = co_await std::move(starting);
  if (first.encoderFailure) {
    platform::Logger::encoder().error("Couldn't start encoder: %{public}s", describe(*first.encoderFailure));
    sendStatus(streamerText::encoderFailed);
    co_return;
  }
  if (!first.capture) co_return;
  std::expected<void, CaptureFailure> captured = std::move(*first.capture);
  bool retried = false;
  std::optional<CaptureFailure> firstError;
  for (;;) {
    if (captured) {
      captureHalted_ = false;
      co_return;
    }
    if (!firstError) firstError = captured.error();
    if (retried || !lifecycle_.isLive()) {
      if (retried) firstError = captured.error();
      break;
    }
    services_.catalog.forgetContent();
    auto lookup = lookUpDisplay(id, true);
    const auto fresh = co_await std::move(lookup);
    if (!fresh || !*fresh || !lifecycle_.isLive()) break;
    platform::Logger::capture().info("Capture start failed on a remembered display list; trying a fresh one");
    retried = true;
    target = **fresh;
    auto capturing = detail::offload(services_.workExecutor, [startCapture, target] { return startCapture(target); });
    captured = co_await std::move(capturing);
  }
  platform::Logger::capture().error("Couldn't start capture: %{public}s", firstError->description);
  sendStatus(streamerText::captureFailed);
}

asio::awaitable<void> runCaptureStopped(std::weak_ptr<VideoStreamer> weak, CaptureFailure failure) {
  auto self = weak.lock();
  if (!self) co_return;
  auto recover = self->captureStopped(std::move(failure));
  co_await std::move(recover);
}

asio::awaitable<void> VideoStreamer::captureStopped(CaptureFailure failure) {
  platform::Logger::capture().error("Capture stopped: %{public}s", failure.description);
  captureHalted_ = true;
  services_.catalog.forgetContent();
  if (!lifecycle_.isLive() || !currentDisplayID_) co_return;
  const std::string evidence =
      "display:" + std::to_string(*currentDisplayID_) + "|" + failure.domain + ":" + std::to_string(failure.code);
  const auto answer = captureRecovery_.record("capture_stopped", evidence, nowSeconds());
  platform::Logger::capture().notice("%{public}s", captureRecovery_.summary());
  if (answer.blocked) {
    sendStatus(streamerText::captureStopped);
    co_return;
  }
  auto sleep = services_.timers.sleepForUptime(RecoveryLedger::backoff(answer.rung, captureRecovery_.cyclesAtRung));
  co_await std::move(sleep);
  if (!lifecycle_.isLive()) co_return;

  std::uint32_t display = *currentDisplayID_;
  if (answer.rung > 0) {
    auto fetch = fetchContent();
    const auto content = co_await std::move(fetch);
    if (content && !content->displays.empty()) {
      const auto listed = services_.catalog.displays(*content);
      const bool stillListed =
          std::any_of(listed.begin(), listed.end(), [display](const auto& d) { return d.id == display; });
      if (!stillListed) {
        auto main = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.isMain; });
        display = main != listed.end() ? main->id : listed.front().id;
      }
    }
  }
  platform::Logger::capture().notice("Restarting capture (cycle %{public}ld)",
                                     static_cast<long>(captureRecovery_.history.size()));
  auto open = startCaptureOnStrand(display);
  co_await std::move(open);
}

}  // namespace video
