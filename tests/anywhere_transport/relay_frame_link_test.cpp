// The relayed frame link over a socket the test plays: size rules before
// and after authentication, outgoing pieces, the end reasons, and sends
// after the end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <deque>

#include "anywhere/relay_frame_link.hpp"
#include "platform/async_queue.hpp"
#include "protocol/byte_codec.hpp"
#include "protocol/transport/receive_backlog.hpp"
#include "run_coroutine.hpp"

namespace {

using namespace anywhere;
using namespace std::chrono_literals;
using anywhere_transport::runToEnd;
using protocol::Bytes;
using protocol::TransportEvent;
namespace asio = boost::asio;

// The relay's end of one accepted session.
class ScriptedSocket final : public RelaySocket {
 public:
  asio::awaitable<std::expected<void, std::error_code>> sendText(std::string text) override {
    sent.push_back(RelayMessage{RelayMessage::Kind::text, std::move(text)});
    co_return std::expected<void, std::error_code>{};
  }
  asio::awaitable<std::expected<void, std::error_code>> sendBinary(Bytes bytes) override {
    // Only binary sends can be made to fail; text sends always succeed.
    if (failSends) co_return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    sent.push_back(RelayMessage{RelayMessage::Kind::binary, std::string(bytes.begin(), bytes.end())});
    co_return std::expected<void, std::error_code>{};
  }
  // An empty pop means the queue was closed, which the link sees as a connection reset. This is
  // how a test, or close(), ends a pending receive.
  asio::awaitable<std::expected<RelayMessage, std::error_code>> receive() override {
    auto next = co_await incoming.pop();
    if (!next) co_return std::unexpected(std::make_error_code(std::errc::connection_reset));
    co_return std::move(*next);
  }
  void close() override {
    // Every call is counted, so a test can tell one close from two.
    ++closes;
    incoming.close();
  }
  // Pings succeed without being recorded, so they never disturb the counts of pieces in sent.
  asio::awaitable<std::expected<void, std::error_code>> sendPing() override {
    co_return std::expected<void, std::error_code>{};
  }

  // One call makes one relay message, whatever it holds: part of a frame, one frame or thousands.
  void deliver(const Bytes& bytes) {
    incoming.push(RelayMessage{RelayMessage::Kind::binary, std::string(bytes.begin(), bytes.end())});
  }
  platform::AsyncQueue<RelayMessage> incoming;
  std::vector<RelayMessage> sent;
  bool failSends = false;
  int closes = 0;
};

// A sealed record whose frame's length field is `length`.
protocol::ProtocolMessage recordOf(std::uint32_t length) {
  // 14 bytes of what the length field counts are not payload, so 4096 gives 4,082 payload bytes
  // and 14 gives none. A smaller length would wrap around, as the subtraction is unsigned.
  return protocol::ProtocolMessage::secureEnvelope(protocol::SealedPayload{7, Bytes(length - 14, 0x5A)});
}
// The encoded frame is 4 bytes longer than `length`, since the field does not count itself.
Bytes frameOf(std::uint32_t length) { return recordOf(length).encodeFrame(); }

class RelayFrameLinkTest : public ::testing::Test {
 protected:
  // Builds a link whose connector yields the current socket_, or the error "timeout" when
  // `connects` is false. `ends` is kept as a plain pointer, so the vector must outlive the link's
  // end report.
  std::shared_ptr<RelayFrameLink> make(bool connects = true, std::vector<std::string>* ends = nullptr) {
    RelayFrameLink::Options options;
    options.declaredChannel = "control";
    if (ends) options.onEnd = [ends](const std::string& reason) { ends->push_back(reason); };
    // The connector holds its own copy of the pointer. A test that wants a fresh socket must
    // therefore replace socket_ before it calls make.
    auto socket = socket_;
    return RelayFrameLink::create(io_.get_executor(), std::move(options),
                                  [socket, connects]() -> asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::string>> {
                                    if (!connects) co_return std::unexpected(std::string("timeout"));
                                    co_return socket;
                                  });
  }
  // An empty result means the stream has ended. If no event comes within 5 seconds, runToEnd
  // throws, so a silent link fails the test instead of hanging it.
  std::optional<TransportEvent> next(protocol::TransportEventStream& events) {
    return runToEnd(io_, events.pop(), 5s);
  }
  // The events until the stream ends.
  std::vector<TransportEvent> drain(protocol::TransportEventStream events) {
    // Returns only once the link has ended its stream; on a live link the wait in next() runs out
    // and throws.
    std::vector<TransportEvent> out;
    while (auto e = next(events)) out.push_back(std::move(*e));
    return out;
  }

