#include "video/video_outbox.hpp"

#include <gtest/gtest.h>

#include "nanos.hpp"
#include "support/virtual_time.hpp"

namespace video {
namespace {

using namespace std::chrono_literals;

using protocol::MessageKind;
using protocol::ProtocolMessage;
using testing::ms;
using Kind = VideoOutbox::Kind;

ProtocolMessage frame(std::uint32_t sequence) {
  protocol::VideoFramePayload p;
  p.sequence = sequence;
  return ProtocolMessage::videoFrame(p);
}

ProtocolMessage position(double x, std::uint64_t stamp) {
  return ProtocolMessage::pointerPosition({protocol::Point{x, 0}, stamp});
}

ProtocolMessage config() { return ProtocolMessage::videoConfig({}); }

struct OutboxFixture : ::testing::Test {
  support::VirtualClock clock{1s};
  VideoOutbox outbox{clock};
  int asked = 0;

  void SetUp() override {
    outbox.setOnNeedKeyFrame([this] { ++asked; });
  }

  // What the stream statistics would have reported so far.
  std::int64_t dropped = 0;
  std::int64_t droppedSoFar() { return dropped += outbox.takeDroppedSinceReport(); }

  std::vector<MessageKind> drainKinds() {
    std::vector<MessageKind> kinds;
    while (auto item = outbox.dequeue()) kinds.push_back(item->message.kind);
    return kinds;
  }
};

TEST_F(OutboxFixture, CoalescingControlKeepsPlaceAndEnqueueTime) {
  EXPECT_TRUE(outbox.enqueue(position(1, 1), Kind::control));
  clock.advance(5ms);
  EXPECT_TRUE(outbox.enqueue(config(), Kind::control));
  clock.advance(5ms);
  EXPECT_TRUE(outbox.enqueue(position(2, 2), Kind::control));
  clock.advance(5ms);

  auto first = outbox.dequeue();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, position(2, 2));
  EXPECT_EQ(first->waited, 15 * ms);
  auto second = outbox.dequeue();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message.kind, MessageKind::videoConfig);
  EXPECT_EQ(second->waited, 10 * ms);
  EXPECT_FALSE(outbox.dequeue());
}

std::size_t drainCount(VideoOutbox& box) {
  std::size_t count = 0;
  while (box.dequeue()) ++count;
  return count;
}

TEST_F(OutboxFixture, WhichControlMessagesCoalesce) {
  const ProtocolMessage coalescing[] = {
      ProtocolMessage::pong(1),         ProtocolMessage::displayList({}),  ProtocolMessage::streamStats({}),
      ProtocolMessage::videoClock({}),  ProtocolMessage::pointerShape({}), position(0, 0)};
  for (const auto& m : coalescing) {
    VideoOutbox box(clock);
    box.enqueue(m, Kind::control);
    box.enqueue(m, Kind::control);
    EXPECT_EQ(drainCount(box), 1u) << protocol::describe(m.kind);
  }
  const ProtocolMessage appended[] = {config(), ProtocolMessage::videoError({"x"})};
  for (const auto& m : appended) {
    VideoOutbox box(clock);
    box.enqueue(m, Kind::control);
    box.enqueue(m, Kind::control);
    EXPECT_EQ(drainCount(box), 2u) << protocol::describe(m.kind);
  }
}

TEST_F(OutboxFixture, AThirdQueuedPictureFlushesAndAsksOnce) {
  outbox.enqueue(config(), Kind::control);
  EXPECT_TRUE(outbox.enqueue(frame(1), Kind::keyFrame));
  EXPECT_TRUE(outbox.enqueue(frame(2), Kind::frame));
  EXPECT_TRUE(outbox.enqueue(frame(3), Kind::frame));
  EXPECT_FALSE(outbox.enqueue(frame(4), Kind::frame));
  EXPECT_EQ(droppedSoFar(), 4);
  EXPECT_EQ(asked, 1);

  // While waiting every frame is refused and counted, without asking again.
  EXPECT_FALSE(outbox.enqueue(frame(5), Kind::frame));
  EXPECT_FALSE(outbox.enqueue(frame(6), Kind::frame));
  EXPECT_EQ(droppedSoFar(), 6);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(drainKinds(), std::vector{MessageKind::videoConfig});
}

