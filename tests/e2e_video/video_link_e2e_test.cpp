// The test phone opens a video link to the session manager over loopback
// TCP; the Mac captures a private Xvfb with X11 and codes it with
// libavcodec. What the phone receives lists the display, configures its
// decoder and decodes to the screen's size; a moved display, a capture the
// platform stops and sleeping displays reach it as the streamer's changes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/executor.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "protocol/transport/message_transport.hpp"
#include "session/display_events.hpp"
#include "session/host_session_manager.hpp"
#include "session/session_doubles.hpp"
#include "session/video_link_service.hpp"
#include "support/phone/test_phone.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "x11/xvfb.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using phone::WatchedVideo;
using phone::watchVideo;
using protocol::MessageKind;
using protocol::ProtocolMessage;

class NoInput final : public video::InputLedgerView {
 public:
  std::uint64_t appliedCount(const protocol::Uuid&) const override { return 0; }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid&) const override { return std::nullopt; }
};

// The X11 capture, whose running stream the test can stop as the platform
// would: from a thread of its own, through the stream's stop handler.
class StoppableCapture final : public video::CaptureBackend {
 public:
  explicit StoppableCapture(const std::string& display) : real_(display) {}

  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration& configuration) override {
    auto stream = real_.makeStream(configuration);
    if (!stream) return std::unexpected(stream.error());
    return std::make_unique<Stream>(std::move(*stream), state_);
  }

  bool stopRunning(const video::CaptureFailure& failure) {
    video::CaptureStream::StopHandler onStop;
    {
      std::lock_guard guard(state_->lock);
      onStop = state_->onStop;
    }
    if (!onStop) return false;
    std::thread([onStop, failure] { onStop(failure); }).join();
    return true;
  }

 private:
  struct State {
    std::mutex lock;
    video::CaptureStream::StopHandler onStop;
  };
  class Stream final : public video::CaptureStream {
   public:
    Stream(std::unique_ptr<video::CaptureStream> real, std::shared_ptr<State> state)
        : real_(std::move(real)), state_(std::move(state)) {}
    std::expected<void, video::CaptureFailure> startCapture(SampleHandler onSample, StopHandler onStop) override {
      {
        std::lock_guard guard(state_->lock);
        state_->onStop = onStop;
      }
      return real_->startCapture(std::move(onSample), std::move(onStop));
    }
    std::expected<void, video::CaptureFailure> updateConfiguration(
        const video::StreamConfiguration& configuration) override {
      return real_->updateConfiguration(configuration);
    }
    void stopCapture() override {
      {
        std::lock_guard guard(state_->lock);
        state_->onStop = nullptr;
      }
      real_->stopCapture();
    }

   private:
    std::unique_ptr<video::CaptureStream> real_;
    std::shared_ptr<State> state_;
  };

  platform::x11::X11CaptureBackend real_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The X server's display bounds, shifted sideways when the test moves the
// display (Xvfb's single output cannot move).
class MovableBounds final : public video::DisplayBoundsSource {
 public:
  explicit MovableBounds(video::DisplayBoundsSource& real) : real_(real) {}
  std::map<std::uint32_t, video::DisplayRect> displayBounds() override {
    auto bounds = real_.displayBounds();
    for (auto& [id, rect] : bounds) rect.x += shift;
    return bounds;
  }
  std::atomic<double> shift{0};

 private:
  video::DisplayBoundsSource& real_;
};

template <typename F>
auto onHost(const platform::Executor& executor, F f) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  asio::post(executor, [&task] { task(); });
  result.wait();
  return result.get();
}

