// The whole video path on a private 1920x1080 Xvfb: X11 capture, x264 and
// the streamer's pacing, sealing and send loop, with a phone that
// acknowledges every frame at once. Reports frames per second and the
// capture-to-send latency of each frame (p50, p95).
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/executor.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "support/xvfb.hpp"
#include "video/video_streamer.hpp"

namespace {

// The same size is written out again in animate's fill and in ffmpeg's -video_size, so all three
// have to change together.
constexpr testsupport::XvfbScreen fullHD{1920, 1080};

// Records what the streamer sends; the receipt completes at once.
class RecordingLink final : public protocol::FrameLink {
 public:
  protocol::TransportEventStream events() const override { return events_; }
  protocol::LinkClass linkClass() const override { return protocol::LinkClass::lan; }
  std::string peerDescription() const override { return "bench"; }
  std::shared_ptr<protocol::SendReceipt> send(const protocol::ProtocolMessage& message) override {
    // The streamer can send from its executors while the benchmark thread drains the list in
    // take(), so both hold the lock.
    std::lock_guard guard(lock_);
    sent_.push_back(message);
    return protocol::SendReceipt::completedWith(std::nullopt);
  }
  boost::asio::awaitable<void> close() override { co_return; }
  std::vector<protocol::ProtocolMessage> take() {
    std::lock_guard guard(lock_);
    // Swapping in an empty vector keeps the lock held only for a move and hands each message out
    // exactly once, in the order it was sent.
    return std::exchange(sent_, {});
  }

 private:
  // Nothing in this class puts an event in here. Acknowledgements reach the streamer through
  // handleAck instead.
  protocol::TransportEventStream events_;
  std::mutex lock_;
  std::vector<protocol::ProtocolMessage> sent_;
};

// Answers as if no phone had ever sent input: a count of zero and no pointer anchor, whatever the
// id.
class NoInput final : public video::InputLedgerView {
 public:
  std::uint64_t appliedCount(const protocol::Uuid&) const override { return 0; }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid&) const override { return std::nullopt; }
};

// The same fill gives the same 32-byte key, so both ends of a session can be built here without a
// key exchange.
security::crypto::SymmetricKey key(std::uint8_t fill) {
  protocol::Bytes bytes(32, fill);
  return security::crypto::SymmetricKey(protocol::ByteView(bytes));
}

// Blocks the caller until the coroutine ends, so it must not be called from a thread the executor
// needs to make progress. The wait also keeps `done` alive for the handler, which holds it by
// reference. The handler sets the promise whether the operation returned or threw, and does not
// pass the exception on.
void runAndWait(const platform::Executor& executor, boost::asio::awaitable<void> operation) {
  std::promise<void> done;
  auto finished = done.get_future();
  boost::asio::co_spawn(executor, std::move(operation), [&done](std::exception_ptr) { done.set_value(); });
  finished.wait();
}