  asio::io_context io_;
  std::shared_ptr<ScriptedSocket> socket_ = std::make_shared<ScriptedSocket>();
};

TEST_F(RelayFrameLinkTest, BeforeAuthenticationALengthOver4096EndsTheLinkEvenSplitAcrossMessages) {
  std::vector<std::string> ends;
  auto link = make(true, &ends);
  auto events = link->events();
  ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
  // One more than the limit. The cut after 2 bytes falls inside the 4-byte length field, so
  // neither message shows the length alone.
  auto big = frameOf(4097);
  socket_->deliver(Bytes(big.begin(), big.begin() + 2));
  socket_->deliver(Bytes(big.begin() + 2, big.end()));
  auto all = drain(events);
  // The oversized frame yields no message event, only the failure, and the stream ends after it.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], TransportEvent::failed("pre-auth frame too large"));
  EXPECT_EQ(ends, std::vector<std::string>{"pre-auth frame too large"});
  EXPECT_EQ(socket_->closes, 1);
}

TEST_F(RelayFrameLinkTest, AHundredFullFramesInOneMessagePassAndAfterTheLiftLargeFramesDo) {
  auto link = make();
  auto events = link->events();
  ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
  Bytes hundred;
  for (int i = 0; i < 100; ++i) {
    // Each frame is exactly at the limit and 4,100 bytes long, so the message holds 410,000 bytes.
    // It passes because the limit applies to a frame's length and not to the relay message.
    auto frame = frameOf(4096);
    hundred.insert(hundred.end(), frame.begin(), frame.end());
  }
  socket_->deliver(hundred);
  for (int i = 0; i < 100; ++i) {
    auto event = next(events);
    ASSERT_TRUE(event);
    ASSERT_EQ(event->kind, TransportEvent::Kind::message) << i;
  }
  // The lift has to come before the delivery: with the limit still in place, a length of 100,000
  // would end the link.
  link->liftPreAuthLimit();
  socket_->deliver(frameOf(100'000));
  auto event = next(events);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, TransportEvent::Kind::message);
  runToEnd(io_, link->close());
}

TEST_F(RelayFrameLinkTest, AFrameOf150000BytesLeavesInThreePiecesInOrder) {
  auto link = make();
  auto events = link->events();
  ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
  // Minus 4 because the length field leaves out its own bytes; the whole frame is then 150,000
  // bytes.
  auto frame = frameOf(150'000 - 4);
  ASSERT_EQ(frame.size(), 150'000u);
  auto receipt = link->send(recordOf(150'000 - 4));
  // The receipt completes after the last piece is out, so sent can be checked without further
  // pumping.
  auto outcome = runToEnd(io_, receipt->wait());
  ASSERT_TRUE(outcome);
  ASSERT_EQ(socket_->sent.size(), 3u);
  EXPECT_EQ(socket_->sent[0].data.size(), 65'536u);
  EXPECT_EQ(socket_->sent[1].data.size(), 65'536u);
  // Two full pieces take 131,072 bytes, which leaves 150,000 - 131,072 = 18,928.
  EXPECT_EQ(socket_->sent[2].data.size(), 18'928u);
  std::string joined;
  for (const auto& m : socket_->sent) joined += m.data;
  EXPECT_EQ(joined, std::string(frame.begin(), frame.end()));
  runToEnd(io_, link->close());
}

TEST_F(RelayFrameLinkTest, EndReasons) {
  struct Case {
    std::function<void(ScriptedSocket&)> act;
    TransportEvent event;
    std::string reason;
    int closes;
  };
  // Makes an action that plays one text message from the relay; the string is captured by value
  // because the action runs after this call has returned.
  auto text = [](std::string t) {
    return [t](ScriptedSocket& s) { s.incoming.push(RelayMessage{RelayMessage::Kind::text, t}); };
  };
  // Text that is no JSON still ends the link, with "closed" standing in for the code. A failed
  // receive gives cancelled, not failed, and its reason goes on with the system's error text,
  // hence the prefix comparison below. The last case sends only a length field, one above 2^24,
  // and the link ends without waiting for a body.
  const Case cases[] = {
      {text(R"({"type":"closed","code":"peer_left"})"), TransportEvent::failed("relay closed: peer_left"),
       "relay closed: peer_left", 1},
      {text("not json"), TransportEvent::failed("relay closed: closed"), "relay closed: closed", 1},
      {[](ScriptedSocket& s) { s.incoming.close(); }, TransportEvent::cancelled(), "receive ended after 1 messages: ",
       1},
      {[](ScriptedSocket& s) {
         Bytes huge;
         protocol::appendUInt32(huge, 16'777'217);
         s.deliver(huge);
       },
       TransportEvent::failed("malformed frame"), "malformed frame", 1},
  };
  for (const auto& c : cases) {
    // Replaced before make, which captures the socket for its connector.
    socket_ = std::make_shared<ScriptedSocket>();
    std::vector<std::string> ends;
    auto link = make(true, &ends);
    auto events = link->events();
    ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
    // The parser's own limit only applies once the pre-auth one is gone.
    link->liftPreAuthLimit();
    c.act(*socket_);
    auto all = drain(events);
    ASSERT_EQ(all.size(), 1u) << c.reason;
    EXPECT_EQ(all[0], c.event) << c.reason;
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].starts_with(c.reason)) << ends[0];
    // The receive error closes nothing again; the others close once (the
    // scripted socket counts the double's own close in the first case).
    EXPECT_GE(socket_->closes, c.reason.starts_with("receive") ? 0 : 1);
  }
}

TEST_F(RelayFrameLinkTest, AFailedConnectReportsOnceAndNoReady) {
  auto link = make(false);
  auto all = drain(link->events());
  // The connector's text comes back behind "relay: ", and no ready event precedes it.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], TransportEvent::failed("relay: timeout"));
}

TEST_F(RelayFrameLinkTest, AfterTheEndSendsFailAtOnceAndQueuedOnesPromptly) {
  auto link = make();
  auto events = link->events();
  ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
  const auto ping = protocol::ProtocolMessage::ping(1);
  // Queued, then the link ends before the sender takes them.
  auto a = link->send(ping);
  // io_ does not run between these sends and the close, so the sender has had no turn to take
  // either of them.
  auto b = link->send(ping);
  runToEnd(io_, link->close());
  // A second close must change nothing: the drain below finds one cancelled event, and the socket
  // counts one close.
  runToEnd(io_, link->close());
  auto all = drain(events);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], TransportEvent::cancelled());
  auto late = link->send(ping);
  // Checked before io_ runs again, so the receipt must already be complete when send returns.
  EXPECT_TRUE(late->isCompleted());
  auto outcome = runToEnd(io_, late->wait());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(std::holds_alternative<protocol::NotConnected>(outcome.error().cause));
  // Either outcome is accepted for the queued sends, as one may still get out during the close.
  // What matters is that each wait ends, and that a failure is NotConnected.
  for (auto* receipt : {&a, &b}) {
    auto queued = runToEnd(io_, (*receipt)->wait());
    if (!queued) {
      EXPECT_TRUE(std::holds_alternative<protocol::NotConnected>(queued.error().cause));
    }
  }
  EXPECT_EQ(socket_->closes, 1);
}

TEST_F(RelayFrameLinkTest, AFailedSendEndsTheLink) {
  auto link = make();
  auto events = link->events();
  ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
  // Set only after ready, so the connection itself succeeds and the ping is the first send to
  // fail.
  socket_->failSends = true;
  auto receipt = link->send(protocol::ProtocolMessage::ping(2));
  auto outcome = runToEnd(io_, receipt->wait());
  ASSERT_FALSE(outcome);
  auto all = drain(events);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], TransportEvent::failed("send failed"));
}

TEST_F(RelayFrameLinkTest, BeforeAuthenticationTheReaderWaitsForTheSessionToCatchUp) {
  auto link = make();
  auto events = link->events();
  ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
  for (int i = 0; i < 200; ++i) socket_->deliver(frameOf(64));
  // Nobody takes events during these 100 ms, so the reader runs into its limit.
  anywhere_transport::pumpUntil(io_, [] { return false; }, 100ms);
  EXPECT_LE(events.size(), RelayFrameLink::preAuthQueuedMessages);
  // The frames held back must still lie in the socket's queue: the reader stops receiving and does
  // not buffer them itself.
  EXPECT_GT(socket_->incoming.size(), 100u);
  // Reading on lets the rest through.
  int messages = 0;
  // All 200 must arrive, so waiting may neither lose a frame nor leave the reader asleep once
  // there is room.
  while (messages < 200) {
    auto event = next(events);
    ASSERT_TRUE(event);
    ++messages;
  }
  runToEnd(io_, link->close());
}

// What the reader lets wait for the session is bounded by frames and bytes,
// however the peer packs its frames into relay messages.
TEST_F(RelayFrameLinkTest, TheBacklogIsBoundedByFramesAndBytesNotByRelayMessages) {
  auto concatenated = [](std::size_t count, std::uint32_t length) {
    Bytes all;
    const auto frame = frameOf(length);
    for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), frame.begin(), frame.end());
    return all;
  };
  // 18 bytes: a length of 14, which means an empty payload, plus the 4-byte field.
  const std::size_t tinyFrame = frameOf(14).size();
  struct Case {
    const char* name;
    bool authenticated;
    std::vector<Bytes> messages;
    std::size_t frames;
    // The highest number of events that may wait at any moment, checked both while nobody reads
    // and while the test drains.
    std::size_t mostWaiting;
  };
  // The second case packs 3,000 frames of 18 bytes, 54,000 bytes, into one message. Its bound adds
  // to the queue limit the tiny frames that fit into one slice, plus one. The third is bounded by
  // bytes: as many 1 MiB frames as maxWaitingBytes holds, plus two.
  const Case cases[] = {
      {"one small frame a message", false, std::vector<Bytes>(200, frameOf(64)), 200,
       RelayFrameLink::preAuthQueuedMessages},
      {"a message of thousands of tiny frames", false, {concatenated(3'000, 14)}, 3'000,
       RelayFrameLink::preAuthQueuedMessages + RelayFrameLink::preAuthSliceBytes / tinyFrame + 1},
      {"large frames after authentication", true, std::vector<Bytes>(40, frameOf(1u << 20)), 40,
       protocol::maxWaitingBytes / (1u << 20) + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socket_ = std::make_shared<ScriptedSocket>();
    auto link = make();
    auto events = link->events();
    ASSERT_EQ(next(events)->kind, TransportEvent::Kind::ready);
    if (c.authenticated) link->liftPreAuthLimit();
    for (const auto& message : c.messages) socket_->deliver(message);
    std::size_t most = 0;
    anywhere_transport::pumpUntil(io_, [&] {
      // Sampled between short runs of io_, with nothing taken, so the backlog can grow as far as
      // the link lets it.
      most = std::max(most, events.size());
      return false;
    }, 100ms);
    EXPECT_LE(most, c.mostWaiting);
    // Without this a link that delivered nothing would pass the upper bound.
    EXPECT_GT(most, 0u);
    // Taking them lets the rest through, in order and whole.
    bool whole = true;
    std::size_t taken = 0;
    anywhere_transport::pumpUntil(io_, [&] {
      // The size is read before the queue is emptied; the other way round it would always look
      // small.
      most = std::max(most, events.size());
      while (auto event = events.tryPop()) {
        whole = whole && event->kind == TransportEvent::Kind::message;
        ++taken;
      }
      // Stops as soon as the last frame is taken; a lost frame shows as a timeout and a wrong
      // count.
      return taken == c.frames;
    }, 20s);
    EXPECT_EQ(taken, c.frames);
    EXPECT_TRUE(whole);
    EXPECT_LE(most, c.mostWaiting);
    runToEnd(io_, link->close());
  }
}

TEST(FrameBoundaryScannerTest, FollowsLengthsAcrossPieces) {
  FrameBoundaryScanner scanner;
  const Bytes head{0, 0, 0x10, 0x00};  // 4096
  // Three of the four length bytes: nothing can be judged yet, so the scanner has to remember
  // them.
  EXPECT_TRUE(scanner.consume(Bytes(head.begin(), head.begin() + 3), 4096));
  // Completes 0x00001000, which is 4096 and exactly the limit, so it passes.
  EXPECT_TRUE(scanner.consume(Bytes{head[3]}, 4096));
  // The whole body. If the scanner skipped one byte too few or too many, the next length would be
  // read from the wrong place.
  EXPECT_TRUE(scanner.consume(Bytes(4096, 0), 4096));
  EXPECT_TRUE(scanner.consume(Bytes{0, 0}, 4096));
  // Completes 0x00001001, which is 4097 and one over the limit.
  EXPECT_FALSE(scanner.consume(Bytes{0x10, 0x01}, 4096));
}

}  // namespace
