#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "platform/executor.hpp"
#include "protocol/frame.hpp"
#include "protocol/transport/message_transport.hpp"
#include "protocol/transport/receive_backlog.hpp"
#include "support/capturing_log_sink.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using protocol::TransportEvent;
using Kind = protocol::TransportEvent::Kind;
using namespace std::chrono_literals;

namespace {

// The network runs on a small pool; events are read from a host thread of
// their own, as the session manager does. Each case runs twice: with the
// accepted side's transport on the pool (a strand of its own) and on the
// host thread's context, as the host runs it (one thread, no strand).
struct Loopback : ::testing::TestWithParam<bool> {
  support::CapturingLogSink log;
  asio::io_context network;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{network.get_executor()};
  std::vector<std::thread> pool;
  platform::HostRuntime host{"test-host"};

  void SetUp() override {
    for (int i = 0; i < 3; ++i) pool.emplace_back([this] { network.run(); });
    host.start();
  }
  void TearDown() override {
    host.stop();
    work.reset();
    network.stop();
    for (auto& t : pool) t.join();
  }

  // A connected pair: the accepted side (on the context of the case) and
  // the dialled side.
  std::pair<tcp::socket, tcp::socket> connectedPair() {
    tcp::acceptor acceptor(network, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket dialled(network);
    auto accepted = acceptor.async_accept(GetParam() ? host.context() : network, asio::use_future);
    dialled.connect(acceptor.local_endpoint());
    return {accepted.get(), std::move(dialled)};
  }

  std::optional<TransportEvent> next(protocol::TransportEventStream stream) {
    auto future = asio::co_spawn(host.executor(), stream.pop(), asio::use_future);
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no event";
      return std::nullopt;
    }
    return future.get();
  }

  static void writeRaw(tcp::socket& socket, const protocol::Bytes& bytes) { asio::write(socket, asio::buffer(bytes)); }

  static bool peerSeesClose(tcp::socket& socket) {
    std::uint8_t byte;
    boost::system::error_code ec;
    socket.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
};

protocol::Bytes concat(std::initializer_list<protocol::Bytes> parts) {
  protocol::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_P(Loopback, FramesSplitAcrossChunksArriveWholeAndInOrder) {
  auto [accepted, peer] = connectedPair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  EXPECT_NE(transport->peerDescription().find("127.0.0.1:"), std::string::npos);

  auto third = protocol::ProtocolMessage::ping(3).encodeFrame();
  protocol::Bytes firstHalf(third.begin(), third.begin() + 5), secondHalf(third.begin() + 5, third.end());
  writeRaw(peer, concat({protocol::ProtocolMessage::ping(1).encodeFrame(), protocol::ProtocolMessage::ping(2).encodeFrame(),
                         firstHalf}));
  EXPECT_EQ(next(events), TransportEvent::messageEvent(protocol::ProtocolMessage::ping(1)));
  EXPECT_EQ(next(events), TransportEvent::messageEvent(protocol::ProtocolMessage::ping(2)));
  // An undecodable frame is dropped; the link goes on.
  writeRaw(peer, concat({secondHalf, {0, 0, 0, 2, 9, 1}, protocol::ProtocolMessage::pong(4).encodeFrame()}));
  EXPECT_EQ(next(events), TransportEvent::messageEvent(protocol::ProtocolMessage::ping(3)));
  EXPECT_EQ(next(events), TransportEvent::messageEvent(protocol::ProtocolMessage::pong(4)));