// Takes a copy because it sorts. The index is rounded down with no interpolation: for 300 values,
// p = 0.95 gives 284.05 and so element 284.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// A moving block keeps the whole path busy at the display's rate.
void animate(Display* painter, const std::atomic<bool>& drawing) {
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
  for (int step = 0; drawing.load(); ++step) {
    XSetForeground(painter, gc, 0x203040);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, 1920, 1080);
    XSetForeground(painter, gc, 0xf0c020);
    // The block's left edge stays within 0 to 1699, so its right edge ends at 1919 at most and it
    // never leaves the screen. Step 73 draws at 1679, step 74 wraps to 2.
    XFillRectangle(painter, DefaultRootWindow(painter), gc, (step * 23) % 1700, 300, 220, 220);
    // Waits until the server has handled the drawing, so steps do not pile up in the connection.
    // The sleep comes on top of that, which keeps the rate a little under 62.5 steps a second.
    XSync(painter, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  XFreeGC(painter, gc);
}

// One iteration is one frame that reached the link.
void streamScreen(benchmark::State& state) {
  testsupport::Xvfb xvfb(fullHD);
  if (!xvfb.running()) return state.SkipWithError("Xvfb did not start");
  const std::string name = xvfb.name();
  Display* painter = XOpenDisplay(name.c_str());
  if (!painter) return state.SkipWithError("cannot reach Xvfb");
  // Parks the pointer near the bottom right corner, clear of the band from y 300 to 519 where the
  // block moves.
  XWarpPointer(painter, None, DefaultRootWindow(painter), 0, 0, 0, 0, 1900, 1060);

  platform::HostRuntime host("bench-host");
  host.start();
  boost::asio::thread_pool work(2);
  // Callbacks from the source are posted, so they run later on the host's executor and not inside
  // the source's own call.
  auto source = platform::x11::X11DisplaySource::open(
      name, [executor = host.executor()](std::function<void()> f) { boost::asio::post(executor, std::move(f)); });
  if (!source) return state.SkipWithError("no display source");
  platform::SystemTimers timers;
  video::DisplayCatalog catalog(*source, timers.clock(), {}, {});
  catalog.rebuildRefreshRates();
  platform::x11::X11CaptureBackend capture(name);
  platform::h264::LibavSessionFactory::Options options;
  // Keeps encoding in software, as in the libx264 reference below, so a graphics card does not
  // decide the figure.
  options.allowHardware = false;
  platform::h264::LibavSessionFactory encoders(options);
  NoInput ledger;
  video::VideoRateMemory rates;
  video::CaptureGeneration generations;
  auto link = std::make_shared<RecordingLink>();
  // The services are matched by position. The host's executor fills the first two places and the
  // separate two-thread pool the third, while the one source serves in two roles.
  video::StreamerServices services{host.executor(), host.executor(), work.get_executor(), timers, *source,
                                   catalog, *source, capture, encoders, ledger, nullptr, rates, generations};
  auto streamer = video::VideoStreamer::create(link, security::SecureSession(key(1), key(2)),
                                               protocol::Uuid::random(), {}, std::move(services));
  runAndWait(host.executor(), streamer->start(false));

  std::atomic<bool> drawing = true;
  std::thread artist([&] { animate(painter, drawing); });

  // The streamer's two keys in swapped order, which makes this the other end of its session and
  // lets it open what the streamer seals.
  security::SecureSession phone(key(2), key(1));
  std::vector<double> latenciesMs;
  std::int64_t frames = 0;
  const auto startedAt = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool got = false;
    while (!got) {
      // One drain can hold several frames. Each is acknowledged and counted, so `frames` can
      // exceed the iteration count, and the fps figure uses `frames` for that reason.
      for (const auto& envelope : link->take()) {
        const auto* sealed = envelope.payloadAs<protocol::SealedPayload>();
        if (!sealed) continue;
        auto body = phone.open(*sealed);
        if (!body) continue;
        auto message = protocol::ProtocolMessage::decode(*body);
        if (!message || message->kind != protocol::MessageKind::videoFrame) continue;
        const auto& frame = *message->payloadAs<protocol::VideoFramePayload>();
        // A direct call with no network on the way back, so the streamer waits for an
        // acknowledgement only as long as this loop takes to find the frame.
        streamer->handleAck(frame.sequence);
        // Latency comes from the two stamps inside the frame, so the polling sleep below adds
        // nothing to it: 12,500,000 ns apart is 12.5 ms. A frame whose stamps run backwards gives
        // no latency but still counts as a frame.
        if (frame.sentNanos >= frame.captureNanos)
          latenciesMs.push_back(static_cast<double>(frame.sentNanos - frame.captureNanos) / 1e6);
        ++frames;
        got = true;
      }
      if (!got) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  // Read before the teardown, so stopping the streamer does not lower the fps.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  drawing = false;
  // The artist draws and frees its graphics context on `painter`, so it has to finish before the
  // display is closed.
  artist.join();
  runAndWait(host.executor(), streamer->stop());
  streamer->outbox().close();
  // Waits for work still queued on the pool to finish while the streamer and the host's executor
  // still exist.
  work.join();
  streamer.reset();
  host.stop();
  XCloseDisplay(painter);

  state.counters["fps"] = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  state.counters["p50_ms"] = percentile(latenciesMs, 0.50);
  state.counters["p95_ms"] = percentile(latenciesMs, 0.95);
}

// Real time, because the work happens on other threads while this one mostly sleeps. 300
// iterations match the reference's 300 frames.
BENCHMARK(streamScreen)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference a user would reach for: ffmpeg grabbing the same kind of
// screen with x264 tuned for latency. One iteration encodes 300 frames.
void ffmpegX11grabReference(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return state.SkipWithError("ffmpeg is not installed");
  testsupport::Xvfb xvfb(fullHD);
  if (!xvfb.running()) return state.SkipWithError("Xvfb did not start");
  const std::string name = xvfb.name();
  Display* painter = XOpenDisplay(name.c_str());
  if (!painter) return state.SkipWithError("cannot reach Xvfb");
  std::atomic<bool> drawing = true;
  std::thread artist([&] { animate(painter, drawing); });

  constexpr int frames = 300;
  // The null output discards the encoded stream, leaving grabbing and encoding to be timed.
  // Grabbing is paced at 60 frames a second, so 300 frames take about 5 seconds at best and the
  // reference's fps tops out near 60.
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 60 "
                              "-video_size 1920x1080 -i " + name +
                              " -c:v libx264 -preset superfast -tune zerolatency -frames:v " +
                              std::to_string(frames) + " -f null - >/dev/null 2>&1";
  double seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      // Leaves the loop but not the function, so the artist is still joined and the display
      // closed.
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  drawing = false;
  artist.join();
  XCloseDisplay(painter);
  // Frames per run times runs, over the time spent in ffmpeg including its start-up: one run of 6
  // seconds gives 50.
  state.counters["fps"] = seconds > 0 ? frames * static_cast<double>(state.iterations()) / seconds : 0;
}

// A single iteration, as it already covers 300 frames. The work is done in a child process, so
// only real time shows it.
BENCHMARK(ffmpegX11grabReference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
