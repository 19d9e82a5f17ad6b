// Software H.264 (x264 through libavcodec) speed at common screen sizes:
// one iteration is one picture converted from BGRA and encoded, waiting
// for its coded output, as the streamer's path does.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "support/owned_picture.hpp"
#include "video/h264_encoder.hpp"

namespace {

// A desktop-like picture with a block that moves each frame, so that every
// picture carries some change.
std::vector<video::PixelBuffer> pictures(int width, int height, int count) {
  std::vector<video::PixelBuffer> list;
  for (int n = 0; n < count; ++n) {
    // Four bytes a pixel, rows packed without padding: 1920x1080 takes 8,294,400 bytes, so the 30
    // pictures hold about 249 MB at once.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto* p = &bytes[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
        // The block is 200x200 and moves 16 pixels right a picture: picture 0 covers x 0-199,
        // picture 29 x 464-663, inside both benchmarked sizes.
        const bool block = x >= n * 16 && x < n * 16 + 200 && y >= 100 && y < 300;
        // The divisors keep the gradients within a byte: at 1920x1080 they reach 1919 / 8 = 239
        // and 1079 / 6 = 179.
        p[0] = block ? 40 : static_cast<std::uint8_t>(x / 8);
        p[1] = block ? 200 : static_cast<std::uint8_t>(y / 6);
        p[2] = block ? 90 : 160;
        p[3] = 255;
      }
    list.push_back(testsupport::makePixelBuffer(width, height, std::move(bytes)));
  }
  return list;
}

void encodeFrames(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  platform::h264::LibavSessionFactory::Options options;
  options.allowHardware = false;
  platform::h264::LibavSessionFactory factory(options);
  platform::SystemClock clock;
  auto encoder = std::make_shared<video::H264Encoder>(width, height, factory, clock);

  // The output callback holds references to these locals; `lock` guards `out` and `bytes`, while
  // `in` belongs to the loop alone.
  std::mutex lock;
  std::condition_variable done;
  std::int64_t out = 0;
  std::int64_t bytes = 0;
  auto started = encoder->start(
      8'000'000, 60, nullptr, [&](const video::H264Encoder::EncodedFrame& frame) {
        std::lock_guard guard(lock);
        out += 1;
        bytes += static_cast<std::int64_t>(frame.sampleData.size());
        done.notify_all();
      });
  if (!started) {
    state.SkipWithError("x264 is not available");
    return;
  }
  // Painted before the timed loop, so the cost of making pictures stays out of the figures.
  const auto frames = pictures(width, height, 30);
  std::int64_t in = 0;
  video::Nanos time = 1'000'000'000;
  for (auto _ : state) {
    encoder->encode(frames[static_cast<std::size_t>(in % 30)], time, std::nullopt);
    // Stamps advance by a sixtieth of a second in nanoseconds, however fast the encoder really
    // runs.
    time += 16'666'667;
    in += 1;
    // At most one picture is in flight: after the third encode `in` is 3, and the loop sleeps
    // until the callback has raised `out` to 3.
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return out >= in; });
  }
  encoder->stop();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(in), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = in > 0 ? static_cast<double>(bytes) / static_cast<double>(in) : 0;
}

// Wall time, because the loop's thread sleeps while it waits and its CPU time would miss encoding
// done on other threads; the fps rate is divided by the same clock.
BENCHMARK(encodeFrames)->Args({1280, 720})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