TEST_F(OutboxFixture, AKeyFrameReplacesQueuedPicturesAndEndsTheWait) {
  outbox.enqueue(frame(1), Kind::frame);
  outbox.enqueue(position(1, 1), Kind::control);
  outbox.enqueue(frame(2), Kind::frame);
  EXPECT_TRUE(outbox.enqueue(frame(3), Kind::keyFrame));
  EXPECT_EQ(droppedSoFar(), 2);
  EXPECT_EQ(drainKinds(), (std::vector{MessageKind::pointerPosition, MessageKind::videoFrame}));

  outbox.enqueue(frame(4), Kind::frame);
  outbox.enqueue(frame(5), Kind::frame);
  outbox.enqueue(frame(6), Kind::frame);
  EXPECT_FALSE(outbox.enqueue(frame(7), Kind::frame));  // flush
  EXPECT_FALSE(outbox.enqueue(frame(8), Kind::frame));  // awaiting a key frame
  EXPECT_TRUE(outbox.enqueue(frame(9), Kind::keyFrame));
  EXPECT_TRUE(outbox.enqueue(frame(10), Kind::frame));
}

TEST_F(OutboxFixture, ARequestWithheldBeforeProgressIsRepeatedAfterIt) {
  for (std::uint32_t i = 1; i <= 4; ++i) outbox.enqueue(frame(i), Kind::frame);
  EXPECT_EQ(asked, 1);
  outbox.enqueue(frame(5), Kind::keyFrame);
  for (std::uint32_t i = 6; i <= 9; ++i) outbox.enqueue(frame(i), Kind::frame);
  EXPECT_EQ(asked, 1);  // withheld: no send attempt since the first ask

  outbox.noteProgress();
  EXPECT_EQ(asked, 2);
  outbox.noteProgress();  // nothing withheld since
  EXPECT_EQ(asked, 2);
  for (std::uint32_t i = 10; i <= 12; ++i) outbox.enqueue(frame(i), Kind::frame);  // refused while awaiting
  EXPECT_EQ(asked, 2);
}

TEST_F(OutboxFixture, ProgressOutsideAWaitClearsTheAsk) {
  for (std::uint32_t i = 1; i <= 4; ++i) outbox.enqueue(frame(i), Kind::frame);
  outbox.enqueue(frame(5), Kind::keyFrame);
  outbox.noteProgress();  // not awaiting any more: both flags cleared
  EXPECT_EQ(asked, 1);
  outbox.dequeue();
  for (std::uint32_t i = 6; i <= 9; ++i) outbox.enqueue(frame(i), Kind::frame);
  EXPECT_EQ(asked, 2);
}

TEST_F(OutboxFixture, AnUnsetHookStillCountsAsAsked) {
  VideoOutbox box(clock);
  for (std::uint32_t i = 1; i <= 4; ++i) box.enqueue(frame(i), Kind::frame);
  int late = 0;
  box.setOnNeedKeyFrame([&] { ++late; });
  box.enqueue(frame(5), Kind::keyFrame);
  for (std::uint32_t i = 6; i <= 9; ++i) box.enqueue(frame(i), Kind::frame);
  EXPECT_EQ(late, 0);
  box.noteProgress();
  EXPECT_EQ(late, 1);
}

TEST_F(OutboxFixture, ResetEmptiesAndEndsTheWaitButKeepsCounters) {
  for (std::uint32_t i = 1; i <= 4; ++i) outbox.enqueue(frame(i), Kind::frame);
  outbox.enqueue(config(), Kind::control);
  outbox.reset();
  EXPECT_FALSE(outbox.dequeue());
  EXPECT_EQ(droppedSoFar(), 4);
  EXPECT_TRUE(outbox.enqueue(frame(5), Kind::frame));  // no longer awaiting a key frame
}

TEST_F(OutboxFixture, CloseIsFinal) {
  outbox.enqueue(config(), Kind::control);
  outbox.close();
  EXPECT_FALSE(outbox.dequeue());
  EXPECT_FALSE(outbox.enqueue(config(), Kind::control));
  EXPECT_FALSE(outbox.enqueue(frame(1), Kind::keyFrame));
  EXPECT_FALSE(outbox.enqueue(frame(2), Kind::frame));
  outbox.reset();
  EXPECT_FALSE(outbox.enqueue(config(), Kind::control));
  EXPECT_FALSE(outbox.dequeue());
}

TEST_F(OutboxFixture, DropsSinceReport) {
  for (std::uint32_t i = 1; i <= 4; ++i) outbox.enqueue(frame(i), Kind::frame);
  outbox.enqueue(frame(5), Kind::frame);
  EXPECT_EQ(outbox.takeDroppedSinceReport(), 5);
  EXPECT_EQ(outbox.takeDroppedSinceReport(), 0);
}

}  // namespace
}  // namespace video