  // The peer completes its side: cancelled, then the end.
  peer.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(next(events), TransportEvent::cancelled());
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_TRUE(log.records().empty());
}

TEST_P(Loopback, AnOversizedLengthFailsTheLinkAndClosesTheConnection) {
  auto [accepted, peer] = connectedPair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  writeRaw(peer, concat({protocol::ProtocolMessage::ping(1).encodeFrame(), {0x01, 0x00, 0x00, 0x01}}));
  EXPECT_EQ(next(events), TransportEvent::failed("The connection sent malformed data."));
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_TRUE(peerSeesClose(peer));
  EXPECT_EQ(log.messages("Network"),
            std::vector<std::string>{"Dropping connection after malformed frame: frameTooLarge(16777217)"});
  EXPECT_TRUE(log.contains("Network", platform::LogLevel::error, "Dropping connection"));
}

TEST_P(Loopback, AResetFailsTheLinkOnceAndLogsIt) {
  auto [accepted, peer] = connectedPair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  peer.set_option(asio::socket_base::linger(true, 0));
  peer.close();
  auto failed = next(events);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, Kind::failed);
  EXPECT_FALSE(failed->text.empty());
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_TRUE(log.contains("Network", platform::LogLevel::error, "Transport failed: "));
  // Closing afterwards reports nothing more.
  asio::co_spawn(host.executor(), transport->close(), asio::use_future).get();
}

TEST_P(Loopback, CloseEndsTheStreamWithoutAnEventAndLaterSendsFail) {
  auto [accepted, peer] = connectedPair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  asio::co_spawn(host.executor(), transport->close(), asio::use_future).get();
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_TRUE(peerSeesClose(peer));
  auto outcome = asio::co_spawn(host.executor(), transport->sendAndWait(protocol::ProtocolMessage::ping(1)),
                                asio::use_future)
                     .get();
  EXPECT_FALSE(outcome);
}

TEST_P(Loopback, ReleasingTheTransportClosesItsConnection) {
  auto [accepted, peer] = connectedPair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  transport.reset();
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_TRUE(peerSeesClose(peer));
}

protocol::ProtocolMessage frameMessage(std::uint32_t sequence, std::size_t size) {
  protocol::VideoFramePayload payload;
  payload.sequence = sequence;
  payload.sampleData.resize(size);
  std::mt19937 bytes(sequence);
  for (auto& b : payload.sampleData) b = static_cast<std::uint8_t>(bytes());
  return protocol::ProtocolMessage::videoFrame(std::move(payload));
}

// A peer that sends faster than the consumer takes fills its own socket:
// the transport stops reading while a few dozen messages, or a few
// megabytes, wait, and goes on, in order, as they are taken.
TEST_P(Loopback, APeerAheadOfTheConsumerWaitsInItsSocketNotInTheQueue) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::size_t size;
    std::size_t mostWaiting;
  };
  const Case cases[] = {
      {"many frames", 400, 65'536, 70},
      // Bounded by bytes: what fits below the byte bound, and the frame whose
      // read was under way.
      {"large frames", 40, 2u << 20, protocol::maxWaitingBytes / (2u << 20) + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [accepted, peer] = connectedPair();
    auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
    auto events = transport->events();
    EXPECT_EQ(next(events), TransportEvent::ready());
    std::thread sender([&socket = peer, c] {
      for (std::uint32_t i = 0; i < c.count; ++i) writeRaw(socket, frameMessage(i, c.size).encodeFrame());
    });
    // Far more than the kernel's buffers hold is on its way; once the first
    // frame is in (a slow build takes a while to make one), what waits here
    // levels off.
    for (int i = 0; i < 500 && events.size() == 0; ++i) std::this_thread::sleep_for(20ms);
    std::size_t waiting = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(20ms);
      waiting = std::max(waiting, events.size());
    }
    EXPECT_GT(waiting, 0u);
    EXPECT_LE(waiting, c.mostWaiting);
    for (std::uint32_t i = 0; i < c.count; ++i) {
      auto event = next(events);
      ASSERT_TRUE(event && event->message);
      const auto* frame = event->message->payloadAs<protocol::VideoFramePayload>();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->sequence, i);
    }
    sender.join();
    EXPECT_EQ(events.size(), 0u);
  }
}

