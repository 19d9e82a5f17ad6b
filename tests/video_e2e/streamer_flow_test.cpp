// The streamer against doubles on virtual time: what the phone receives, in
// which order, and how capture restarts, pauses and paces.
#include <algorithm>
#include <chrono>

#include "streamer_doubles.hpp"

namespace streamertest {
namespace {

using namespace std::chrono_literals;
using video::streamerText::captureStopped;
using video::streamerText::displayAsleep;

class StreamerFlow : public StreamerFixture {};

// A kind that never came gives the size of the list, so a missing videoConfig counts as later than
// any frame and fails the order check.
std::size_t indexOf(const std::vector<MessageKind>& kinds, MessageKind kind) {
  return static_cast<std::size_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
}

TEST_F(StreamerFlow, PhoneSeesListThenConfigThenNumberedFramesThenStatsEverySecond) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(3);

  auto k = kinds();
  // One list, one config and three frames make the five.
  ASSERT_GE(k.size(), 5u);
  EXPECT_EQ(k[0], MessageKind::displayList);
  EXPECT_LT(indexOf(k, MessageKind::videoConfig), indexOf(k, MessageKind::videoFrame));
  EXPECT_EQ(frameNumbers(), (std::vector<std::uint32_t>{1, 2, 3}));

  const auto lists = receivedOf(MessageKind::displayList);
  const auto* list = lists[0].payloadAs<protocol::DisplayListPayload>();
  ASSERT_EQ(list->displays.size(), 2u);
  EXPECT_TRUE(list->displays[0].isMain);
  const auto configs = receivedOf(MessageKind::videoConfig);
  const auto* config = configs[0].payloadAs<protocol::VideoConfigPayload>();
  EXPECT_EQ(config->displayID, 7u);
  EXPECT_EQ(config->width, 1280u);
  EXPECT_EQ(config->widthPt, 1280u);
  ASSERT_EQ(configured_.size(), 1u);
  // The callback must report the same generation that the phone was sent in its videoConfig.
  EXPECT_EQ(configured_[0], std::make_pair(7u, config->generation));
  // The main display has 60 Hz; the frames carry their stamps.
  EXPECT_EQ(compression_.created.at(0).expectedFrameRate, 60);
  const auto frames = receivedOf(MessageKind::videoFrame);
  const auto* frame = frames[0].payloadAs<protocol::VideoFramePayload>();
  // Key because it is the session's first picture; nothing forced it.
  EXPECT_TRUE(frame->isKeyFrame);
  EXPECT_NE(frame->sentNanos, 0u);

  // Counted beforehand so that the check is on the difference: three more seconds must bring
  // exactly three more messages.
  const auto statsBefore = receivedOf(MessageKind::streamStats).size();
  advance(3s);
  EXPECT_EQ(receivedOf(MessageKind::streamStats).size(), statsBefore + 3);
  EXPECT_TRUE(log_.contains("Capture", platform::LogLevel::info, "capture_start list_ms="));
  // About 3.05 s have passed here and 5.05 s at the next check, so the log line comes more rarely
  // than the message to the phone.
  EXPECT_FALSE(log_.contains("Encoder", platform::LogLevel::notice, "stream_stats "));
  advance(2s);
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::notice, "stream_stats capture_fps="));
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::notice, "live_screen_mark firstKeyframeEncoded link=lan"));
}

struct StartCase {
  const char* name;
  bool access;
  bool noDisplays;
  // The exact sequence of kinds, so an extra message fails the case as much as a missing one.
  // Without permission not even the display list goes out.
  std::vector<MessageKind> expected;
  const char* text;
};

class StreamerStartCases : public StreamerFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StreamerStartCases, RefusalsSendOnlyTheirTextAndNoStatistics) {
  const auto& c = GetParam();
  displays_.access = c.access;
  if (c.noDisplays) displays_.displays.clear();
  auto streamer = make();
  run(streamer->start(false));
  // Time enough for three statistics messages if the refused start had left their timer running.
  advance(3s);
  EXPECT_EQ(kinds(), c.expected);
  EXPECT_EQ(texts(), std::vector<std::string>{c.text});
  // No stream was made at all, which is stricter than none being live.
  EXPECT_TRUE(capture_.configurations.empty());
}

// The lambda turns each name into part of the test's name, so names must stay unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamerStartCases,
    ::testing::Values(StartCase{"noPermission", false, false, {MessageKind::videoError},
                                video::streamerText::noPermission},
                      StartCase{"noDisplay", true, true, {MessageKind::displayList, MessageKind::videoError},
                                video::streamerText::noDisplay}),
    [](const auto& info) { return std::string(info.param.name); });

