// The video side of a session: one streamer per video link, fed from the
// link's sealed records, and the display sleep, wake and layout reactions
// on those streamers. Virtual time, doubles for capture and coding.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "session/display_events.hpp"
#include "session/video_link_service.hpp"
#include "video_e2e/streamer_doubles.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::Uuid;
using streamertest::key;

// One video link as the phone sees it.
struct PhoneLink {
  Uuid device;
  Uuid linkID = Uuid::random();
  std::shared_ptr<support::FakeFrameLink> link;
  security::SecureSession phone{key(2), key(1)};
  std::shared_ptr<bool> served = std::make_shared<bool>(false);
  std::size_t opened = 0;
  std::vector<ProtocolMessage> received;

  void send(const ProtocolMessage& message) {
    auto sealed = phone.seal(message.encodedBody());
    ASSERT_TRUE(sealed.has_value());
    link->deliver(ProtocolMessage::secureEnvelope(*sealed));
  }
  // Everything received so far, opened and decoded, in order.
  const std::vector<ProtocolMessage>& messages() {
    const auto sent = link->sent();
    for (; opened < sent.size(); ++opened) {
      const auto* sealed = sent[opened].payloadAs<protocol::SealedPayload>();
      if (!sealed) continue;
      auto body = phone.open(*sealed);
      EXPECT_TRUE(body.has_value());
      if (!body) continue;
      auto message = ProtocolMessage::decode(*body);
      if (message) received.push_back(*message);
    }
    return received;
  }
  std::vector<ProtocolMessage> of(MessageKind kind) {
    std::vector<ProtocolMessage> out;
    for (const auto& m : messages())
      if (m.kind == kind) out.push_back(m);
    return out;
  }
  std::vector<std::string> videoErrors() {
    std::vector<std::string> out;
    for (const auto& m : of(MessageKind::videoError)) out.push_back(m.payloadAs<protocol::VideoErrorPayload>()->reason);
    return out;
  }
};

class VideoLinksTest : public ::testing::Test {
 protected:
  VideoLinksTest() : catalog_(displays_, clock_) {
    catalog_.rebuildRefreshRates();
    session::VideoLinkHooks hooks;
    hooks.displayIsAsleep = [this] {
      ++asleepReads_;
      return asleepAfterReads_ && asleepReads_ > *asleepAfterReads_ ? true : asleep_;
    };
    hooks.accessAllowed = [this](const Uuid&) { return allowed_; };
    hooks.setLinkPaused = [this](const Uuid&, const Uuid& link, bool paused) { pausedMarks_.emplace_back(link, paused); };
    hooks.noteVideoRun = [this](const Uuid&, const Uuid& link, std::uint32_t display, std::uint32_t) {
      runs_.emplace_back(link, display);
    };
    video::StreamerServices services{io_.get_executor(), io_.get_executor(), io_.get_executor(), timers_,
                                     displays_, catalog_, bounds_, capture_, compression_, ledger_, &pointer_,
                                     rates_, generations_};
    service_ = session::VideoLinkService::make({io_.get_executor(), timers_, std::move(services), std::move(hooks)});
    events_ = session::DisplayEvents::make(
        {io_.get_executor(), timers_, [this] { return service_->activeVideoStreamers(); },
         [this]() -> std::optional<session::ActiveDisplays> {
           ++displayReads_;
           if (failDisplayRead_) return std::nullopt;
           return session::readActiveDisplays(displays_, bounds_);
         },
         [] { return true; }, [this] { ++networkChanges_; }, [this] { ++listenerRebuilds_; }});
  }

  void TearDown() override {
    // Every loop ends with its link, so no streamer outlives the test.
    for (auto& phone : phones_) {
      phone->link->report(protocol::TransportEvent::cancelled());
    }
    timers_.runUntilIdle();
    for (auto& phone : phones_) EXPECT_TRUE(*phone->served);
    EXPECT_TRUE(service_->activeVideoStreamers().empty());
  }

