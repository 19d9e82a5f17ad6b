// The test phone opens a video link to the session manager over loopback
// TCP; the Mac captures a private Xvfb with X11 and codes it with
// libavcodec. What the phone receives lists the display, configures its
// decoder and decodes to the screen's size.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "platform/executor.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "protocol/transport/message_transport.hpp"
#include "session/host_session_manager.hpp"
#include "session/session_doubles.hpp"
#include "session/video_links.hpp"
#include "support/phone/test_phone.hpp"
#include "support/phone/video_decoder.hpp"
#include "x11/xvfb.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;

class NoInput final : public video::InputLedgerView {
 public:
  std::uint64_t appliedCount(const protocol::Uuid&) const override { return 0; }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid&) const override { return std::nullopt; }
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
    catalog_.emplace(*source_, timers_.clock(), std::function<void()>{}, video::DisplayCatalog::InfoLog{});
    catalog_->rebuildRefreshRates();
    capture_.emplace(xvfb_.name());
    platform::h264::LibavSessionFactory::Options options;
    options.allowHardware = false;
    encoders_.emplace(options);

    video::StreamerServices services{host_.executor(), host_.executor(), work_.get_executor(), timers_, *source_,
                                     *catalog_, *source_, *capture_, *encoders_, ledger_, nullptr, rates_,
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
    acceptor_.emplace(host_.context(), asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor_->local_endpoint().port();
    acceptNext();
    host_.start();
    trust_->trust(phoneIdentity_.deviceID, phoneIdentity_.key.publicKeyRaw(), phoneIdentity_.name);
  }

  void TearDown() override {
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
  std::optional<platform::x11::X11CaptureBackend> capture_;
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
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  // Last, so that whatever still waits on the host thread goes first.
  asio::thread_pool work_{2};
  platform::HostRuntime host_{"video-e2e"};
};

TEST_F(VideoHost, ThePhonesVideoLinkReceivesDecodableFramesOfTheScreen) {
  auto phone = openVideoLink();
  ASSERT_TRUE(phone);

  phone::VideoDecoder decoder;
  std::optional<protocol::DisplayListPayload> displays;
  bool configured = false;
  bool malformed = false;
  int frames = 0;
  const auto startedAt = std::chrono::steady_clock::now();
  int step = 0;
  while (std::chrono::steady_clock::now() - startedAt < 4s && frames < 15) {
    painter_->fill((step * 37) % 1200, 0, 40, 100, step % 2 ? 0xffffff : 0x000000);
    ++step;
    auto message = phone->receiveSealed(20ms);
    if (!message) continue;
    if (message->kind == MessageKind::displayList) {
      displays = *message->payloadAs<protocol::DisplayListPayload>();
    } else if (message->kind == MessageKind::videoConfig) {
      decoder.configure(*message->payloadAs<protocol::VideoConfigPayload>());
      configured = true;
    } else if (message->kind == MessageKind::videoFrame) {
      const auto& frame = *message->payloadAs<protocol::VideoFramePayload>();
      EXPECT_TRUE(configured) << "a frame before its videoConfig";
      malformed = malformed || !decoder.decode(frame);
      ++frames;
      phone->sendSealed(ProtocolMessage::videoAck({frame.sequence}));
    }
  }
  ASSERT_TRUE(displays.has_value());
  ASSERT_EQ(displays->displays.size(), 1u);
  EXPECT_TRUE(configured);
  EXPECT_FALSE(malformed);
  EXPECT_GE(frames, 5);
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

}  // namespace
