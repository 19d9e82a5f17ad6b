#pragma once
// One open codec with its planes and its output thread, which a session
// drives and a later stream may take over.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/h264/nv12_planes.hpp"
#include "video/h264_encoder.hpp"

extern "C" {
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace platform::h264 {

constexpr std::int32_t status(LibavStatus s) { return static_cast<std::int32_t>(s); }

struct EncodeJob {
  video::PixelBuffer picture;
  video::Nanos presentationTime = 0;
  bool forceKeyFrame = false;
  // A live picture that a newer one may take the place of while it waits.
  bool replaceable = false;
};
struct BitRateJob {
  std::int64_t bitRate = 0;
  video::DataRateLimit limit;
};
struct FrameRateJob {
  int frameRate = 0;
  int maxKeyFrameInterval = 0;
};
using Job = std::variant<EncodeJob, BitRateJob, FrameRateJob>;

// The codec, its converter and its thread. Shared with the thread, so a
// session released from inside its own callback stays valid until the
// callback returns.
class Core {
 public:
  Core() = default;
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  std::int32_t open(const video::CompressionSettings& settings, bool hardware,
                    const LibavSessionFactory::Options& options);

  // Whether a later stream may take this codec over once its stream has
  // ended: a software codec only (its output thread goes on waiting).
  bool reusable() const { return !hardware_ && ctx_; }

  // Between two streams: the codec keeps x264's own state and its threads,
  // and lets the converted planes and the last stream's callback go.
  void park();

  // A parked codec made ready for a new stream of the same size and frame
  // rate: its first picture is a key frame with its parameter sets, as from
  // a codec just opened. Its output thread waits on an empty queue while
  // this runs; the lock hands all of it to that thread before the stream's
  // first job.
  std::int32_t rearm(const video::CompressionSettings& settings, video::CompressionSession::OutputHandler handler);

  // The thread holds the codec until `retire`, so whoever lets a started
  // codec go retires it first.
  void startThread(video::CompressionSession::OutputHandler handler, std::shared_ptr<Core> self);

  video::PictureSize codedSize() const { return {width_, height_}; }

  std::int32_t enqueue(Job job);

  // A live picture takes the place of the live picture still waiting at the
  // back of the queue, if there is one: the capture then never waits behind
  // more than the picture being encoded, and a picture's age when it is
  // encoded stays one encode, however far the encoder falls behind.
  std::int32_t enqueueNewest(EncodeJob job);

  void completeFrames();

  // The end of a stream: nothing more is coded or handed out for it. True
  // once the output thread is idle, which a stream ended from its own
  // callback cannot wait for.
  bool endStream();

  // The end of the codec: its output thread ends and lets it go.
  void retire();

 private:
  void run();
  void encode(const EncodeJob& job);
  void deliver(const AVPacket& packet);
  void emit(std::int32_t result, const video::CompressedSample* sample);

  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hwDevice_ = nullptr;
  AVFrame* hwFrame_ = nullptr;
  AVPacket* packet_ = nullptr;
  Nv12Planes planes_;
  bool hardware_ = false;
  int width_ = 0;
  int height_ = 0;

  // Output thread only.
  int maxKeyFrameInterval_ = 1;
  video::Nanos maxKeyFrameNanos_ = 2 * video::nanosPerSecond;
  int framesSinceKey_ = 0;
  std::optional<video::Nanos> lastKeyPts_;
  std::optional<video::Nanos> lastPts_;
  video::Nanos frameNanos_ = video::nanosPerSecond / 60;
  std::optional<video::ParameterSets> parameterSets_;
  // Across the streams a codec serves: the last time given to x264, and the
  // shift the current stream's times take to stay past it.
  std::optional<std::int64_t> lastCodecPts_;
  std::int64_t ptsShift_ = 0;
  bool freshStream_ = false;

  video::CompressionSession::OutputHandler handler_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool invalidated_ = false;  // no stream: nothing is coded or handed out
  bool retired_ = false;      // the output thread ends
  std::thread thread_;
};

}  // namespace platform::h264