  PhoneLink& open(protocol::LinkClass linkClass = protocol::LinkClass::lan, std::optional<Uuid> device = {}) {
    auto phone = std::make_shared<PhoneLink>();
    phone->device = device.value_or(device_);
    phone->link = std::make_shared<support::FakeFrameLink>(linkClass);
    auto serve = service_->serveVideoLink(phone->device, phone->linkID, phone->link,
                                          security::SecureSession(key(1), key(2)), phone->link->events());
    boost::asio::co_spawn(io_, std::move(serve), [served = phone->served](std::exception_ptr) { *served = true; });
    timers_.runUntilIdle();
    phones_.push_back(phone);
    return *phone;
  }

  video::VideoStreamer::Snapshot snapshot(std::size_t index) {
    video::VideoStreamer::Snapshot s;
    auto op = [](std::shared_ptr<video::VideoStreamer> streamer,
                 video::VideoStreamer::Snapshot* out) -> boost::asio::awaitable<void> {
      auto reading = streamer->snapshot();
      *out = co_await std::move(reading);
    };
    auto streamer = service_->activeVideoStreamers().at(index);
    auto reading = op(streamer, &s);
    boost::asio::co_spawn(io_, std::move(reading), [](std::exception_ptr) {});
    timers_.runUntilIdle();
    return s;
  }
  std::uint32_t capturedDisplay() const { return capture_.configurations.back().display.id; }
  void idle() { timers_.runUntilIdle(); }

  support::CapturingLogSink log_;
  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  streamertest::FakeDisplaySource displays_;
  video::DisplayCatalog catalog_;
  streamertest::FakeBounds bounds_;
  streamertest::FakeCaptureBackend capture_;
  streamertest::FakeCompression compression_;
  streamertest::FakeLedger ledger_;
  streamertest::FakePointer pointer_;
  video::VideoRateMemory rates_;
  video::CaptureGeneration generations_;
  Uuid device_ = Uuid::random();

  bool asleep_ = false;
  std::optional<int> asleepAfterReads_;
  int asleepReads_ = 0;
  bool allowed_ = true;
  bool failDisplayRead_ = false;
  int displayReads_ = 0;
  int networkChanges_ = 0;
  int listenerRebuilds_ = 0;
  std::vector<std::pair<Uuid, bool>> pausedMarks_;
  std::vector<std::pair<Uuid, std::uint32_t>> runs_;
  std::shared_ptr<session::VideoLinkService> service_;
  std::shared_ptr<session::DisplayEvents> events_;
  std::vector<std::shared_ptr<PhoneLink>> phones_;
};

// ---- start, messages, end ----

TEST_F(VideoLinksTest, AVideoLinkGetsAStreamerThatListsDisplaysAndCapturesTheMainOne) {
  auto& phone = open();
  ASSERT_EQ(service_->activeVideoStreamers().size(), 1u);
  EXPECT_EQ(service_->activeVideoStreamers()[0]->deviceID(), device_);
  EXPECT_EQ(phone.of(MessageKind::displayList).size(), 1u);
  ASSERT_FALSE(capture_.configurations.empty());
  EXPECT_EQ(capturedDisplay(), 7u);
  ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
  idle();
  EXPECT_FALSE(phone.of(MessageKind::videoConfig).empty());
  EXPECT_FALSE(phone.of(MessageKind::videoFrame).empty());
  // What the link shows reaches the session's books on the host thread.
  ASSERT_FALSE(runs_.empty());
  EXPECT_EQ(runs_.back(), std::make_pair(phone.linkID, 7u));
  EXPECT_TRUE(log_.contains("Session", platform::LogLevel::info, "Streaming video to " + device_.uuidString()));
}

TEST_F(VideoLinksTest, PingIsAnsweredWithPongThenTheMacClock) {
  auto& phone = open();
  clock_.advance(3s);
  phone.send(ProtocolMessage::ping(77));
  idle();
  const auto& all = phone.messages();
  auto pong = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.kind == MessageKind::pong; });
  ASSERT_NE(pong, all.end());
  EXPECT_EQ(*pong->payloadAs<std::uint64_t>(), 77u);
  auto clockMessage = std::find_if(pong, all.end(), [](const auto& m) { return m.kind == MessageKind::videoClock; });
  ASSERT_NE(clockMessage, all.end());
  const auto* stamp = clockMessage->payloadAs<protocol::VideoClockPayload>();
  EXPECT_EQ(stamp->echo, 77u);
  EXPECT_EQ(stamp->macNanos, static_cast<std::uint64_t>(video::uptimeNanos(clock_)));
}

