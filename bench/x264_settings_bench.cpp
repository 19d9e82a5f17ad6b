// The x264 settings the host may still change, each against its own: the
// host codes with superfast, zerolatency (slice threads, no lookahead, no
// B-frames), the main profile (so no 8x8 transform) and 4 threads. Each row
// codes the same 1080p pictures at 10 Mb/s, 60 a second (a desktop with
// small text and a block moving over it, the whole screen scrolling by a
// few rows every few pictures), and prints the time and CPU a picture took
// and the luma PSNR of the decoded stream against the pictures given, so
// that speed is never read without the quality it kept.
#include <benchmark/benchmark.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int width = 1920, height = 1080, pictures = 90;

struct Yuv {
  std::vector<std::uint8_t> y, u, v;
};

// Text-like strokes on a soft gradient, scrolled and with a block moving.
std::vector<Yuv> desktop() {
  std::vector<Yuv> list(pictures);
  for (int n = 0; n < pictures; ++n) {
    auto& p = list[std::size_t(n)];
    p.y.resize(std::size_t(width) * height);
    p.u.assign(std::size_t(width / 2) * (height / 2), 128);
    p.v.assign(std::size_t(width / 2) * (height / 2), 128);
    const int scroll = (n / 6) * 3;
    for (int y = 0; y < height; ++y) {
      const int row = y + scroll;
      for (int x = 0; x < width; ++x) {
        int level = 200 - y / 12;
        const bool glyph = (row % 18) < 12 && ((x / 7 + row / 18) * 2654435761u >> 28) % 3 != 0 && (x % 7) < 5 &&
                           ((x * 31 + row * 17) % 11) < 6;
        if (glyph) level = 30;
        const int bx = 100 + n * 14;
        if (x >= bx && x < bx + 300 && y >= 500 && y < 800) level = 120 + (x - bx) / 4;
        p.y[std::size_t(y) * width + std::size_t(x)] = std::uint8_t(std::clamp(level, 0, 255));
      }
    }
    for (int y = 0; y < height / 2; ++y)
      for (int x = 0; x < width / 2; ++x) p.u[std::size_t(y) * (width / 2) + std::size_t(x)] = std::uint8_t(110 + y / 20);
  }
  return list;
}

const std::vector<Yuv>& source() {
  static const auto list = desktop();
  return list;
}

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Setting {
  int threads;
  const char* profile;  // "main": no 8x8 transform; "high": with it
};

void code(benchmark::State& state, Setting setting) {
  av_log_set_level(AV_LOG_ERROR);  // x264's own statistics at each close
  const auto& input = source();
  double psnrSum = 0;
  int psnrCount = 0;
  double cpu = 0, wall = 0;
  std::int64_t coded = 0, bytes = 0;
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    const AVCodec* decoderCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec || !decoderCodec) {
      state.SkipWithError("libx264 or the H.264 decoder is missing");
      return;
    }
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = width;
    enc->height = height;
    enc->time_base = {1, 60};
    enc->framerate = {60, 1};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->gop_size = 120;
    enc->max_b_frames = 0;
    enc->bit_rate = 10'000'000;
    enc->rc_max_rate = 15'000'000;
    enc->rc_buffer_size = 15'000'000;
    enc->flags |= AV_CODEC_FLAG_LOW_DELAY;
    enc->thread_count = setting.threads;
    enc->thread_type = FF_THREAD_SLICE;
    av_opt_set(enc->priv_data, "preset", "superfast", 0);
    av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
    av_opt_set(enc->priv_data, "profile", setting.profile, 0);
    AVCodecContext* dec = avcodec_alloc_context3(decoderCodec);
    if (avcodec_open2(enc, codec, nullptr) < 0 || avcodec_open2(dec, decoderCodec, nullptr) < 0) {
      state.SkipWithError("the codec did not open");
      avcodec_free_context(&enc);
      avcodec_free_context(&dec);
      return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVFrame* decoded = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int decodedIndex = 0;
    auto drainDecoded = [&] {
      while (avcodec_receive_frame(dec, decoded) == 0) {
        const auto& original = input[std::size_t(decodedIndex++ % pictures)];
        double sse = 0;
        for (int y = 0; y < height; ++y) {
          const std::uint8_t* a = decoded->data[0] + std::ptrdiff_t(y) * decoded->linesize[0];
          const std::uint8_t* b = original.y.data() + std::size_t(y) * width;
          for (int x = 0; x < width; ++x) {
            const double d = double(a[x]) - double(b[x]);
            sse += d * d;
          }
        }
        const double mse = sse / (double(width) * height);
        psnrSum += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        ++psnrCount;
      }
    };
    double codingCpu = 0;
    auto drainPackets = [&] {
      for (;;) {
        const double before = processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        const int got = avcodec_receive_packet(enc, packet);
        codingCpu += processCpuSeconds() - before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (got != 0) break;
        bytes += packet->size;
        ++coded;
        avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        drainDecoded();
      }
    };
    for (int n = 0; n < pictures; ++n) {
      av_frame_make_writable(frame);
      const auto& p = input[std::size_t(n)];
      for (int y = 0; y < height; ++y)
        std::copy_n(p.y.data() + std::size_t(y) * width, width, frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0]);
      for (int y = 0; y < height / 2; ++y) {
        std::copy_n(p.u.data() + std::size_t(y) * (width / 2), width / 2,
                    frame->data[1] + std::ptrdiff_t(y) * frame->linesize[1]);
        std::copy_n(p.v.data() + std::size_t(y) * (width / 2), width / 2,
                    frame->data[2] + std::ptrdiff_t(y) * frame->linesize[2]);
      }
      frame->pts = n;
      const double before = processCpuSeconds();
      const auto started = std::chrono::steady_clock::now();
      avcodec_send_frame(enc, frame);
      codingCpu += processCpuSeconds() - before;
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      drainPackets();
    }
    avcodec_send_frame(enc, nullptr);
    drainPackets();
    cpu += codingCpu;
    av_packet_free(&packet);
    av_frame_free(&decoded);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avcodec_free_context(&dec);
  }
  // The process's CPU while coding (the decoder's check is left out).
  state.counters["cpu_ms_per_picture"] = coded > 0 ? 1000.0 * cpu / double(coded) : 0;
  state.counters["coding_ms_per_picture"] = coded > 0 ? 1000.0 * wall / double(coded) : 0;
  state.counters["luma_psnr_db"] = psnrCount > 0 ? psnrSum / psnrCount : 0;
  state.counters["kbytes_per_picture"] = coded > 0 ? double(bytes) / 1000.0 / double(coded) : 0;
  state.SetItemsProcessed(coded);
}

void BM_X264(benchmark::State& state) {
  code(state, {int(state.range(0)), state.range(1) != 0 ? "high" : "main"});
}
// Threads 1, 2, 4 (the host's), 8; the main profile (the host's) and the
// high one, whose 8x8 transform ffmpeg's default keeps.
BENCHMARK(BM_X264)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "high_8x8dct"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
