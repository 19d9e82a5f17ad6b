/*
 * Runs the capture of one display as a session around a platform stream. start() stores the
 * callbacks, has the backend make and start a stream, and publishes it in stream_; from then on
 * samples enter through deliver() and leave through the frame callback. The setters change a copy
 * of the current configuration and keep it once the stream accepts it. lock_ guards the stream and
 * its configuration, while countLock_ guards the picture counter. A small generator of capture
 * numbers sits at the end.
 */
#include "video/capture_session.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/log.hpp"

namespace video {

// The switch has no default, so compilers can warn when a new enumerator lacks a case; a value
// outside the enum falls through to code -1.
CaptureFailure captureFailure(CaptureError error) {
  switch (error) {
    case CaptureError::streamCreationFailed:
      return {captureErrorDomain, 0, "The capture stream has not been created."};
  }
  return {captureErrorDomain, -1, "Unknown capture error."};
}

Nanos FrameInterval::nanos() const {
  // A zero or negative part gives 0, which also rules out a division by zero.
  if (value <= 0 || timescale <= 0) return 0;
  // Multiplies before dividing, because 10 / 660 alone would truncate to 0; this way it yields
  // 15,151,515 ns.
  return static_cast<Nanos>(value) * nanosPerSecond / static_cast<Nanos>(timescale);
}

FrameInterval minimumFrameInterval(int framesPerSecond) {
  // A rate of 0 or less counts as 1. For 60 the result is 10/660 s, about 66 pictures a second.
  // The product is formed in 64 bits and capped, so the narrowing to 32 bits below cannot
  // overflow.
  const std::int64_t rate = std::max(framesPerSecond, 1);
  const std::int64_t timescale = std::min<std::int64_t>(11 * rate, INT32_MAX);
  return {10, static_cast<std::int32_t>(timescale)};
}

ScreenCaptureSession::ScreenCaptureSession(CaptureBackend& backend) : backend_(backend) {}

// The stream's handlers hold `this`, so the stream is stopped before the members they use are
// destroyed.
ScreenCaptureSession::~ScreenCaptureSession() {
  std::unique_ptr<CaptureStream> stream;
  {
    std::lock_guard guard(lock_);
    stream = std::move(stream_);
  }
  if (stream) stream->stopCapture();
}

std::expected<void, CaptureFailure> ScreenCaptureSession::start(const CaptureDisplay& display, int frameRate,
                                                                bool showsCursor, FrameCallback onFrame,
                                                                StoppedCallback onStopped) {
  // Installed before the stream exists; the output thread only reads them.
  onFrame_ = std::move(onFrame);
  onStopped_ = std::move(onStopped);

  StreamConfiguration configuration;
  configuration.display = display;
  configuration.width = display.width;
  configuration.height = display.height;
  configuration.minimumFrameInterval = minimumFrameInterval(frameRate);
  configuration.showsCursor = showsCursor;

  auto stream = backend_.makeStream(configuration);
  // A failure here or in startCapture leaves stream_ as it was; a stream that was made but did not
  // start is destroyed with the local variable.
  if (!stream) return std::unexpected(stream.error());
  auto started = (*stream)->startCapture([this](const CapturedSample& sample) { deliver(sample); },
                                         [this](const CaptureFailure& failure) { streamStopped(failure); });
  if (!started) return std::unexpected(started.error());

  {
    // Samples may arrive before this point, which works because deliver() does not look at
    // stream_.
    std::lock_guard guard(lock_);
    stream_ = std::move(*stream);
    configuration_ = configuration;
  }
  platform::Logger::capture().info("Started capturing display %u at %ldx%ld", display.id,
                                   static_cast<long>(configuration.width), static_cast<long>(configuration.height));
  return {};
}

std::expected<void, CaptureFailure> ScreenCaptureSession::setFrameRate(int frameRate) {
  // The lock is held across the stream's update, so two concurrent changes cannot start from the
  // same old copy and undo each other.
  std::lock_guard guard(lock_);
  if (!stream_ || !configuration_) return std::unexpected(captureFailure(CaptureError::streamCreationFailed));
  StreamConfiguration updated = *configuration_;
  updated.minimumFrameInterval = minimumFrameInterval(frameRate);
  auto applied = stream_->updateConfiguration(updated);
  if (!applied) return applied;
  // Stored only after the stream accepted it, so a refused change leaves configuration() as it
  // was.
  configuration_ = updated;
  return {};
}

std::expected<void, CaptureFailure> ScreenCaptureSession::setShowsCursor(bool showsCursor) {
  std::lock_guard guard(lock_);
  if (!stream_ || !configuration_) return std::unexpected(captureFailure(CaptureError::streamCreationFailed));
  if (configuration_->showsCursor == showsCursor) return {};
  StreamConfiguration updated = *configuration_;
  updated.showsCursor = showsCursor;
  auto applied = stream_->updateConfiguration(updated);
  if (!applied) return applied;
  configuration_ = updated;
  return {};
}

void ScreenCaptureSession::stop() {
  std::unique_ptr<CaptureStream> stream;
  {
    std::lock_guard guard(lock_);
    // Taken out under the lock but stopped outside it: stopCapture() waits for running handlers,
    // and one that calls isRunning() would otherwise wait for this lock in turn. A second stop()
    // finds null and returns. configuration_ stays readable afterwards.
    stream = std::move(stream_);
  }
  if (!stream) return;
  stream->stopCapture();
  platform::Logger::capture().info("Stopped capture");
}

std::int64_t ScreenCaptureSession::takeCapturedFrames() {
  std::lock_guard guard(countLock_);
  // Reads and resets in one step, so a picture counted meanwhile falls into exactly one period.
  return std::exchange(capturedFrames_, 0);
}

bool ScreenCaptureSession::isRunning() const {
  std::lock_guard guard(lock_);
  return stream_ != nullptr;
}

std::optional<StreamConfiguration> ScreenCaptureSession::configuration() const {
  std::lock_guard guard(lock_);
  return configuration_;
}

void ScreenCaptureSession::deliver(const CapturedSample& sample) {
  if (sample.type != SampleType::screen || !sample.valid) return;
  if (!sample.image) return;
  {
    // A lock of its own lets the output thread count while a setter holds lock_ during a stream
    // update.
    std::lock_guard guard(countLock_);
    capturedFrames_ += 1;
  }
  if (onFrame_) onFrame_(sample.image, sample.presentationTime);
}

// Leaves stream_ in place, so isRunning() still returns true until stop() takes the stream out.
void ScreenCaptureSession::streamStopped(const CaptureFailure& failure) {
  platform::Logger::capture().error("Capture stream stopped: %{public}s", failure.description);
  if (onStopped_) onStopped_(failure);
}

std::uint32_t CaptureGeneration::next() {
  std::lock_guard guard(lock_);
  // Wraps from UINT32_MAX to 1, which skips 0.
  last_ = last_ == UINT32_MAX ? 1 : last_ + 1;
  return last_;
}

}  // namespace video
