#pragma once
// Capture of one whole display: the platform's stream behind a small
// interface, and the session that the streamer owns per capture opening.
// Pictures arrive on the stream's own serial output thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video/display_catalog.hpp"
#include "video/picture_changes.hpp"
#include "video/uptime.hpp"

namespace video {

// One captured picture: 32-bit pixels in memory order B, G, R, A (the fourth
// byte is not meaningful unless the platform says so), rows `bytesPerRow`
// apart. The owner of the memory is kept alive by the PixelBuffer.
// A platform that knows which rows changed numbers its pictures (from 1) in
// `changes`; without it every picture counts as wholly new.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytesPerRow = 0;
  std::span<const std::uint8_t> pixels;
  std::uint64_t serial = 0;
  std::shared_ptr<const PictureChanges> changes;
};
using PixelBuffer = std::shared_ptr<const Picture>;

// A failure as the platform reports it: a domain, a code within it and a text.
struct CaptureFailure {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
  bool operator==(const CaptureFailure&) const = default;
};

enum class CaptureError { streamCreationFailed };
inline constexpr const char* captureErrorDomain = "ScreenCaptureSession.CaptureError";
CaptureFailure captureFailure(CaptureError error);

// Value `value` over timescale `timescale` seconds.
struct FrameInterval {
  std::int64_t value = 0;
  std::int32_t timescale = 1;
  Nanos nanos() const;
  bool operator==(const FrameInterval&) const = default;
};
// 10 / (11 × max(rate, 1)) s: the stream may deliver up to 1.1 × the rate.
FrameInterval minimumFrameInterval(int framesPerSecond);

enum class CapturePixelFormat { bgra };

struct StreamConfiguration {
  CaptureDisplay display;
  std::int32_t width = 0;
  std::int32_t height = 0;
  FrameInterval minimumFrameInterval;
  CapturePixelFormat pixelFormat = CapturePixelFormat::bgra;
  bool showsCursor = true;
  int queueDepth = 3;
  bool operator==(const StreamConfiguration&) const = default;
};

enum class SampleType { screen, other };

struct CapturedSample {
  SampleType type = SampleType::screen;
  bool valid = true;
  PixelBuffer image;  // may be null
  Nanos presentationTime = 0;
};

// The platform's capture stream for one display.
class CaptureStream {
 public:
  using SampleHandler = std::function<void(const CapturedSample&)>;
  using StopHandler = std::function<void(const CaptureFailure&)>;

  virtual ~CaptureStream() = default;
  // Starts delivering samples on the stream's serial output thread; `onStop`
  // reports, from a platform thread, a stop the stream made on its own.
  virtual std::expected<void, CaptureFailure> startCapture(SampleHandler onSample, StopHandler onStop) = 0;
  virtual std::expected<void, CaptureFailure> updateConfiguration(const StreamConfiguration& configuration) = 0;
  // Returns once no handler runs any more (unless called from a handler).
  virtual void stopCapture() = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual std::expected<std::unique_ptr<CaptureStream>, CaptureFailure> makeStream(
      const StreamConfiguration& configuration) = 0;
};

// The global rectangles of the displays, by display identifier.
class DisplayBoundsSource {
 public:
  virtual ~DisplayBoundsSource() = default;
  virtual std::map<std::uint32_t, DisplayRect> displayBounds() = 0;
};

class ScreenCaptureSession {
 public:
  using FrameCallback = std::function<void(const PixelBuffer&, Nanos presentationTime)>;
  using StoppedCallback = std::function<void(const std::optional<CaptureFailure>&)>;

  explicit ScreenCaptureSession(CaptureBackend& backend);
  ~ScreenCaptureSession();
  ScreenCaptureSession(const ScreenCaptureSession&) = delete;
  ScreenCaptureSession& operator=(const ScreenCaptureSession&) = delete;

  // May block briefly on the platform; call it off the host thread.
  std::expected<void, CaptureFailure> start(const CaptureDisplay& display, int frameRate, bool showsCursor,
                                            FrameCallback onFrame, StoppedCallback onStopped);
  std::expected<void, CaptureFailure> setFrameRate(int frameRate);
  std::expected<void, CaptureFailure> setShowsCursor(bool showsCursor);
  void stop();

  // Pictures delivered since the last call.
  std::int64_t takeCapturedFrames();

  bool isRunning() const;
  std::optional<StreamConfiguration> configuration() const;

  // The stream's output path; public so that doubles can drive it.
  void deliver(const CapturedSample& sample);

 private:
  void streamStopped(const CaptureFailure& failure);

  CaptureBackend& backend_;
  mutable std::mutex lock_;  // stream_, configuration_, callbacks
  std::unique_ptr<CaptureStream> stream_;
  std::optional<StreamConfiguration> configuration_;
  FrameCallback onFrame_;
  StoppedCallback onStopped_;

  std::mutex countLock_;
  std::int64_t capturedFrames_ = 0;
};

// Numbers every capture start; 0 is never handed out.
class CaptureGeneration {
 public:
  explicit CaptureGeneration(std::uint32_t last = 0) : last_(last) {}
  std::uint32_t next();

 private:
  std::mutex lock_;
  std::uint32_t last_;
};

struct CaptureLifecycle {
  bool paused = false;
  bool displayAsleep = false;
  bool stopped = false;
  bool isLive() const { return !paused && !displayAsleep && !stopped; }
  bool operator==(const CaptureLifecycle&) const = default;
};

}  // namespace video
