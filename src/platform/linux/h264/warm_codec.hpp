#pragma once
// Codec reuse: the codec of the session that ended last, kept for a moment
// for a stream with the same settings.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/h264/libav_core.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "video/h264_encoder.hpp"

namespace platform::h264 {

// What a parked codec is taken over by: everything it was opened with but
// the rates, which a running x264 takes at its next picture.
video::CompressionSettings reuseKey(video::CompressionSettings settings);

// The codec of the session that ended last, kept for a moment: a stream that
// starts again with the same settings (a capture restarted on a display
// change or a quality step, a phone that opens its video link again) takes it
// over instead of opening x264 afresh, which costs milliseconds of processor
// time, thread starts and the page faults of a new encoder's memory. A thread
// of its own closes a codec nobody took within the time.
class LibavSessionFactory::WarmCodec {
 public:
  explicit WarmCodec(std::chrono::milliseconds keep) : keep_(keep) {}
  ~WarmCodec();
  WarmCodec(const WarmCodec&) = delete;
  WarmCodec& operator=(const WarmCodec&) = delete;

  void park(std::shared_ptr<Core> core, video::CompressionSettings key);
  std::shared_ptr<Core> take(const video::CompressionSettings& key);

 private:
  void closeExpired();

  const std::chrono::milliseconds keep_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<Core> parked_;
  video::CompressionSettings key_;
  std::chrono::steady_clock::time_point until_;
  bool stopping_ = false;
  std::thread closer_;
};

}  // namespace platform::h264