// The phone closed its link right after opening it: the link loop stops the
// streamer once it reads the end, but what the start had not begun by then
// is never begun.
TEST_F(StreamerFlow, APhoneGoneBeforeItsStreamStartsGetsNoEncoderAndNoCapture) {
  enum class When { beforeStart, whileLookingUp, whileEncoderStarts };
  struct Case {
    const char* name;
    When when;
    std::size_t displayLists;
    std::size_t encoders;
  };
  // The numbers are the lists and encoders expected. The case that expects a list stands last:
  // opened_ and phone_ carry over from link to link, so messages opened on one link would be
  // counted against the next. Its encoder counts as created because the hook runs after the
  // record, but no capture may follow.
  for (const Case& c : {Case{"before the start", When::beforeStart, 0, 0},
                        Case{"while the displays are looked up", When::whileLookingUp, 0, 0},
                        Case{"while the encoder starts", When::whileEncoderStarts, 1, 1}}) {
    SCOPED_TRACE(c.name);
    // A new link for each case, since the one before has been closed; make() picks up whatever
    // link_ holds at that moment.
    link_ = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan);
    compression_.created.clear();
    capture_.configurations.clear();
    displays_.fetches = 0;
    // Holds its own copy of the pointer, so the hook closes this case's link even after link_ is
    // replaced.
    auto ended = [link = link_] { link->events().close(); };
    if (c.when == When::beforeStart) ended();
    if (c.when == When::whileLookingUp) displays_.whileFetching = ended;
    if (c.when == When::whileEncoderStarts) compression_.whileCreating = ended;
    auto streamer = make();
    run(streamer->start(false));
    if (c.when == When::beforeStart) {
      // With the link closed beforehand, start() must end before it even asks for the displays.
      EXPECT_EQ(displays_.fetches, 0);
    }
    EXPECT_EQ(receivedOf(MessageKind::displayList).size(), c.displayLists);
    EXPECT_EQ(compression_.created.size(), c.encoders);
    EXPECT_TRUE(capture_.configurations.empty());
    EXPECT_EQ(capture_.live, nullptr);
    run(streamer->stop());
    // Cleared so that a hook, which still holds this case's link, does not fire in the next case.
    displays_.whileFetching = nullptr;
    compression_.whileCreating = nullptr;
  }
}

// Gone once the capture runs: the pictures that come before the loop stops
// the capture are not coded.
TEST_F(StreamerFlow, APhoneGoneOnceItsCaptureRunsGetsNoPictureCoded) {
  auto streamer = make();
  run(streamer->start(false));
  ASSERT_NE(capture_.live, nullptr);
  link_->events().close();
  // The capture is still live, as nothing has stopped the streamer yet, so the delivery itself
  // succeeds.
  ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
  idle();
  // An empty list shows that encodeFrame was never called, not merely that the result went unsent.
  EXPECT_TRUE(compression_.forced.empty());
  EXPECT_TRUE(receivedOf(MessageKind::videoFrame).empty());
  run(streamer->stop());
}

TEST_F(StreamerFlow, StartWhileAsleepListsTellsAndOpensOnlyAfterWake) {
  auto streamer = make();
  // The argument says that the display is asleep. Unlike a refused start this one goes on:
  // statistics flow and a later wake can open the capture.
  run(streamer->start(true));
  advance(1s);
  auto k = kinds();
  ASSERT_GE(k.size(), 3u);
  EXPECT_EQ(k[0], MessageKind::displayList);
  EXPECT_EQ(k[1], MessageKind::videoError);
  EXPECT_EQ(k[2], MessageKind::streamStats);
  EXPECT_EQ(texts(), std::vector<std::string>{displayAsleep});
  EXPECT_TRUE(capture_.configurations.empty());

  run(streamer->resumeAfterDisplayWake());
  ASSERT_NE(capture_.live, nullptr);
  EXPECT_EQ(capture_.live->config.display.id, 7u);
  deliverAcked(1);
  // Sleeping used up no frame number, so the first picture after the wake is still number 1.
  EXPECT_EQ(frameNumbers(), std::vector<std::uint32_t>{1});
}