// The session manager with its video links on a host thread, over the X11
// capture of a private Xvfb and libx264, behind a loopback acceptor.
class VideoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    painter_.emplace(xvfb_.name());
    ASSERT_TRUE(painter_->ok());
    painter_->fill(0, 0, 1280, 720, 0x2040c0);
    source_ = platform::x11::X11DisplaySource::open(
        xvfb_.name(), [executor = host_.executor()](std::function<void()> f) { asio::post(executor, std::move(f)); });
    ASSERT_NE(source_, nullptr);
    catalog_.emplace(*source_, timers_.clock());
    catalog_->rebuildRefreshRates();
    capture_.emplace(xvfb_.name());
    bounds_.emplace(*source_);
    platform::h264::LibavSessionFactory::Options options;
    options.allowHardware = false;
    encoders_.emplace(options);

    video::StreamerServices services{host_.executor(), host_.executor(), work_.get_executor(), timers_, *source_,
                                     *catalog_, *bounds_, *capture_, *encoders_, ledger_, nullptr, rates_,
                                     generations_};
    session::VideoLinkHooks hooks;
    hooks.accessAllowed = [access = access_](const protocol::Uuid& device) { return access->check(device); };
    videoLinks_ = session::VideoLinkService::make({host_.executor(), timers_, std::move(services), std::move(hooks)});

    session::HostSessionManager::Dependencies deps{host_.executor(), timers_, trust_, nullptr, nullptr, nullptr,
                                                   nullptr, access_, {}, {}};
    deps.identity = [identity = identity_]() -> std::expected<security::LocalIdentity, security::IdentityError> {
      return identity;
    };
    deps.services.links = std::make_shared<session::CombinedLinkServices>(videoLinks_);
    manager_ = session::HostSessionManager::make(std::move(deps));
    displayEvents_ = session::DisplayEvents::make(session::DisplayEvents::Dependencies{
        host_.executor(), timers_, [links = videoLinks_] { return links->activeVideoStreamers(); },
        [this] { return session::readActiveDisplays(*source_, *bounds_); }, [] { return true; }, [] {}, [] {}});
    acceptor_.emplace(host_.context(), asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor_->local_endpoint().port();
    acceptNext();
    host_.start();
    trust_->trust(phoneIdentity_.deviceID, phoneIdentity_.key.publicKeyRaw(), phoneIdentity_.name);
  }

  void TearDown() override {
    // The phones are gone: their streamers end on the host, and with them
    // the capture threads that would otherwise outlive the host's runtime.
    if (videoLinks_) eventually([&] { return streamers() == 0; });
    if (acceptor_) {
      onHost(host_.executor(), [&] {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
        return 0;
      });
    }
    host_.stop();
    work_.join();
    // Whatever cancels tasks or posts on the host (the display events, the
    // session, the links the access double holds) goes before the host's
    // runtime, which is destroyed first.
    displayEvents_.reset();
    manager_.reset();
    videoLinks_.reset();
    access_.reset();
  }

  void acceptNext() {
    acceptor_->async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      manager_->handleConnection(
          nullptr, protocol::MessageTransport::create(std::move(socket), protocol::LinkClass::remote), nullptr);
      acceptNext();
    });
  }

  std::unique_ptr<phone::TestPhone> openVideoLink() {
    auto phone = phone::TestPhone::connect(port_, phoneIdentity_);
    if (!phone) return nullptr;
    phone::TestPhone::SessionOptions videoLink;
    videoLink.purpose = protocol::ChannelPurpose::video;
    if (!phone->authenticateSession({identity_.deviceID, identity_.publicKey()}, videoLink).authenticated())
      return nullptr;
    return phone;
  }

  std::size_t streamers() {
    return onHost(host_.executor(), [&] { return videoLinks_->activeVideoStreamers().size(); });
  }
  std::size_t admittedVideoLinks() {
    return onHost(host_.executor(), [&] { return manager_->videoLinks().linkCount(); });
  }
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 250; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  x11test::Xvfb xvfb_;
  std::optional<x11test::Painter> painter_;
  platform::SystemTimers timers_;
  std::unique_ptr<platform::x11::X11DisplaySource> source_;
  std::optional<video::DisplayCatalog> catalog_;
  std::optional<StoppableCapture> capture_;
  std::optional<MovableBounds> bounds_;
  std::optional<platform::h264::LibavSessionFactory> encoders_;
  NoInput ledger_;
  video::VideoRateMemory rates_;
  video::CaptureGeneration generations_;
  std::shared_ptr<session_doubles::RecordingRemoteAccess> access_ =
      std::make_shared<session_doubles::RecordingRemoteAccess>();
  std::shared_ptr<session_doubles::MemoryTrustStore> trust_ = std::make_shared<session_doubles::MemoryTrustStore>();
  security::LocalIdentity identity_{protocol::Uuid::random(), security::crypto::Ed25519PrivateKey::generate(),
                                    "Test Mac", "Linux"};
  phone::TestPhone::Identity phoneIdentity_;
  std::shared_ptr<session::VideoLinkService> videoLinks_;
  std::shared_ptr<session::HostSessionManager> manager_;
  std::shared_ptr<session::DisplayEvents> displayEvents_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  // Last, so that handlers still queued on the host go first, while what
  // they hold can still be reached; TearDown releases the rest beforehand.
  asio::thread_pool work_{2};
  platform::HostRuntime host_{"video-e2e"};
};