TEST_F(VideoLinksTest, SelectDisplayOpensCaptureOnlyForAnotherDisplay) {
  auto& phone = open();
  const auto opened = capture_.configurations.size();
  phone.send(ProtocolMessage::selectDisplay({7}));
  idle();
  EXPECT_EQ(capture_.configurations.size(), opened) << "the display already shown";

  phone.send(ProtocolMessage::selectDisplay({9}));
  idle();
  ASSERT_EQ(capture_.configurations.size(), opened + 1);
  EXPECT_EQ(capturedDisplay(), 9u);
  EXPECT_EQ(snapshot(0).currentDisplayID, 9u);
}

TEST_F(VideoLinksTest, PauseAndResumeMarkTheLinkAndReachTheStreamer) {
  auto& phone = open();
  phone.send(ProtocolMessage::pauseVideo());
  idle();
  EXPECT_TRUE(snapshot(0).lifecycle.paused);
  phone.send(ProtocolMessage::resumeVideo());
  idle();
  EXPECT_FALSE(snapshot(0).lifecycle.paused);
  const std::vector<std::pair<Uuid, bool>> expected{{phone.linkID, true}, {phone.linkID, false}};
  EXPECT_EQ(pausedMarks_, expected);
}

TEST_F(VideoLinksTest, ViewerReportsAndPhoneTimelinesAreLoggedWithTheLinkClass) {
  auto& phone = open(protocol::LinkClass::relay);
  protocol::ViewerReportPayload report;
  report.receivedFPS = 58;
  phone.send(ProtocolMessage::viewerReport(report));
  phone.send(ProtocolMessage::phoneTimeline({"decoder reset"}));
  idle();
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::notice, "viewer_report link=relay rx_fps=58 "));
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::notice, "phone_timeline link=relay decoder reset"));
}

TEST_F(VideoLinksTest, ControlLinkMessagesAndUndecodableRecordsAreIgnored) {
  auto& phone = open();
  const auto before = phone.link->sent().size();
  phone.send(ProtocolMessage::mouseMove({{0.5, 0.5}}));
  auto junk = phone.phone.seal(protocol::Bytes{0xee, 0x01, 0x02});
  ASSERT_TRUE(junk.has_value());
  phone.link->deliver(ProtocolMessage::secureEnvelope(*junk));
  idle();
  EXPECT_EQ(phone.link->sent().size(), before);
  EXPECT_FALSE(phone.link->isClosed());
  EXPECT_FALSE(*phone.served);
}

TEST_F(VideoLinksTest, APhoneRefusedByRemoteAccessGetsNothingMoreOnTheLink) {
  auto& phone = open();
  allowed_ = false;
  phone.send(ProtocolMessage::ping(1));
  idle();
  allowed_ = true;
  phone.send(ProtocolMessage::ping(2));
  capture_.deliver(video::uptimeNanos(clock_));
  const auto before = phone.link->sent().size();
  idle();
  EXPECT_EQ(phone.link->sent().size(), before);
  EXPECT_TRUE(phone.of(MessageKind::pong).empty());
  EXPECT_FALSE(*phone.served) << "the link stays open and is still read";
}

TEST_F(VideoLinksTest, StopVideoSilencesOnlyThatPhonesStreamers) {
  auto& mine = open();
  auto& other = open(protocol::LinkClass::lan, Uuid::random());
  service_->stopVideo(device_);
  mine.send(ProtocolMessage::ping(5));
  other.send(ProtocolMessage::ping(6));
  idle();
  EXPECT_TRUE(mine.of(MessageKind::pong).empty());
  EXPECT_EQ(other.of(MessageKind::pong).size(), 1u);
  EXPECT_EQ(service_->activeVideoStreamers().size(), 2u) << "streamers stop when their links end";
}