TEST_F(StreamerFlow, PlatformStopsRestartOnTheLadderKeepNumberingAndFinallyGiveUp) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(2);

  capture_.stopRunning();
  idle();
  EXPECT_TRUE(log_.contains("Capture", platform::LogLevel::error, "Capture stopped: the display went away"));
  // The first restart falls between 499 and 501 ms after the stop; checking both sides catches a
  // delay that is too short as well as one too long.
  advance(499ms);
  EXPECT_EQ(capture_.configurations.size(), 1u);  // still backing off
  advance(2ms);
  ASSERT_EQ(capture_.configurations.size(), 2u);
  EXPECT_TRUE(log_.contains("Capture", platform::LogLevel::notice, "Restarting capture (cycle 1)"));
  deliverAcked(2);
  // Numbers run on across the restart, although the new capture has a new videoConfig and its own
  // first key frame.
  EXPECT_EQ(frameNumbers(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(receivedOf(MessageKind::videoConfig).size(), 2u);
  EXPECT_EQ(snapshot().restarts, 1);

  // Three quick cycles, two slow ones, then the ladder is exhausted.
  for (int stop = 2; stop <= 5; ++stop) {
    capture_.stopRunning();
    // Long enough for the slow cycles as well as the quick ones, so a stream must be live again
    // before the next stop.
    advance(20s);
    ASSERT_NE(capture_.live, nullptr) << "stop " << stop;
  }
  // The phone hears nothing while cycles remain; the text comes only when the ladder ends.
  EXPECT_TRUE(texts().empty());
  capture_.stopRunning();
  // Three times the wait that sufficed for each earlier cycle, so a capture that is still down has
  // been given up rather than delayed.
  advance(60s);
  EXPECT_EQ(capture_.live, nullptr);
  EXPECT_EQ(texts(), std::vector<std::string>{captureStopped});
  EXPECT_TRUE(snapshot().captureRecovery.isBlocked);

  // Leaving and coming back clears the ledger and opens again.
  run(streamer->pauseForPhoneAway());
  run(streamer->resumeForPhoneBack());
  ASSERT_NE(capture_.live, nullptr);
  EXPECT_FALSE(snapshot().captureRecovery.isBlocked);
  // The restart count is not cleared together with the ledger, so it stays a total for the
  // streamer's life.
  EXPECT_EQ(snapshot().restarts, 6);
}

TEST_F(StreamerFlow, PauseStopsCaptureAndResumeReopensOnTheSameDisplay) {
  auto streamer = make();
  run(streamer->start(false));
  run(streamer->resumeForPhoneBack());  // without a pause: nothing
  EXPECT_EQ(capture_.configurations.size(), 1u);

  run(streamer->pauseForPhoneAway());
  EXPECT_EQ(capture_.live, nullptr);
  // Pausing drops the encoder too, not just the capture stream.
  EXPECT_FALSE(snapshot().hasEncoder);
  run(streamer->startCapture(9));  // only remembered while paused
  EXPECT_EQ(capture_.live, nullptr);

  run(streamer->resumeForPhoneBack());
  ASSERT_NE(capture_.live, nullptr);
  // The display chosen during the pause is opened, not the one that was showing before it.
  EXPECT_EQ(capture_.live->config.display.id, 9u);
  EXPECT_TRUE(log_.contains("Capture", platform::LogLevel::info, "Resuming capture: the iPhone is back"));

  run(streamer->pauseForDisplaySleep());
  // A repeated pause must not tell the phone a second time, hence the single text below.
  run(streamer->pauseForDisplaySleep());
  EXPECT_EQ(texts(), std::vector<std::string>{displayAsleep});
  EXPECT_EQ(capture_.live, nullptr);
  run(streamer->stop());
  // After stop() neither a wake nor a direct startCapture may open anything.
  run(streamer->resumeAfterDisplayWake());
  run(streamer->startCapture(7));
  EXPECT_EQ(capture_.live, nullptr);
}

TEST_F(StreamerFlow, SelectDisplayOfTheShownOneDoesNothingButStartCaptureAlwaysOpens) {
  auto streamer = make();
  run(streamer->start(false));
  run(streamer->selectDisplay(7));
  EXPECT_EQ(capture_.configurations.size(), 1u);
  run(streamer->startCapture(7));
  // One opening from start() and one from startCapture; selectDisplay in between added none.
  EXPECT_EQ(capture_.configurations.size(), 2u);
  run(streamer->selectDisplay(9));
  EXPECT_EQ(capture_.configurations.size(), 3u);
  EXPECT_EQ(capture_.live->config.display.id, 9u);
  // The 144 Hz display is captured at the catalogue's cap of 120.
  EXPECT_EQ(compression_.created.back().expectedFrameRate, 120);
}

TEST_F(StreamerFlow, SelectingTheCurrentDisplayReopensItWheneverItIsNotStreaming) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(1);

  // An unknown display stops capture and leaves the old one current.
  run(streamer->selectDisplay(42));
  EXPECT_EQ(texts(), std::vector<std::string>{video::streamerText::displayGone});
  EXPECT_EQ(capture_.live, nullptr);
  // The failed choice did not replace display 7, so the next selection is of the current display
  // while it isn't streaming.
  EXPECT_EQ(snapshot().currentDisplayID, 7u);
  run(streamer->selectDisplay(7));
  ASSERT_NE(capture_.live, nullptr);
  const auto before = frameNumbers().size();
  deliverAcked(1);
  EXPECT_EQ(frameNumbers().size(), before + 1);

  // A capture that did not start.
  capture_.failStarts = 2;
  // Two refusals are set because a start is retried once; a single one would be absorbed and the
  // capture would run.
  run(streamer->startCapture(7));
  EXPECT_EQ(texts().back(), video::streamerText::captureFailed);
  run(streamer->selectDisplay(7));
  ASSERT_NE(capture_.live, nullptr);

  // A capture the platform stopped until the ladder gave up.
  for (int stop = 1; stop <= 6; ++stop) {
    // Five stops are each answered by a restart and the sixth finds the ladder used up.
    // stopRunning() also checks that a stream is live, so a restart that failed to come would show
    // here.
    capture_.stopRunning();
    advance(20s);
  }
  EXPECT_EQ(capture_.live, nullptr);
  EXPECT_EQ(texts().back(), captureStopped);
  run(streamer->selectDisplay(7));
  ASSERT_NE(capture_.live, nullptr);
  // Selecting the display clears the blocked state, as the phone's return does.
  EXPECT_FALSE(snapshot().captureRecovery.isBlocked);

  // While it streams, selecting it changes nothing.
  const auto openings = capture_.configurations.size();
  run(streamer->selectDisplay(7));
  EXPECT_EQ(capture_.configurations.size(), openings);
}

