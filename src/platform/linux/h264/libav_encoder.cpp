/*
 * Creates compression sessions on libav codecs, hardware for low-latency requests and x264 for the
 * others. A session only queues work on its Core, whose output thread encodes and calls the
 * handler. When a software session ends, its codec may be parked in the warm store the factory
 * shares with its sessions, and a later create tries that store before it opens a new codec.
 */
#include "platform/linux/h264/libav_encoder.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/h264/libav_core.hpp"
#include "platform/linux/h264/warm_codec.hpp"
#include "platform/log.hpp"

namespace platform::h264 {

namespace {

class LibavSession final : public video::CompressionSession {
 public:
  LibavSession(std::shared_ptr<Core> core, std::shared_ptr<LibavSessionFactory::WarmCodec> warm,
               video::CompressionSettings key)
      : core_(std::move(core)), warm_(std::move(warm)), key_(std::move(key)) {}
  ~LibavSession() override {
    // Only a codec whose output thread is known to be idle is kept.
    if (core_->endStream() && warm_ && core_->reusable()) {
      // Parking drops the handler and the planes without taking the lock, which is sound only
      // because endStream has just seen the output thread idle.
      core_->park();
      warm_->park(std::move(core_), std::move(key_));
    } else {
      // Also the way out for a session released inside its own callback: endStream returns false
      // there, and retire detaches the thread, which cannot join itself.
      core_->retire();
    }
  }

  void prepareToEncode() override {}
  // Queued behind the pictures already waiting, so those are still coded at the old rate.
  void setBitRate(std::int64_t averageBitRate, video::DataRateLimit limit) override {
    core_->enqueue(BitRateJob{averageBitRate, limit});
  }
  void setFrameRate(int expectedFrameRate, int maxKeyFrameInterval) override {
    core_->enqueue(FrameRateJob{expectedFrameRate, maxKeyFrameInterval});
  }
  std::int32_t encodeFrame(const video::PixelBuffer& picture, video::Nanos presentationTime,
                           bool forceKeyFrame) override {
    if (!picture) return status(LibavStatus::emptyPicture);
    return core_->enqueue(EncodeJob{picture, presentationTime, forceKeyFrame});
  }
  std::int32_t encodeNewestFrame(const video::PixelBuffer& picture, video::Nanos presentationTime,
                                 bool forceKeyFrame) override {
    if (!picture) return status(LibavStatus::emptyPicture);
    // If this replaces a waiting picture that was to be a key frame, the new one becomes the key
    // frame.
    return core_->enqueueNewest(EncodeJob{picture, presentationTime, forceKeyFrame});
  }
  void completeFrames() override { core_->completeFrames(); }
  // The size after rounding down to even numbers: 1919x1081 is coded as 1918x1080.
  std::optional<video::PictureSize> codedSize() const override { return core_->codedSize(); }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<LibavSessionFactory::WarmCodec> warm_;
  video::CompressionSettings key_;
};

}  // namespace

LibavSessionFactory::LibavSessionFactory() : LibavSessionFactory(Options{}) {}
// A keepWarm of zero leaves warm_ null, and every session then retires its codec at its end.
LibavSessionFactory::LibavSessionFactory(Options options)
    : options_(std::move(options)),
      warm_(options_.keepWarm.count() > 0 ? std::make_shared<WarmCodec>(options_.keepWarm) : nullptr) {
  // x264 reports every session's statistics at info level; the host's log has its own lines.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> LibavSessionFactory::create(
    const video::CompressionSettings& settings, bool lowLatency, video::CompressionSession::OutputHandler handler) {
  if (lowLatency && !options_.allowHardware) return std::unexpected(status(LibavStatus::deviceUnavailable));
  // Checked here because open raises small sizes to 2, so a zero width would otherwise give a
  // codec two pixels wide.
  if (settings.width <= 0 || settings.height <= 0) return std::unexpected(status(LibavStatus::openFailed));
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // A machine without a render node or without the hardware encoder is not
  // asked again on every stream: each try opens the device and, through
  // libva, a connection to the X server.
  if (lowLatency && std::chrono::nanoseconds(hardwareAfter_.load(std::memory_order_relaxed)) > now)
    return std::unexpected(status(LibavStatus::deviceUnavailable));
  auto key = reuseKey(settings);
  if (!lowLatency && warm_) {
    if (auto core = warm_->take(key)) {
      // The handler is copied, not moved, since a failed rearm falls through to a new codec that
      // still needs it.
      if (core->rearm(settings, handler) == 0) {
        platform::Logger::encoder().info("x264 at %dx%d taken over from the stream before", settings.width,
                                         settings.height);
        return std::make_unique<LibavSession>(std::move(core), warm_, std::move(key));
      }
      // The output thread holds its own reference to the core, so dropping ours would not end it.
      core->retire();
    }
  }
  auto core = std::make_shared<Core>();
  const std::int32_t opened = core->open(settings, lowLatency, options_);
  if (opened != 0) {
    if (lowLatency && (opened == status(LibavStatus::deviceUnavailable) ||
                       opened == status(LibavStatus::encoderUnavailable))) {
      // With a retry of 30 s, a failure at 100 s on the steady clock turns low-latency requests
      // away until 130 s. An openFailed result starts no such pause, as it may come from these
      // settings alone.
      hardwareAfter_.store(std::chrono::nanoseconds(now + options_.hardwareRetry).count(), std::memory_order_relaxed);
      platform::Logger::encoder().info("h264_vaapi unavailable on %{public}s (status %d); x264 codes the streams of "
                                       "the next %lld s",
                                       options_.vaapiDevice.c_str(), opened,
                                       static_cast<long long>(options_.hardwareRetry.count() / 1000));
    }
    return std::unexpected(opened);
  }
  // Started only after open has succeeded, so a core that failed above has no thread to retire and
  // is freed with its last reference.
  core->startThread(std::move(handler), core);
  return std::make_unique<LibavSession>(std::move(core), warm_, std::move(key));
}

}  // namespace platform::h264