TEST_F(VideoLinksTest, TheEndOfALinkStopsAndRemovesOnlyItsStreamer) {
  // A newer video link of the same phone: the session closes the older one.
  auto& older = open();
  auto& newer = open();
  ASSERT_EQ(service_->activeVideoStreamers().size(), 2u);
  auto olderStreamer = service_->activeVideoStreamers()[0];
  auto close = older.link->close();
  boost::asio::co_spawn(io_, std::move(close), [](std::exception_ptr) {});
  idle();
  EXPECT_TRUE(*older.served);
  ASSERT_EQ(service_->activeVideoStreamers().size(), 1u);
  EXPECT_NE(service_->activeVideoStreamers()[0], olderStreamer);
  EXPECT_FALSE(*newer.served);

  newer.link->report(protocol::TransportEvent::failed("reset"));
  idle();
  EXPECT_TRUE(*newer.served);
  EXPECT_TRUE(service_->activeVideoStreamers().empty());
  EXPECT_FALSE(newer.link->isClosed()) << "the caller closes a link that ended on its own";
}

TEST_F(VideoLinksTest, ARecordThatDoesNotOpenClosesTheLink) {
  auto& phone = open();
  security::SecureSession stranger(key(9), key(8));
  auto forged = stranger.seal(ProtocolMessage::ping(1).encodedBody());
  ASSERT_TRUE(forged.has_value());
  phone.link->deliver(ProtocolMessage::secureEnvelope(*forged));
  idle();
  EXPECT_TRUE(*phone.served);
  EXPECT_TRUE(phone.link->isClosed());
  EXPECT_TRUE(service_->activeVideoStreamers().empty());
  EXPECT_TRUE(phone.of(MessageKind::pong).empty());
  EXPECT_TRUE(log_.contains("Security", platform::LogLevel::error,
                            "Closing video connection: secure record rejected ("));
}

TEST_F(VideoLinksTest, ASilentLinkIsClosedAfterItsClassTimeout) {
  struct Case {
    protocol::LinkClass linkClass;
    std::chrono::seconds timeout;
  };
  for (const Case c : {Case{protocol::LinkClass::lan, 8s}, Case{protocol::LinkClass::relay, 14s}}) {
    SCOPED_TRACE(protocol::describe(c.linkClass));
    auto& phone = open(c.linkClass);
    // A record keeps it alive; the silence counts from there.
    timers_.advance(c.timeout - 2s);
    phone.send(ProtocolMessage::ping(1));
    timers_.advance(c.timeout - 1s);
    EXPECT_FALSE(phone.link->isClosed());
    timers_.advance(3s);
    EXPECT_TRUE(phone.link->isClosed());
    EXPECT_TRUE(*phone.served);
    EXPECT_TRUE(log_.contains("Session", platform::LogLevel::notice,
                              "Closing 127.0.0.1:50000 (video): iPhone stopped responding"));
    log_.clear();
  }
  EXPECT_TRUE(service_->activeVideoStreamers().empty());
}

TEST_F(VideoLinksTest, DisplaysThatFallAsleepWhileTheStreamerStartsPauseItRightAfter) {
  asleepAfterReads_ = 1;
  auto& phone = open();
  const auto s = snapshot(0);
  EXPECT_TRUE(s.lifecycle.displayAsleep);
  EXPECT_FALSE(s.hasEncoder);
  EXPECT_EQ(phone.videoErrors(), std::vector<std::string>{video::streamerText::displayAsleep});
}

// ---- display sleep, wake and layout ----

