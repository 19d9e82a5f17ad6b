// What the start-up warm-ups save on the first video link: the time from a
// phone's video link starting its stream to the first coded picture leaving
// for the phone, over the real X11 capture and libavcodec encoder on a
// private Xvfb, with the display catalogue and the encoder factory fresh as
// at a host's start:
//   - cold: the link is the first to ask for the display list and the first
//     to create an encoder session;
//   - warmed: the host started listening before, which fetched the list and
//     made the encoder's first session creation.
// One untimed stream first, so the process's own first-time costs (library
// pages, x264's first open) are in neither.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/executor.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "platform/timers.hpp"
#include "security/secure_session.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/streamer_run.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"
#include "video/video_streamer.hpp"

namespace {

using namespace std::chrono_literals;

security::crypto::SymmetricKey key(std::uint8_t fill) {
  protocol::Bytes bytes(32, fill);
  return security::crypto::SymmetricKey(protocol::ByteView(bytes));
}

using testsupport::NoInput;
using testsupport::runAndWait;

struct Machine {
  testsupport::Xvfb xvfb{{1920, 1080}};
  platform::HostRuntime host{"bench-host"};
  boost::asio::thread_pool work{2};
  platform::SystemTimers timers;
  std::optional<platform::x11::X11CaptureBackend> capture;
  // Keeps the streams' log lines off the report, and shows the warm-up's.
  support::CapturingLogSink log;
  NoInput ledger;
  video::VideoRateMemory rates;
  video::CaptureGeneration generations;

  Machine() {
    if (!xvfb.running()) return;
    host.start();
    capture.emplace(xvfb.name());
  }
  ~Machine() {
    work.join();
    host.stop();
  }
};

Machine& machine() {
  static Machine shared;
  return shared;
}

// One first link over a display source, a catalogue and a factory as fresh
// as a host's; the seconds from its start to its first coded picture on the
// link, or -1 when none came.
double firstPicture(Machine& m, bool warmed) {
  auto source = platform::x11::X11DisplaySource::open(m.xvfb.name(), [executor = m.host.executor()](
                                                                         std::function<void()> f) {
    boost::asio::post(executor, std::move(f));
  });
  if (!source) return -1;
  platform::h264::LibavSessionFactory encoders;
  std::optional<video::EncoderWarmUp> warmUp(std::in_place, encoders);
  video::DisplayCatalog catalog(*source, m.timers.clock(), {[&warmUp] { warmUp->start(); }, {}});
  if (warmed) {
    m.log.clear();
    runAndWait(m.host.executor(), [&]() -> boost::asio::awaitable<void> {
      catalog.observeScreenChanges({});
      co_return;
    }());
    testsupport::waitFor([&] { return m.log.contains("Capture", platform::LogLevel::info, "Display list ready in "); },
                         10s);
    warmUp.reset();  // joins the encoder's warm-up
  } else {
    runAndWait(m.host.executor(), [&]() -> boost::asio::awaitable<void> {
      catalog.rebuildRefreshRates();
      co_return;
    }());
  }

  auto link = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan);
  video::StreamerServices services{m.host.executor(), m.host.executor(), m.work.get_executor(), m.timers,
                                   *source,           catalog,           *source,               *m.capture,
                                   encoders,          m.ledger,          nullptr,               m.rates,
                                   m.generations};
  auto streamer = video::VideoStreamer::create(link, security::SecureSession(key(1), key(2)),
                                               protocol::Uuid::random(), {}, std::move(services));
  security::SecureSession phone(key(2), key(1));
  std::size_t opened = 0;
  bool pictured = false;
  const auto startedAt = std::chrono::steady_clock::now();
  boost::asio::co_spawn(m.host.executor(), streamer->start(false), [](std::exception_ptr) {});
  while (!pictured && std::chrono::steady_clock::now() - startedAt < 10s) {
    const auto sent = link->sent();
    for (; opened < sent.size() && !pictured; ++opened) {
      const auto* sealed = sent[opened].payloadAs<protocol::SealedPayload>();
      if (!sealed) continue;
      auto body = phone.open(*sealed);
      if (!body) continue;
      auto message = protocol::ProtocolMessage::decode(*body);
      pictured = message && message->kind == protocol::MessageKind::videoFrame;
    }
    if (!pictured) std::this_thread::sleep_for(200us);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  runAndWait(m.host.executor(), streamer->stop());
  streamer->outbox().close();
  runAndWait(m.host.executor(), [&]() -> boost::asio::awaitable<void> {
    streamer.reset();
    co_return;
  }());
  return pictured ? seconds : -1;
}

void BM_FirstVideoLink(benchmark::State& state) {
  auto& m = machine();
  if (!m.capture) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const bool warmed = state.range(0) != 0;
  static const bool primed = firstPicture(m, false) >= 0;
  if (!primed) {
    state.SkipWithError("the priming stream sent no picture");
    return;
  }
  for (auto _ : state) {
    const double seconds = firstPicture(m, warmed);
    if (seconds < 0) {
      state.SkipWithError("no picture within 10 s");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FirstVideoLink)->Arg(0)->Arg(1)->ArgName("warmed")->UseManualTime()->Iterations(15)->Unit(
    benchmark::kMillisecond);

}  // namespace
