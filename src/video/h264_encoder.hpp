#pragma once
// H.264 for interactive screen sharing: no reordering, no frame delay, speed
// over quality, key frames at most 2 s apart. Parameter sets are reported
// apart from the coded pictures, whenever they change; the last picture is
// kept so that a key frame can be made at once on a still screen.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "video/background_run.hpp"
#include "video/capture_session.hpp"
#include "video/uptime.hpp"

namespace video {

enum class H264Profile { constrainedHighAutoLevel, mainAutoLevel };

struct DataRateLimit {
  std::int64_t bytes = 0;
  double seconds = 1.0;
  bool operator==(const DataRateLimit&) const = default;
};
// (bit rate ÷ 8) × 3 ÷ 2 bytes per 1 s, each division truncating.
DataRateLimit dataRateLimitFor(std::int64_t bitRate);

// What the encoder asks of a compression session.
struct CompressionSettings {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool realTime = true;
  H264Profile profile = H264Profile::mainAutoLevel;
  int maxFrameDelayCount = 0;
  bool prioritizeEncodingSpeedOverQuality = true;
  bool allowFrameReordering = false;
  int maxKeyFrameInterval = 0;  // frames
  double maxKeyFrameIntervalDuration = 2.0;  // seconds
  std::int64_t averageBitRate = 0;
  int expectedFrameRate = 0;
  DataRateLimit dataRateLimit;
  bool operator==(const CompressionSettings&) const = default;
};

struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct ParameterSets {
  protocol::Bytes sps;  // one NAL unit each, no start code, no length
  protocol::Bytes pps;
  bool operator==(const ParameterSets&) const = default;
};

// One coded picture as the session hands it out.
struct CompressedSample {
  bool valid = true;
  std::optional<Nanos> presentationTime;
  // The parameter sets the picture refers to, when the session knows them.
  std::optional<ParameterSets> parameterSets;
  // NAL units, each after a 4-byte big-endian length; no parameter sets.
  protocol::Bytes data;
  // The "not a sync sample" attachment; absent counts as a sync sample.
  std::optional<bool> notSync;
};

// The platform's compression session (libavcodec here).
class CompressionSession {
 public:
  // Runs on the session's own output thread; `sample` is null with a
  // non-zero status.
  using OutputHandler = std::function<void(std::int32_t status, const CompressedSample* sample)>;

  // Completes pending frames' callbacks or drops them; no callback runs
  // after the destructor returns (unless it is called from one).
  virtual ~CompressionSession() = default;
  virtual void prepareToEncode() = 0;
  virtual void setBitRate(std::int64_t averageBitRate, DataRateLimit limit) = 0;
  virtual void setFrameRate(int expectedFrameRate, int maxKeyFrameInterval) = 0;
  // 0 when the picture was accepted.
  virtual std::int32_t encodeFrame(const PixelBuffer& picture, Nanos presentationTime, bool forceKeyFrame) = 0;
  // The same for a picture of a live stream: it may take the place of one
  // such picture still waiting for the encoder (keeping its key-frame mark),
  // so an encoder that falls behind the capture works on the newest picture
  // rather than on a queue of older ones.
  virtual std::int32_t encodeNewestFrame(const PixelBuffer& picture, Nanos presentationTime, bool forceKeyFrame) {
    return encodeFrame(picture, presentationTime, forceKeyFrame);
  }
  // Waits until every accepted picture has come out.
  virtual void completeFrames() = 0;
  // The size of the pictures the session codes, when it differs from the
  // one it was created with (a codec that needs even sizes leaves an odd
  // last row or column out).
  virtual std::optional<PictureSize> codedSize() const { return std::nullopt; }
};

class CompressionSessionFactory {
 public:
  virtual ~CompressionSessionFactory() = default;
  // `lowLatency`: the hardware low-latency rate control; a session without
  // it is the fallback. The error is the platform's status.
  virtual std::expected<std::unique_ptr<CompressionSession>, std::int32_t> create(
      const CompressionSettings& settings, bool lowLatency, CompressionSession::OutputHandler handler) = 0;
};

class H264Encoder : public std::enable_shared_from_this<H264Encoder> {
 public:
  struct Stats {
    std::int64_t framesIn = 0;
    std::int64_t framesOut = 0;
    std::int64_t keyFrames = 0;
    std::int64_t bytesOut = 0;
    std::uint64_t encodeNanos = 0;
    bool operator==(const Stats&) const = default;
  };