TEST_F(StreamerFlow, CaptureStartRetriesOnceOnAFreshListThenTellsThePhone) {
  auto streamer = make();
  // The first attempt fails and the retry on a fresh list succeeds, so the phone is not bothered
  // with a text.
  capture_.failStarts = 1;
  run(streamer->start(false));
  EXPECT_NE(capture_.live, nullptr);
  EXPECT_TRUE(texts().empty());
  EXPECT_TRUE(log_.contains("Capture", platform::LogLevel::info, "Capture start failed on a remembered display list"));

  capture_.failStarts = 2;
  run(streamer->startCapture(9));
  EXPECT_EQ(capture_.live, nullptr);
  EXPECT_EQ(texts(), std::vector<std::string>{video::streamerText::captureFailed});

  displays_.displays.pop_back();
  // Without this the catalogue could go on answering from its remembered list, which still holds
  // display 9.
  catalog_.forgetContent();
  run(streamer->startCapture(9));
  EXPECT_EQ(texts().back(), video::streamerText::displayGone);

  compression_.failCreate = true;
  // Display 7 is still listed, so the start gets past the display lookup and fails at the encoder.
  run(streamer->startCapture(7));
  EXPECT_EQ(texts().back(), video::streamerText::encoderFailed);
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::error, "Couldn't start encoder: "));
}