TEST_F(VideoHost, ThePhonesVideoLinkReceivesDecodableFramesOfTheScreen) {
  auto phone = openVideoLink();
  ASSERT_TRUE(phone);

  phone::VideoDecoder decoder;
  WatchedVideo seen;
  watchVideo(*phone, decoder, seen, 4s, [&] { return seen.sequences.size() >= 15; },
             [&](int step) { painter_->fill((step * 37) % 1200, 0, 40, 100, step % 2 ? 0xffffff : 0x000000); });
  ASSERT_EQ(seen.displayLists.size(), 1u);
  ASSERT_EQ(seen.displayLists[0].displays.size(), 1u);
  EXPECT_FALSE(seen.configs.empty());
  EXPECT_FALSE(seen.malformed) << "a frame before its videoConfig, or one that does not decode";
  EXPECT_GE(seen.sequences.size(), 5u);
  EXPECT_GE(decoder.pictures(), 5);
  EXPECT_EQ(decoder.width(), 1280);
  EXPECT_EQ(decoder.height(), 720);
  EXPECT_EQ(streamers(), 1u);

  // The phone goes away: its streamer stops and leaves the session.
  phone->close();
  EXPECT_TRUE(eventually([&] { return streamers() == 0 && admittedVideoLinks() == 0; }));
}

TEST_F(VideoHost, ANewerVideoLinkOfThePhoneReplacesTheOlderOne) {
  auto older = openVideoLink();
  ASSERT_TRUE(older);
  ASSERT_TRUE(eventually([&] { return streamers() == 1; }));
  auto newer = openVideoLink();
  ASSERT_TRUE(newer);
  EXPECT_TRUE(older->waitForClose(5s));
  EXPECT_TRUE(eventually([&] { return streamers() == 1 && admittedVideoLinks() == 1; }));

  bool framed = false;
  for (int i = 0; i < 200 && !framed; ++i) {
    painter_->fill((i * 37) % 1200, 0, 40, 100, i % 2 ? 0xffffff : 0x000000);
    auto message = newer->receiveSealed(20ms);
    framed = message && message->kind == MessageKind::videoFrame;
  }
  EXPECT_TRUE(framed) << "the newer link streams";
  newer->close();
  EXPECT_TRUE(eventually([&] { return streamers() == 0; }));
}

bool numberedOneByOne(const std::vector<std::uint32_t>& sequences) {
  for (std::size_t i = 0; i < sequences.size(); ++i)
    if (sequences[i] != i + 1) return false;
  return true;
}

// Across a capture restart the numbering goes on from where it was, never
// back to 1; pictures numbered before the restart and still waiting may be
// dropped (the outbox starts afresh, a key frame replaces what waits), so
// numbers may be skipped there.
bool numberedOnward(const std::vector<std::uint32_t>& sequences) {
  if (!sequences.empty() && sequences.front() != 1) return false;
  for (std::size_t i = 1; i < sequences.size(); ++i)
    if (sequences[i] <= sequences[i - 1]) return false;
  return true;
}

