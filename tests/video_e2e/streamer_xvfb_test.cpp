// The streamer over the real X11 capture and libavcodec encoder, against a
// private Xvfb, on real threads and time: what the phone receives decodes to
// the screen's size and the colour drawn last.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "streamer_doubles.hpp"
#include "support/streamer_run.hpp"
#include "support/phone/video_decoder.hpp"
#include "x11/xvfb.hpp"

namespace streamertest {
namespace {

using testsupport::NoInput;

void runAndWait(const platform::Executor& executor, boost::asio::awaitable<void> operation) {
  ASSERT_TRUE(testsupport::runAndWait(executor, std::move(operation)));
}

TEST(StreamerOnXvfb, DrawnScreenReachesThePhoneAsDecodableVideo) {
  x11test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  x11test::Painter painter(xvfb.name());
  ASSERT_TRUE(painter.ok());
  // The screen starts blue and ends green, so a green centre at the end can't come from an early
  // picture.
  painter.fill(0, 0, 1280, 720, 0x2040c0);
  painter.movePointer(1270, 700);  // the cursor is drawn in; keep it off the centre

  platform::HostRuntime host("streamer-host");
  host.start();
  boost::asio::thread_pool work(2);
  auto source = platform::x11::X11DisplaySource::open(
      xvfb.name(), [executor = host.executor()](std::function<void()> f) { boost::asio::post(executor, std::move(f)); });
  ASSERT_NE(source, nullptr);
  platform::SystemTimers timers;
  video::DisplayCatalog catalog(*source, timers.clock());
  catalog.rebuildRefreshRates();
  platform::x11::X11CaptureBackend capture(xvfb.name());
  platform::h264::LibavSessionFactory::Options options;
  // Software coding only, so the run does not depend on the machine's video hardware.
  options.allowHardware = false;
  platform::h264::LibavSessionFactory encoders(options);
  NoInput ledger;
  video::VideoRateMemory rates;
  video::CaptureGeneration generations;
  auto link = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan);

  // The X11 source serves as both display list and display bounds. The null is the pointer
  // platform, which is left out here, and encoding work gets the separate two-thread pool.
  video::StreamerServices services{host.executor(), host.executor(), work.get_executor(), timers, *source,
                                   catalog, *source, capture, encoders, ledger, nullptr, rates, generations};
  auto streamer = video::VideoStreamer::create(link, security::SecureSession(key(1), key(2)),
                                               protocol::Uuid::random(), {}, std::move(services));
  runAndWait(host.executor(), streamer->start(false));

  security::SecureSession phone(key(2), key(1));
  phone::VideoDecoder decoder;
  std::size_t opened = 0;
  int frames = 0;
  bool configured = false;
  bool malformed = false;
  std::uint32_t expectedSequence = 1;
  bool numbered = true;
  // Runs on the test thread alone, so its counters need no lock. The index stays between calls, so
  // each envelope is opened once and in order. A failed assertion leaves just this lambda.
  auto readLink = [&] {
    const auto sent = link->sent();
    for (; opened < sent.size(); ++opened) {
      const auto* sealed = sent[opened].payloadAs<protocol::SealedPayload>();
      ASSERT_NE(sealed, nullptr);
      auto body = phone.open(*sealed);
      ASSERT_TRUE(body.has_value());
      auto message = ProtocolMessage::decode(*body);
      ASSERT_TRUE(message.has_value());
      if (message->kind == MessageKind::videoConfig) {
        decoder.configure(*message->payloadAs<protocol::VideoConfigPayload>());
        configured = true;
      } else if (message->kind == MessageKind::videoFrame) {
        const auto& frame = *message->payloadAs<protocol::VideoFramePayload>();
        EXPECT_TRUE(configured) << "a frame before its videoConfig";
        // Dropped frames leave gaps; numbers only ever grow.
        numbered = numbered && frame.sequence >= expectedSequence;
        // Holds the lowest number still allowed: after frame 5 it is 6, so 8 passes and a second 5
        // fails.
        expectedSequence = frame.sequence + 1;
        // Stays true after the first failure, and from then on frames are no longer decoded.
        malformed = malformed || !decoder.decode(frame);
        ++frames;
        // Acknowledging makes room in the window; without it the streamer would hold pictures
        // back.
        streamer->handleAck(frame.sequence);
      }
    }
  };

  const auto startedAt = std::chrono::steady_clock::now();
  int step = 0;
  while (std::chrono::steady_clock::now() - startedAt < std::chrono::seconds(3)) {
    // A moving bar keeps the screen changing; the background turns green
    // for the last second.
    const bool late = std::chrono::steady_clock::now() - startedAt > std::chrono::seconds(2);
    painter.fill(0, 0, 1280, 720, late ? 0x20c040 : 0x2040c0);
    // The bar moves 37 pixels a step and wraps at 1200, staying in the top 100 rows, so it never
    // covers the centre sampled below.
    painter.fill((step * 37) % 1200, 0, 40, 100, 0xffffff);
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    readLink();
  }
  // Gives the last pictures time to be captured, coded and sent before the final read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  readLink();

  // The streamer stops before the pool is joined, so that no new work is handed over while join()
  // waits for the rest.
  runAndWait(host.executor(), streamer->stop());
  streamer->outbox().close();
  work.join();

  const auto sent = link->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(configured);
  EXPECT_FALSE(malformed);
  EXPECT_TRUE(numbered);
  EXPECT_GE(frames, 10);
  EXPECT_GE(decoder.pictures(), 10);
  EXPECT_EQ(decoder.width(), 1280);
  EXPECT_EQ(decoder.height(), 720);
  const auto centre = decoder.colourAt(0.5, 0.5);
  EXPECT_TRUE(centre.has_value());
  if (centre) {
    // Lossy coding and colour conversion shift values slightly, hence the tolerance. Green must
    // lie within 162 to 222, which the earlier blue background, with 64, would miss.
    EXPECT_NEAR(centre->r, 0x20, 30);
    EXPECT_NEAR(centre->g, 0xc0, 30);
    EXPECT_NEAR(centre->b, 0x40, 30);
  }
  // Released while the host's executor is still running, in case its teardown needs it.
  streamer.reset();
  host.stop();
}

}  // namespace
}  // namespace streamertest