TEST_F(StreamerFlow, PicturesBeyondTheWindowAreHeldUntilAnAcknowledgementMakesRoom) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(3);  // the window learns the link's delay
  ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
  idle();
  ASSERT_EQ(frameNumbers().size(), 4u);

  // Frame 4 stays unacknowledged far longer than the window allows.
  advance(400ms);
  ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
  idle();
  // The list has one entry for each coded picture, so 4 shows that the fifth was delivered but
  // never reached the encoder.
  EXPECT_EQ(compression_.forced.size(), 4u);  // held, not encoded
  EXPECT_EQ(frameNumbers().size(), 4u);

  // The acknowledgement alone releases the held picture; no new one is delivered. It becomes
  // number 5, so waiting cost it no number.
  streamer->handleAck(4);
  idle();
  EXPECT_EQ(compression_.forced.size(), 5u);  // the held picture went out
  EXPECT_EQ(frameNumbers(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(StreamerFlow, PhoneKeyFrameRequestsAreHonouredAtMostEvery250Milliseconds) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(1);
  const auto forcedCount = [&] { return std::count(compression_.forced.begin(), compression_.forced.end(), true); };
  EXPECT_EQ(forcedCount(), 0);

  streamer->requestKeyFrame();
  idle();
  // No new picture was delivered: the request made the streamer code its last one again, forced.
  EXPECT_EQ(forcedCount(), 1);
  // Acknowledged so that the pacer has room, leaving the time limit as the only reason to refuse
  // the next request.
  streamer->handleAck(frameNumbers().back());
  advance(200ms);
  streamer->requestKeyFrame();
  idle();
  EXPECT_EQ(forcedCount(), 1);
  streamer->handleAck(frameNumbers().back());
  // The limit counts from the last honoured request. This one comes 250 ms and 1 ns after that,
  // but only 50 ms after the refused one, so a refusal must not restart the wait.
  advance(50ms + 1ns);
  streamer->requestKeyFrame();
  idle();
  EXPECT_EQ(forcedCount(), 2);
  // Requests are counted when heard, including the refused one.
  EXPECT_EQ(snapshot().keyFrameRequestsHeard, 3);
  const auto frames = receivedOf(MessageKind::videoFrame);
  EXPECT_TRUE(frames.back().payloadAs<protocol::VideoFramePayload>()->isKeyFrame);
}

// When each key frame left, by the streamer's clock.
std::vector<video::Nanos> keyFrameSendTimes(const std::vector<ProtocolMessage>& frames) {
  std::vector<video::Nanos> out;
  for (const auto& m : frames)
    if (const auto* f = m.payloadAs<protocol::VideoFramePayload>(); f && f->isKeyFrame) out.push_back(f->sentNanos);
  return out;
}

// Both bounds are inclusive. Fewer than two times would check nothing, so callers assert the count
// first.
void expectGapsWithin(const std::vector<video::Nanos>& times, video::Nanos low, video::Nanos high) {
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_LE(times[i] - times[i - 1], high) << "key frame " << i;
    EXPECT_GE(times[i] - times[i - 1], low) << "key frame " << i;
  }
}

TEST_F(StreamerFlow, AStillScreenGetsItsLastPictureAgainAsAKeyFrameInsideTwoSeconds) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(1);  // then the screen stays still
  for (int i = 0; i < 100; ++i) {
    advance(100ms);
    // Acknowledged at every step, because an open frame would fill the window and hold back the
    // next key frame.
    if (!frameNumbers().empty()) streamer->handleAck(frameNumbers().back());
  }
  const auto times = keyFrameSendTimes(receivedOf(MessageKind::videoFrame));
  // With one about every 1.8 s they leave near 0, 1.8, 3.6, 5.4, 7.2 and 9.0 s; the next, at 10.8
  // s, lies beyond the 10.016 s that have run.
  ASSERT_EQ(times.size(), 6u);  // the first picture and one every 1.8 s of the ten
  expectGapsWithin(times, 1800 * video::nanosPerMilli, 2 * video::nanosPerSecond);
  // Each is the one captured picture coded again, forced to be a key frame.
  EXPECT_EQ(compression_.forced, (std::vector<bool>{false, true, true, true, true, true}));
}

TEST_F(StreamerFlow, AMovingScreenMakesItsNextPictureTheKeyFrameInsteadOfCodingOneMore) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(300);  // 16 ms apart: 4.8 s
  const auto times = keyFrameSendTimes(receivedOf(MessageKind::videoFrame));
  // Pictures come at multiples of 16 ms, so the first one 1.8 s after a key frame is 1808 ms after
  // it. That gives 0, 1808 and 3616 ms; 5424 ms would be past the last picture at 4784 ms.
  ASSERT_EQ(times.size(), 3u);
  expectGapsWithin(times, 1800 * video::nanosPerMilli, 2 * video::nanosPerSecond);
  EXPECT_EQ(compression_.forced.size(), 300u);  // no picture coded twice
}

TEST_F(StreamerFlow, AStillScreensKeyFrameWaitsForRoomInThePacer) {
  auto streamer = make();
  run(streamer->start(false));
  deliverAcked(3);  // the window learns the link's delay
  ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
  idle();
  const auto coded = compression_.forced.size();
  // Frame 4 is never acknowledged: when the key frame is due, there is no room.
  advance(2100ms);
  // Past even the two second limit, nothing is coded while frame 4 is still open.
  EXPECT_EQ(compression_.forced.size(), coded);
  streamer->handleAck(frameNumbers().back());
  idle();
  // One key frame, not one for each interval missed, and it needs no new picture to set it off.
  ASSERT_EQ(compression_.forced.size(), coded + 1);
  EXPECT_TRUE(compression_.forced.back());
  EXPECT_TRUE(receivedOf(MessageKind::videoFrame).back().payloadAs<protocol::VideoFramePayload>()->isKeyFrame);
}