// Ten seconds of a window moving over the screen, then the display moves,
// the platform stops capture and the displays sleep and wake: the phone
// decodes the screen throughout and sees each change as the streamer makes it.
TEST_F(VideoHost, ThePhoneWatchesTheScreenThroughAMoveACaptureStopAndSleep) {
  painter_->setBackground(0x2040c0);
  const auto window = painter_->showWindow(100, 100, 200, 200, 0xc02020);
  auto phone = openVideoLink();
  ASSERT_TRUE(phone);

  phone::VideoDecoder decoder;
  WatchedVideo seen;
  watchVideo(*phone, decoder, seen, 5s, [&] { return !seen.displayLists.empty(); });
  ASSERT_EQ(seen.displayLists.size(), 1u);
  ASSERT_EQ(seen.displayLists[0].displays.size(), 1u);
  const auto display = seen.displayLists[0].displays[0].id;
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::selectDisplay({display})));

  watchVideo(*phone, decoder, seen, 10s, {}, [&](int i) {
    if (i % 5 == 0) painter_->moveWindow(window, 100 + (i * 13) % 900, 100 + (i * 7) % 400);
  });
  painter_->moveWindow(window, 100, 100);
  watchVideo(*phone, decoder, seen, 1500ms);
  ASSERT_FALSE(seen.configs.empty());
  EXPECT_FALSE(seen.malformed);
  EXPECT_GE(seen.sequences.size(), 50u) << "frames in ten seconds of movement";
  EXPECT_GE(decoder.pictures(), 50);
  EXPECT_TRUE(numberedOneByOne(seen.sequences));
  EXPECT_TRUE(seen.errors.empty());
  // The last picture is the screen: the window at rest on the background.
  const auto inWindow = decoder.colourAt(200.0 / 1280, 200.0 / 720);
  const auto outside = decoder.colourAt(0.75, 0.8);
  ASSERT_TRUE(inWindow && outside);
  EXPECT_NEAR(inWindow->r, 0xc0, 40);
  EXPECT_NEAR(inWindow->b, 0x20, 40);
  EXPECT_NEAR(outside->r, 0x20, 40);
  EXPECT_NEAR(outside->b, 0xc0, 40);

  // The display moves: capture reopens on it, the config carries the new origin.
  const auto configsBefore = seen.configs.size();
  bounds_->shift = 1280;
  onHost(host_.executor(), [&] {
    displayEvents_->screenParametersChanged();
    return 0;
  });
  watchVideo(*phone, decoder, seen, 5s, [&] { return seen.configs.size() > configsBefore && seen.sequences.size() > 0; },
        [&](int i) { painter_->moveWindow(window, 100 + i % 50, 100); });
  ASSERT_GT(seen.configs.size(), configsBefore);
  EXPECT_EQ(seen.configs.back().originX, 1280);
  EXPECT_EQ(seen.configs.back().displayID, display);

  // The platform stops capture: it restarts after the ladder's first back-off, numbering on.
  const auto framesBeforeStop = seen.sequences.size();
  const auto configsBeforeStop = seen.configs.size();
  ASSERT_TRUE(capture_->stopRunning(
      platform::x11::x11CaptureFailure(platform::x11::X11CaptureCode::grabFailed, "Couldn't read the screen.")));
  watchVideo(*phone, decoder, seen, 5s,
        [&] { return seen.configs.size() > configsBeforeStop && seen.sequences.size() > framesBeforeStop + 3; },
        [&](int i) { painter_->moveWindow(window, 100 + i % 50, 100); });
  EXPECT_GT(seen.configs.size(), configsBeforeStop);
  EXPECT_GT(seen.sequences.size(), framesBeforeStop + 3);
  EXPECT_TRUE(numberedOnward(seen.sequences));
  EXPECT_TRUE(seen.errors.empty());
  EXPECT_FALSE(seen.malformed);

  // The displays sleep: the phone hears why and no frame follows; after the wake they come back.
  onHost(host_.executor(), [&] {
    displayEvents_->displaysDidSleep();
    return 0;
  });
  watchVideo(*phone, decoder, seen, 3s, [&] { return !seen.errors.empty(); });
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0], video::streamerText::displayAsleep);
  watchVideo(*phone, decoder, seen, 700ms);  // what was already in flight
  const auto framesAsleep = seen.sequences.size();
  watchVideo(*phone, decoder, seen, 1s, {}, [&](int i) { painter_->moveWindow(window, 100 + i % 50, 100); });
  EXPECT_EQ(seen.sequences.size(), framesAsleep);
  const auto configsAsleep = seen.configs.size();
  onHost(host_.executor(), [&] {
    displayEvents_->systemDidWake();
    return 0;
  });
  watchVideo(*phone, decoder, seen, 5s,
        [&] { return seen.configs.size() > configsAsleep && seen.sequences.size() > framesAsleep; },
        [&](int i) { painter_->moveWindow(window, 100 + i % 50, 100); });
  EXPECT_GT(seen.configs.size(), configsAsleep);
  EXPECT_GT(seen.sequences.size(), framesAsleep);
  EXPECT_TRUE(numberedOnward(seen.sequences));
  EXPECT_FALSE(seen.malformed);
}

}  // namespace
