// The streamer's reactions to changes while it runs: quality, display
// layout, the link's start rate, and the statistics of a period.
#include <algorithm>
#include <chrono>

#include "streamer_doubles.hpp"

namespace streamertest {
namespace {

using namespace std::chrono_literals;

class StreamerChanges : public StreamerFixture {};

TEST_F(StreamerChanges, QualityChangesApplyLiveAndTheSameProfileDoesNothing) {
  auto streamer = make();
  run(streamer->start(false));
  const auto createdBefore = compression_.created.size();
  const auto logBefore = log_.records().size();
  run(streamer->applyQuality(video::QualityProfile::auto_));
  EXPECT_EQ(log_.records().size(), logBefore);

  run(streamer->applyQuality(video::QualityProfile::low));
  EXPECT_EQ(compression_.created.size(), createdBefore);  // no reopening
  ASSERT_FALSE(compression_.bitRates.empty());
  EXPECT_EQ(compression_.bitRates.back(), 2'000'000);
  ASSERT_FALSE(compression_.frameRates.empty());
  EXPECT_EQ(compression_.frameRates.back(), 30);
  ASSERT_FALSE(capture_.updates.empty());
  EXPECT_EQ(capture_.updates.back().minimumFrameInterval, video::minimumFrameInterval(30));
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::info, "Quality Low applied live: "));
  EXPECT_EQ(snapshot().appliedBitRate, 2'000'000);

  // While stopped for the phone, the next opening carries the new profile.
  run(streamer->pauseForPhoneAway());
  run(streamer->applyQuality(video::QualityProfile::high));
  EXPECT_EQ(capture_.live, nullptr);
  run(streamer->resumeForPhoneBack());
  // No acknowledgement yet: a lan window starts at the new ceiling.
  EXPECT_EQ(compression_.created.back().averageBitRate, 16'000'000);
  EXPECT_EQ(compression_.created.back().expectedFrameRate, 60);
}

TEST_F(StreamerChanges, LayoutChangesRestartOnlyWhenTheCapturedDisplayMovedOrWentAway) {
  auto streamer = make();
  run(streamer->start(false));
  ASSERT_EQ(capture_.configurations.size(), 1u);

  run(streamer->displayConfigurationChanged(7, bounds_.rects));
  EXPECT_EQ(capture_.configurations.size(), 1u);

  auto moved = bounds_.rects;
  moved[7] = {0, 0, 1280, 720.5};
  bounds_.rects = moved;
  run(streamer->displayConfigurationChanged(7, moved));
  ASSERT_EQ(capture_.configurations.size(), 2u);
  EXPECT_EQ(capture_.live->config.display.id, 7u);
  EXPECT_TRUE(log_.contains("Capture", platform::LogLevel::notice, "Display configuration changed: restarting capture"));

  std::map<std::uint32_t, video::DisplayRect> gone{{9, {1280, 0, 800, 600}}};
  run(streamer->displayConfigurationChanged(9, gone));
  ASSERT_EQ(capture_.configurations.size(), 3u);
  EXPECT_EQ(capture_.live->config.display.id, 9u);
  const auto situations = snapshot().captureRecovery.situations;
  ASSERT_EQ(situations.size(), 2u);
  EXPECT_TRUE(situations[0].starts_with("layout:7:"));
  EXPECT_TRUE(situations[1].starts_with("layout:9:"));
  EXPECT_EQ(snapshot().restarts, 2);
}

TEST_F(StreamerChanges, APlatformStopWhilePausedRecordsAndRestartsNothing) {
  auto streamer = make();
  run(streamer->start(false));
  auto* stream = capture_.live;
  ASSERT_NE(stream, nullptr);
  auto onStop = stream->onStop_;
  run(streamer->pauseForPhoneAway());
  onStop(video::CaptureFailure{"FakeCapture", 9, "late report"});
  advance(10s);
  EXPECT_TRUE(snapshot().captureRecovery.history.empty());
  EXPECT_EQ(capture_.configurations.size(), 1u);
}

TEST_F(StreamerChanges, APeriodsStatisticsCountWhatWasCapturedEncodedAndSent) {
  auto streamer = make();
  run(streamer->start(false));
  advance(1s - 1ms);  // the first period ends during the next pictures
  deliverAcked(3);
  advance(1s);
  const auto stats = receivedOf(MessageKind::streamStats);
  ASSERT_GE(stats.size(), 2u);
  const auto* first = stats[0].payloadAs<protocol::StreamStatsPayload>();
  EXPECT_EQ(first->width, 1280u);
  const auto* second = stats[1].payloadAs<protocol::StreamStatsPayload>();
  EXPECT_EQ(second->captureFPS + first->captureFPS, 3.0f);
  EXPECT_EQ(second->sentFPS + first->sentFPS, 3.0f);
  EXPECT_EQ(second->keyFrames + first->keyFrames, 1u);
  EXPECT_EQ(second->restarts, 0u);
}

struct RateCase {
  const char* name;
  protocol::LinkClass link;
  std::optional<std::int64_t> remembered;
  std::int64_t expected;
};

class StreamerStartRates : public StreamerFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(StreamerStartRates, TheFirstOpeningStartsAtTheLinksRate) {
  const auto& c = GetParam();
  link_ = std::make_shared<support::FakeFrameLink>(c.link);
  if (c.remembered) rates_.remember(*c.remembered, device_, c.link);
  auto streamer = make();
  run(streamer->start(false));
  ASSERT_FALSE(compression_.created.empty());
  EXPECT_EQ(compression_.created[0].averageBitRate, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamerStartRates,
                         ::testing::Values(RateCase{"relayNew", protocol::LinkClass::relay, std::nullopt, 1'000'000},
                                           RateCase{"relayRemembered", protocol::LinkClass::relay, 3'000'000,
                                                    2'000'000},
                                           RateCase{"lan", protocol::LinkClass::lan, 3'000'000, 10'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streamertest