TEST_F(StreamerFlow, PointerMessagesOnlyAfterPointerOverlay) {
  auto streamer = make();
  run(streamer->start(false));
  advance(1s);
  EXPECT_TRUE(receivedOf(MessageKind::pointerPosition).empty());
  EXPECT_TRUE(receivedOf(MessageKind::pointerShape).empty());

  run(streamer->setPointerPolicy());
  // The second call must change nothing: one log line, one position and one shape.
  run(streamer->setPointerPolicy());
  idle();
  const auto lines = log_.messages("Capture");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "The iPhone draws the pointer: leaving it out of the picture"), 1);
  ASSERT_FALSE(capture_.updates.empty());
  // The running stream is updated in place, so its pictures no longer contain the cursor.
  EXPECT_FALSE(capture_.updates.back().showsCursor);
  auto positions = receivedOf(MessageKind::pointerPosition);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].payloadAs<protocol::PointerPositionPayload>()->point, (protocol::Point{100, 50}));
  EXPECT_EQ(receivedOf(MessageKind::pointerShape).size(), 1u);

  // A still pointer costs nothing; leaving the display sends one empty position.
  advance(200ms);
  EXPECT_EQ(receivedOf(MessageKind::pointerPosition).size(), 1u);
  pointer_.location = protocol::Point{5000, 50};
  advance(200ms);
  positions = receivedOf(MessageKind::pointerPosition);
  ASSERT_EQ(positions.size(), 2u);
  // A position without a point tells the phone that the pointer is on no part of the display it
  // shows.
  EXPECT_FALSE(positions[1].payloadAs<protocol::PointerPositionPayload>()->point.has_value());

  // A fresh post of the host's own wins over the platform's location.
  ledger_.pointerAnchor = video::PointerAnchor{42, protocol::Point{1300, 10}, video::uptimeNanos(clock_)};
  advance(20ms);
  positions = receivedOf(MessageKind::pointerPosition);
  ASSERT_EQ(positions.size(), 3u);
  // The point is empty again, as in the message before, so the stamp is what shows that the anchor
  // was used.
  EXPECT_EQ(positions[2].payloadAs<protocol::PointerPositionPayload>()->stamp, 42u);
  EXPECT_FALSE(positions[2].payloadAs<protocol::PointerPositionPayload>()->point.has_value());  // display 9
  // A changed shape is sent again at the next shape check.
  pointer_.fingerprint = 2;
  advance(200ms);
  EXPECT_EQ(receivedOf(MessageKind::pointerShape).size(), 2u);
}

TEST_F(StreamerFlow, ADeadLinkLogsItsSendFailuresAtMostOnceASecond) {
  auto streamer = make();
  run(streamer->start(false));
  // Set after the start, so that the failures begin with the pictures.
  link_->failSends(protocol::SendError{protocol::NotConnected{}});
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
    idle();
    advance(10ms);
  }
  const auto lines = log_.messages("Encoder");
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Failed to send video message: ");
  });
  // The thirty pictures span 300 ms, all inside one second, so one line stands for all their
  // failures.
  EXPECT_EQ(failures, 1);
  advance(1s);
  ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
  idle();
  EXPECT_TRUE(log_.contains("Encoder", platform::LogLevel::error, "Failed to send "));
  const auto later = log_.messages("Encoder");
  EXPECT_EQ(std::count_if(later.begin(), later.end(),
                          [](const std::string& line) { return line.starts_with("Failed to send video message: "); }),
            2);
}

TEST_F(StreamerFlow, ConfigGeometryRoundsHalfAwayFromZero) {
  // Rounding halves to even would give 0 and 900 here instead of 1 and 901, so these values tell
  // the two rules apart.
  EXPECT_EQ(video::configGeometry(video::DisplayRect{-1440.4, 0.5, 1440.6, 900.5}),
            (video::ConfigGeometry{-1440, 1, 1441, 901}));
  // Without known bounds the geometry falls back to its default value.
  EXPECT_EQ(video::configGeometry(std::nullopt), video::ConfigGeometry{});
}

}  // namespace
}  // namespace streamertest