// A sealed record handed over whole leaves as the very frame encodeFrame()
// makes; large records, read into place at the far end, arrive intact
// between ordinary frames.
TEST_P(Loopback, HandedOverRecordsAreTheEncodedFrameAndArriveWhole) {
  auto [accepted, dialled] = connectedPair();
  auto sender = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
  EXPECT_EQ(next(sender->events()), TransportEvent::ready());
  auto record = [](std::uint64_t counter, std::size_t size) {
    protocol::SealedPayload sealed{counter, protocol::Bytes(size)};
    for (std::size_t i = 0; i < size; ++i) sealed.combined[i] = std::uint8_t(i * 31 + counter);
    return protocol::ProtocolMessage::secureEnvelope(std::move(sealed));
  };
  const auto small = record(5, 40);
  sender->sendOwned(small);
  protocol::Bytes wire(small.encodeFrame().size());
  asio::read(dialled, asio::buffer(wire));
  EXPECT_EQ(wire, small.encodeFrame());

  auto receiver = protocol::MessageTransport::create(std::move(dialled), protocol::LinkClass::remote);
  auto events = receiver->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  const std::vector<std::size_t> sizes{1'000'000, 28, 70'000, 3, 2'000'000, 65'536};
  std::shared_ptr<protocol::SendReceipt> last;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sender->sendOwned(record(i + 1, sizes[i]));
    last = sender->send(protocol::ProtocolMessage::ping(i));
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(next(events), TransportEvent::messageEvent(record(i + 1, sizes[i])));
    EXPECT_EQ(next(events), TransportEvent::messageEvent(protocol::ProtocolMessage::ping(i)));
  }
  // Large records back to back, each head read on its own, then small ones
  // that share reads again.
  const std::vector<std::size_t> runs{65'536, 65'536, 300'000, 17, 40, 65'536, 5};
  for (std::size_t i = 0; i < runs.size(); ++i) sender->sendOwned(record(100 + i, runs[i]));
  last = sender->send(protocol::ProtocolMessage::ping(99));
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(next(events), TransportEvent::messageEvent(record(100 + i, runs[i])));
  EXPECT_EQ(next(events), TransportEvent::messageEvent(protocol::ProtocolMessage::ping(99)));
  EXPECT_TRUE(asio::co_spawn(host.executor(), last->wait(), asio::use_future).get());
  EXPECT_TRUE(log.records().empty());
}