  struct EncodedFrame {
    bool isKeyFrame = false;
    protocol::Bytes sampleData;
    std::uint64_t captureNanos = 0;
    std::optional<std::uint64_t> inputsApplied;
    bool operator==(const EncodedFrame&) const = default;
  };

  struct EncoderError {
    enum class Kind { creationFailed };
    Kind kind = Kind::creationFailed;
    std::int32_t status = 0;
    bool operator==(const EncoderError&) const = default;
  };

  using ParameterSetsCallback = std::function<void(const protocol::Bytes& sps, const protocol::Bytes& pps)>;
  using EncodedFrameCallback = std::function<void(const EncodedFrame&)>;

  static constexpr std::size_t mapLimit = 32;
  static constexpr Nanos presentationStep = nanosPerMilli;

  H264Encoder(std::int32_t width, std::int32_t height, CompressionSessionFactory& factory,
              const platform::Clock& clock);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  std::expected<void, EncoderError> start(std::int64_t bitRate, int frameRate, ParameterSetsCallback onParameterSets,
                                          EncodedFrameCallback onEncodedFrame);
  void encode(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied);
  // A freshly captured picture: it may replace one still waiting (see
  // CompressionSession::encodeNewestFrame).
  void encodeNewest(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied);
  void hold(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied);
  void flushHeld();
  void requestKeyFrame();
  // The next submitted picture is to be a key frame.
  void markNextKeyFrame();
  void setBitRate(std::int64_t bitRate);
  void setFrameRate(int frameRate);
  void stop();

  // The counters since the last call, which sets them to 0.
  Stats takeStats();

  // Uptime of the last key frame out and of the last picture in; none
  // before the first.
  std::optional<Nanos> lastKeyFrameAt() const;
  std::optional<Nanos> lastSubmissionAt() const;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // The size of the coded pictures: the creation size unless the session
  // codes another one. Fixed by a successful start.
  PictureSize codedSize() const;

  // The session's output path; public so that doubles can drive it.
  void handleOutput(std::int32_t status, const CompressedSample* sample);

 private:
  void submit(const PixelBuffer& picture, Nanos time, bool newest = false);
  void record(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied);

  const std::int32_t width_;
  const std::int32_t height_;
  CompressionSessionFactory& factory_;
  const platform::Clock& clock_;

  mutable std::recursive_mutex sessionLock_;
  std::unique_ptr<CompressionSession> session_;
  bool forceNextKeyFrame_ = false;
  PixelBuffer lastPixelBuffer_;
  std::optional<Nanos> lastPresentationTime_;
  std::optional<Nanos> lastCaptureTime_;
  bool heldPicturePending_ = false;
  std::optional<std::uint64_t> lastCaptureInputs_;
  std::shared_ptr<H264Encoder> retainedSelf_;
  PictureSize codedSize_;

  ParameterSetsCallback onParameterSets_;
  EncodedFrameCallback onEncodedFrame_;
  std::optional<ParameterSets> sentParameterSets_;  // output thread only

  mutable std::mutex statsLock_;
  Stats stats_;
  std::optional<Nanos> lastKeyFrameAt_;
  std::optional<Nanos> lastSubmissionAt_;
  std::map<std::int64_t, std::uint64_t> submittedAt_;
  std::map<std::int64_t, std::uint64_t> inputsAt_;
};

// Presentation time in microseconds, halves away from zero.
std::int64_t presentationKey(Nanos presentationTime);
// The time a picture is submitted at: `given`, or 1 ms after the last one
// when `given` is not later.
Nanos nextPresentationTime(std::optional<Nanos> last, Nanos given);

// The platform's first session creation, done before any phone asks for
// video: one small low-latency session is created on a thread of its own
// and discarded at once. Failure is silent. Host thread.
class EncoderWarmUp {
 public:
  explicit EncoderWarmUp(CompressionSessionFactory& factory) : factory_(factory) {}

  // Does nothing while a warm-up still runs: that one serves. The end of
  // this object waits for a running one, which holds the factory.
  void start();

 private:
  CompressionSessionFactory& factory_;
  BackgroundRun run_{"encoder.warmup"};
};

// Claimed once per streamer when its first key frame is encoded.
class LiveScreenMark {
 public:
  class Once {
   public:
    bool claim();

   private:
    std::mutex lock_;
    bool done_ = false;
  };
};

}  // namespace video
