#pragma once
// Compression sessions over libavcodec: h264_vaapi when a VA device opens
// (the low-latency hardware path), else libx264 tuned for zero latency.
// Each session encodes on its own output thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "video/h264_encoder.hpp"

namespace platform::h264 {

// Statuses of our sessions (never 0).
enum class LibavStatus : std::int32_t {
  encoderUnavailable = 1,
  deviceUnavailable = 2,
  openFailed = 3,
  sessionInvalidated = 4,
  emptyPicture = 5,
};

class LibavSessionFactory final : public video::CompressionSessionFactory {
 public:
  struct Options {
    bool allowHardware = true;
    std::string vaapiDevice = "/dev/dri/renderD128";
    std::string x264Preset = "superfast";
    int maxThreads = 4;
    // How long the codec of an ended session waits for a stream with the
    // same settings to take it over; zero closes it with its session.
    std::chrono::milliseconds keepWarm{1000};
    // How long after the hardware path failed to find its device or its
    // encoder streams go straight to x264.
    std::chrono::milliseconds hardwareRetry{60'000};
  };

  LibavSessionFactory();
  explicit LibavSessionFactory(Options options);
  std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> create(
      const video::CompressionSettings& settings, bool lowLatency,
      video::CompressionSession::OutputHandler handler) override;

  class WarmCodec;

 private:
  Options options_;
  std::shared_ptr<WarmCodec> warm_;
  // Steady-clock nanoseconds before which the hardware path is not tried.
  std::atomic<std::int64_t> hardwareAfter_{0};
};

}  // namespace platform::h264