// A large frame's body is waited for in big reads; the wait must still end
// for a frame that trickles in and then nothing follows, and for a peer that
// goes away in the middle of one.
TEST_P(Loopback, ALargeFrameTricklingInArrivesAndAnEndInsideOneIsSeen) {
  auto [accepted, peer] = connectedPair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  protocol::SealedPayload sealed{1, protocol::Bytes(600'000)};
  for (std::size_t i = 0; i < sealed.combined.size(); ++i) sealed.combined[i] = std::uint8_t(i * 7);
  const auto record = protocol::ProtocolMessage::secureEnvelope(sealed);
  const auto frame = record.encodeFrame();
  for (std::size_t at = 0; at < frame.size(); at += 16 * 1024) {
    const auto end = std::min(frame.size(), at + 16 * 1024);
    writeRaw(peer, protocol::Bytes(frame.begin() + std::ptrdiff_t(at), frame.begin() + std::ptrdiff_t(end)));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(next(events), TransportEvent::messageEvent(record));

  const auto larger =
      protocol::ProtocolMessage::secureEnvelope(protocol::SealedPayload{2, protocol::Bytes(2'000'000, 0x3C)}).encodeFrame();
  writeRaw(peer, protocol::Bytes(larger.begin(), larger.begin() + 100'000));
  std::this_thread::sleep_for(20ms);
  peer.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(next(events), TransportEvent::cancelled());
  EXPECT_EQ(next(events), std::nullopt);
}

// Frames from several threads at once: each arrives whole, and each thread's
// frames arrive in the order it sent them.
TEST_P(Loopback, ConcurrentSendersFramesArriveIntactAndInOrder) {
  auto [accepted, dialled] = connectedPair();
  auto sender = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
  auto receiver = protocol::MessageTransport::create(std::move(dialled), protocol::LinkClass::remote);
  auto events = receiver->events();
  EXPECT_EQ(next(events), TransportEvent::ready());

  constexpr int threads = 4, perThread = 2500;
  // The largest body the parser takes: 16 MiB, less the frame's fixed fields.
  constexpr std::size_t largest = protocol::maxFrameLength - 2 - 1 - 4 - 28;
  auto sizeOf = [](std::uint32_t sequence) -> std::size_t {
    if (sequence == 1 * 100000 + 1234) return largest;
    std::mt19937 pick(sequence * 7 + 1);
    auto roll = pick() % 1000;
    if (roll < 5) return 512 * 1024 + pick() % (512 * 1024);
    if (roll < 100) return 16 * 1024 + pick() % (64 * 1024);
    return pick() % 2048;
  };
  std::vector<std::thread> senders;
  std::vector<std::shared_ptr<protocol::SendReceipt>> lastReceipts(threads);
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        auto sequence = static_cast<std::uint32_t>(t * 100000 + i);
        lastReceipts[static_cast<std::size_t>(t)] = sender->send(frameMessage(sequence, sizeOf(sequence)));
      }
    });
  for (auto& s : senders) s.join();

  std::vector<int> nextIndex(threads, 0);
  for (int received = 0; received < threads * perThread; ++received) {
    auto event = next(events);
    ASSERT_TRUE(event && event->kind == Kind::message) << "after " << received;
    const auto* payload = event->message->payloadAs<protocol::VideoFramePayload>();
    ASSERT_NE(payload, nullptr);
    auto t = static_cast<int>(payload->sequence / 100000), i = static_cast<int>(payload->sequence % 100000);
    ASSERT_LT(t, threads);
    ASSERT_EQ(i, nextIndex[static_cast<std::size_t>(t)]++) << "thread " << t;
    ASSERT_EQ(*event->message, frameMessage(payload->sequence, sizeOf(payload->sequence)));
  }
  for (auto& receipt : lastReceipts) {
    auto outcome = asio::co_spawn(host.executor(), receipt->wait(), asio::use_future).get();
    EXPECT_TRUE(outcome);
  }
}

// Small frames are handed to the socket at once; once a peer that stops
// reading has filled it, the rest waits its turn and everything arrives
// whole and in order when the peer reads again. A send to a peer that has
// reset the connection fails through its receipt.
TEST_P(Loopback, SmallSendsOutgrowingTheSocketArriveInOrderAndAResetFailsThem) {
  auto [accepted, peer] = connectedPair();
  // Fixed buffers (no growing), large enough for the window to move freely.
  const int buffer = 128 * 1024;
  ::setsockopt(accepted.native_handle(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  auto sender = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
  constexpr std::uint32_t count = 12000;
  auto sizeOf = [](std::uint32_t i) -> std::size_t { return 150 + i % 200; };
  std::shared_ptr<protocol::SendReceipt> last;
  for (std::uint32_t i = 0; i < count; ++i) {
    last = sender->send(frameMessage(i, sizeOf(i)));
    if (i % 400 == 0) std::this_thread::sleep_for(1ms);  // so that many go out on their own
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(last->isCompleted());  // three megabytes do not fit in the two sockets

  auto receiver = protocol::MessageTransport::create(std::move(peer), protocol::LinkClass::lan);
  auto events = receiver->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  for (std::uint32_t i = 0; i < count; ++i) {
    auto event = next(events);
    ASSERT_TRUE(event && event->message) << "at " << i;
    ASSERT_EQ(*event->message, frameMessage(i, sizeOf(i))) << "at " << i;
  }
  EXPECT_TRUE(asio::co_spawn(host.executor(), last->wait(), asio::use_future).get());

  auto [resetSide, leaving] = connectedPair();
  auto resetSender = protocol::MessageTransport::create(std::move(resetSide), protocol::LinkClass::lan);
  leaving.set_option(asio::socket_base::linger(true, 0));
  leaving.close();
  bool failed = false;
  for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
    auto receipt = resetSender->send(protocol::ProtocolMessage::ping(std::uint64_t(attempt)));
    failed = !asio::co_spawn(host.executor(), receipt->wait(), asio::use_future).get();
    if (!failed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(failed);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Contexts, Loopback, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("OnTheHostThread") : std::string("OnTheNetworkPool");
});

namespace {

// The transport on the host thread's own context, as the host runs it: the
// transport (no strand), the consumer and the senders all on one thread.
struct OnHostThread : Loopback {
  std::pair<std::shared_ptr<protocol::MessageTransport>, tcp::socket> hostTransport() {
    tcp::acceptor acceptor(network, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket dialled(network);
    auto accepted = acceptor.async_accept(host.context(), asio::use_future);
    dialled.connect(acceptor.local_endpoint());
    auto transport = protocol::MessageTransport::create(accepted.get(), protocol::LinkClass::lan);
    return {std::move(transport), std::move(dialled)};
  }

  template <typename F>
  auto onHost(F f) {
    std::promise<std::invoke_result_t<F>> done;
    asio::post(host.executor(), [&] {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        f();
        done.set_value();
      } else {
        done.set_value(f());
      }
    });
    return done.get_future().get();
  }

  static std::vector<std::uint64_t> readPings(tcp::socket& peer, std::size_t count) {
    std::vector<std::uint64_t> values;
    protocol::FrameParser parser;
    std::array<std::uint8_t, 4096> buffer{};
    while (values.size() < count) {
      boost::system::error_code ec;
      const auto n = peer.read_some(asio::buffer(buffer), ec);
      if (ec) break;
      auto messages = parser.append(protocol::ByteView(buffer.data(), n));
      if (!messages) break;
      for (auto& message : *messages)
        if (const auto* ping = message.payloadAs<std::uint64_t>()) values.push_back(*ping);
    }
    return values;
  }
};

// What the peer sent before the connection was handed on (a phone's hello)
// is read as the transport starts, so it waits in the stream when create()
// returns; an end that came with it follows them, and a peer that sent
// nothing yet is read as usual.
TEST_F(OnHostThread, WhatThePeerSentFirstIsQueuedWhenTheTransportStarts) {
  for (const bool peerEnds : {false, true}) {
    tcp::acceptor acceptor(network, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(network);
    auto accepted = acceptor.async_accept(host.context(), asio::use_future);
    peer.connect(acceptor.local_endpoint());
    auto socket = accepted.get();
    writeRaw(peer, concat({protocol::ProtocolMessage::ping(1).encodeFrame(), protocol::ProtocolMessage::ping(2).encodeFrame()}));
    if (peerEnds) peer.shutdown(tcp::socket::shutdown_send);
    std::this_thread::sleep_for(20ms);  // loopback delivers long before this
    std::shared_ptr<protocol::MessageTransport> transport;
    const auto queued = onHost([&] {
      transport = protocol::MessageTransport::create(std::move(socket), protocol::LinkClass::lan);
      return transport->events().size();
    });
    EXPECT_EQ(queued, 3u);  // ready and both frames
    auto events = transport->events();
    EXPECT_EQ(next(events), TransportEvent::ready());
    EXPECT_EQ(next(events)->message, protocol::ProtocolMessage::ping(1));
    EXPECT_EQ(next(events)->message, protocol::ProtocolMessage::ping(2));
    if (peerEnds) {
      EXPECT_EQ(next(events), TransportEvent::cancelled());
      EXPECT_EQ(next(events), std::nullopt);
      continue;
    }
    writeRaw(peer, protocol::ProtocolMessage::ping(3).encodeFrame());
    EXPECT_EQ(next(events)->message, protocol::ProtocolMessage::ping(3));
  }
  tcp::acceptor acceptor(network, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(network);
  auto accepted = acceptor.async_accept(host.context(), asio::use_future);
  peer.connect(acceptor.local_endpoint());
  auto transport = protocol::MessageTransport::create(accepted.get(), protocol::LinkClass::lan);
  auto events = transport->events();
  EXPECT_EQ(next(events), TransportEvent::ready());
  writeRaw(peer, protocol::ProtocolMessage::ping(4).encodeFrame());
  EXPECT_EQ(next(events)->message, protocol::ProtocolMessage::ping(4));
}

// A message sent to be waited for on an idle transport has left when the
// call returns, so its wait answers at once; behind frames still queued it
// waits its turn. Either way the peer reads every frame in the order sent,
// and a waiter resumed by its receipt that sends again keeps that order.
TEST_F(OnHostThread, AMessageSentAloneLeavesAtOnceAndEveryFrameKeepsItsOrder) {
  auto [transport, peer] = hostTransport();
  EXPECT_TRUE(onHost([&] { return transport->sendAlone(protocol::ProtocolMessage::ping(1))->isCompleted(); }));
  EXPECT_EQ(readPings(peer, 1), (std::vector<std::uint64_t>{1}));

  auto sequence = [&]() -> asio::awaitable<void> {
    (void)transport->send(protocol::ProtocolMessage::ping(2));
    (void)transport->send(protocol::ProtocolMessage::ping(3));
    auto alone = transport->sendAlone(protocol::ProtocolMessage::ping(4));
    EXPECT_FALSE(alone->isCompleted());  // queued behind 2 and 3
    auto aloneOutcome = co_await alone->wait();
    EXPECT_TRUE(aloneOutcome);
    for (std::uint64_t value = 5; value < 105; ++value) {
      auto receipt = transport->send(protocol::ProtocolMessage::ping(value));
      auto outcome = co_await receipt->wait();
      EXPECT_TRUE(outcome);
      if (value % 3 != 0) continue;
      auto waited = transport->sendAndWait(protocol::ProtocolMessage::ping(value + 1000));
      auto second = co_await std::move(waited);
      EXPECT_TRUE(second);
    }
  };
  auto done = asio::co_spawn(host.executor(), sequence(), asio::use_future);
  std::vector<std::uint64_t> expected{2, 3, 4};
  for (std::uint64_t value = 5; value < 105; ++value) {
    expected.push_back(value);
    if (value % 3 == 0) expected.push_back(value + 1000);
  }
  EXPECT_EQ(readPings(peer, expected.size()), expected);
  done.get();
}

// The consumer takes a message inside the read that brought it and may end
// the link there: what came in the same read is still handed over, then the
// stream ends; nothing is read after the close, later sends fail and the
// peer sees the connection close.
TEST_F(OnHostThread, AConsumerClosingTheLinkOnAMessageEndsItInsideTheRead) {
  auto [transport, peer] = hostTransport();
  auto events = transport->events();
  auto consumer = [&]() -> asio::awaitable<std::vector<TransportEvent>> {
    std::vector<TransportEvent> seen;
    while (auto event = co_await events.pop()) {
      seen.push_back(*event);
      if (event->kind == Kind::message) {
        auto closing = transport->close();
        co_await std::move(closing);
      }
    }
    co_return seen;
  };
  auto seen = asio::co_spawn(host.executor(), consumer(), asio::use_future);
  writeRaw(peer, concat({protocol::ProtocolMessage::ping(1).encodeFrame(), protocol::ProtocolMessage::ping(2).encodeFrame()}));
  auto events_ = seen.get();
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], TransportEvent::ready());
  EXPECT_EQ(events_[1].message, protocol::ProtocolMessage::ping(1));
  EXPECT_EQ(events_[2].message, protocol::ProtocolMessage::ping(2));
  EXPECT_TRUE(peerSeesClose(peer));
  auto outcome = asio::co_spawn(host.executor(), transport->sendAndWait(protocol::ProtocolMessage::ping(3)),
                                asio::use_future)
                     .get();
  EXPECT_FALSE(outcome);
}

// A close from another thread races sends waited for on the host thread:
// every send ends, with success or an error, none after the close succeeds,
// and the peer sees only whole frames in order before the close.
TEST_F(OnHostThread, ACloseRacingSendsEndsEverySendAndCutsNoFrame) {
  for (int round = 0; round < 30; ++round) {
    auto [transport, peer] = hostTransport();
    std::atomic<bool> closed{false};
    auto sender = [&]() -> asio::awaitable<int> {
      int failedAfterClose = 0;
      for (std::uint64_t value = 1; value <= 200; ++value) {
        const bool closedBefore = closed.load();
        auto receipt = value % 2 ? transport->sendAlone(protocol::ProtocolMessage::ping(value))
                                 : transport->send(protocol::ProtocolMessage::ping(value));
        auto outcome = co_await receipt->wait();
        if (closedBefore && outcome) ADD_FAILURE() << "a send after the close succeeded";
        if (!outcome) ++failedAfterClose;
      }
      co_return failedAfterClose;
    };
    auto sending = asio::co_spawn(host.executor(), sender(), asio::use_future);
    std::thread closer([&, transport = transport, round] {
      std::this_thread::sleep_for(std::chrono::microseconds(37 * round));
      asio::co_spawn(network, transport->close(), asio::use_future).get();
      closed = true;
    });
    auto pings = readPings(peer, 200);
    closer.join();
    sending.get();
    for (std::size_t i = 0; i < pings.size(); ++i) ASSERT_EQ(pings[i], i + 1);
  }
}

}  // namespace