TEST_F(VideoLinksTest, SleepPausesEveryStreamerOnceAndWakeRestartsCapture) {
  auto& first = open();
  auto& second = open(protocol::LinkClass::lan, Uuid::random());
  events_->displaysDidSleep();
  events_->displaysDidSleep();
  idle();
  const std::vector<std::string> once{"The Mac\u2019s display is asleep. Video resumes when it wakes. Touch input still works."};
  EXPECT_EQ(first.videoErrors(), once);
  EXPECT_EQ(second.videoErrors(), once);
  EXPECT_TRUE(snapshot(0).lifecycle.displayAsleep);
  EXPECT_TRUE(snapshot(1).lifecycle.displayAsleep);
  EXPECT_EQ(networkChanges_, 0);

  const auto opened = capture_.configurations.size();
  events_->systemDidWake();
  idle();
  EXPECT_EQ(capture_.configurations.size(), opened + 2);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto s = snapshot(i);
    EXPECT_FALSE(s.lifecycle.displayAsleep);
    EXPECT_TRUE(s.hasEncoder);
    ASSERT_FALSE(s.captureRecovery.situations.empty());
    EXPECT_TRUE(s.captureRecovery.situations.back().starts_with("wake:"));
  }
  EXPECT_EQ(networkChanges_, 1);
  EXPECT_EQ(listenerRebuilds_, 1);
}

TEST_F(VideoLinksTest, WithoutVideoLinksWakeOnlyNotifiesAnywhereAndRebuildsTheListener) {
  events_->displaysDidSleep();
  events_->systemDidWake();
  idle();
  EXPECT_EQ(networkChanges_, 1);
  EXPECT_EQ(listenerRebuilds_, 1);
  EXPECT_TRUE(capture_.configurations.empty());
}

TEST_F(VideoLinksTest, WakeAfterThePhoneLeftTheScreenDoesNotRestartCapture) {
  auto& phone = open();
  phone.send(ProtocolMessage::pauseVideo());
  idle();
  events_->displaysDidSleep();
  idle();
  const auto opened = capture_.configurations.size();
  events_->systemDidWake();
  idle();
  const auto s = snapshot(0);
  EXPECT_FALSE(s.lifecycle.displayAsleep);
  EXPECT_TRUE(s.lifecycle.paused);
  EXPECT_EQ(capture_.configurations.size(), opened);
}

TEST_F(VideoLinksTest, ABurstOfLayoutChangesReachesEachStreamerOnceAfterItSettles) {
  open();
  open(protocol::LinkClass::lan, Uuid::random());
  const auto opened = capture_.configurations.size();
  bounds_.rects[7] = {0, 0, 1920, 1080};
  events_->screenParametersChanged();
  timers_.advance(100ms);
  events_->screenParametersChanged();
  timers_.advance(100ms);
  events_->screenParametersChanged();
  timers_.advance(499ms);
  EXPECT_EQ(displayReads_, 0);
  EXPECT_EQ(capture_.configurations.size(), opened);
  timers_.advance(1ms);
  EXPECT_EQ(displayReads_, 1);
  EXPECT_EQ(capture_.configurations.size(), opened + 2) << "one restart per streamer";
  timers_.advance(2s);
  EXPECT_EQ(displayReads_, 1);
}

TEST_F(VideoLinksTest, AFailedDisplayReadSkipsTheReconfiguration) {
  open();
  const auto opened = capture_.configurations.size();
  bounds_.rects[7] = {0, 0, 1920, 1080};
  failDisplayRead_ = true;
  events_->screenParametersChanged();
  timers_.advance(600ms);
  EXPECT_EQ(capture_.configurations.size(), opened);
  failDisplayRead_ = false;
  events_->screenParametersChanged();
  timers_.advance(600ms);
  EXPECT_EQ(capture_.configurations.size(), opened + 1);
}

TEST(ActiveDisplaysTest, ReadsAtMostSixteenDisplaysAndNoneWhenThereAreNone) {
  streamertest::FakeDisplaySource source;
  streamertest::FakeBounds bounds;
  bounds.rects.clear();
  EXPECT_EQ(session::readActiveDisplays(source, bounds), std::nullopt);
  for (std::uint32_t id = 1; id <= 20; ++id) bounds.rects[id] = {0, 0, 10, 10};
  source.mainID = 3;
  auto read = session::readActiveDisplays(source, bounds);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->mainDisplay, 3u);
  EXPECT_EQ(read->bounds.size(), 16u);
}

}  // namespace
