/*
 * Drives SecureChannel over a fake link and opens what the link received with a mirrored session
 * standing for the phone. Sends are coroutines spawned on one io_context, so they make progress
 * only while a test runs that context, and it must be restarted before it can be run again.
 * Outcomes are written into storage the test owns, which has to outlive the coroutines. The tests
 * follow the record counters through overlapping sends, link failures, sealing failures and
 * batches.
 */
#include "security/secure_channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <system_error>

#include "support/fake_frame_link.hpp"

namespace security {
namespace {

using protocol::Bytes;
using protocol::ProtocolMessage;

crypto::SymmetricKey key(std::uint8_t fill) { return crypto::SymmetricKey(Bytes(32, fill)); }

// Parameters, unlike a lambda's captures, live in the coroutine frame.
boost::asio::awaitable<void> sendOne(SecureChannel& channel, ProtocolMessage message,
                                     std::expected<void, SecureChannelError>& result) {
  // The outcome is written only once the send has completed, so both the channel and the result
  // slot must stay alive until then.
  result = co_await channel.send(std::move(message));
}

struct ChannelFixture : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<support::FakeFrameLink> link = std::make_shared<support::FakeFrameLink>();
  // The first key seals and the second opens, so the phone holds the same two keys in reverse
  // order.
  SecureSession macSide{key(1), key(2)};
  SecureSession phoneSide{key(2), key(1)};

  std::vector<std::expected<void, SecureChannelError>> sendAll(SecureChannel& channel,
                                                                std::vector<ProtocolMessage> messages) {
    // Sized once and never grown: each coroutine keeps a reference to its own element, which a
    // reallocation would leave dangling.
    std::vector<std::expected<void, SecureChannelError>> results(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // A default-constructed expected<void> means success, so a failure is put in first; a send
      // that never finishes then shows up as failed.
      results[i] = std::unexpected(SecureChannelError(protocol::SendError{protocol::NotConnected{}}));
      boost::asio::co_spawn(io, sendOne(channel, messages[i], results[i]), boost::asio::detached);
    }
    io.run();
    // Once run() has returned for lack of work, a later run() would return at once without this
    // restart.
    io.restart();
    return results;
  }

  // What the phone opens from everything sent so far, in arrival order.
  std::vector<std::pair<std::uint64_t, ProtocolMessage>> phoneOpens() {
    // Opening advances phoneSide, so a second call in one test would meet record 1 again and get a
    // replay error.
    std::vector<std::pair<std::uint64_t, ProtocolMessage>> opened;
    for (const auto& envelope : link->sent()) {
      auto* sealed = envelope.payloadAs<protocol::SealedPayload>();
      EXPECT_EQ(envelope.kind, protocol::MessageKind::secureEnvelope);
      if (!sealed) continue;
      auto body = phoneSide.open(*sealed);
      EXPECT_TRUE(body) << "record " << sealed->counter;
      // A failed open leaves the session failed, so the later records fail too and the list comes
      // out short.
      if (!body) continue;
      auto message = ProtocolMessage::decode(*body);
      EXPECT_TRUE(message);
      if (message) opened.emplace_back(sealed->counter, std::move(*message));
    }
    return opened;
  }
};

// All twenty sends are spawned before the context runs, so they overlap. The phone accepts only
// the next counter, so opening all of them requires arrival in sealing order.
TEST_F(ChannelFixture, ConcurrentSendsLeaveInCounterOrderAndOpenOnThePhone) {
  SecureChannel channel(io.get_executor(), link, macSide);
  std::vector<ProtocolMessage> messages;
  for (std::uint64_t i = 0; i < 20; ++i) messages.push_back(ProtocolMessage::ping(i));
  for (const auto& result : sendAll(channel, messages)) EXPECT_TRUE(result);

  auto opened = phoneOpens();
  ASSERT_EQ(opened.size(), messages.size());
  for (std::size_t i = 0; i < opened.size(); ++i) {
    EXPECT_EQ(opened[i].first, i + 1);  // the first record carries counter 1
  }
}

// Record 1 is sealed and then refused by the link. Its counter is not given out again, so the next
// send carries 2.
TEST_F(ChannelFixture, ALinkFailureUsesUpTheCounter) {
  SecureChannel channel(io.get_executor(), link, macSide);
  link->failSends(protocol::SendError{std::make_error_code(std::errc::broken_pipe)});
  auto failed = sendAll(channel, {ProtocolMessage::ping(1)});
  ASSERT_FALSE(failed[0]);
  EXPECT_TRUE(std::holds_alternative<protocol::SendError>(failed[0].error()));

  link->failSends(std::nullopt);
  auto sent = sendAll(channel, {ProtocolMessage::ping(2)});
  ASSERT_TRUE(sent[0]);
  // Only the last envelope is examined, so the check holds whether or not the link recorded the
  // refused one.
  auto envelopes = link->sent();
  ASSERT_FALSE(envelopes.empty());
  EXPECT_EQ(envelopes.back().payloadAs<protocol::SealedPayload>()->counter, 2u);
}

TEST_F(ChannelFixture, ASealingFailureSendsNothing) {
  macSide.sendCounter = std::numeric_limits<std::uint64_t>::max();
  SecureChannel channel(io.get_executor(), link, macSide);
  auto result = sendAll(channel, {ProtocolMessage::ping(1)});
  ASSERT_FALSE(result[0]);
  // The error is nested: the channel's variant holds a SealError, itself a variant that holds the
  // session's error.
  auto* sealError = std::get_if<SealError>(&result[0].error());
  ASSERT_NE(sealError, nullptr);
  EXPECT_EQ(std::get<SecureSessionError>(*sealError), SecureSessionError::counterExhausted);
  EXPECT_TRUE(link->sent().empty());
}


boost::asio::awaitable<void> sendBatch(SecureChannel& channel, std::vector<ProtocolMessage> messages,
                                       std::expected<void, SecureChannelError>& result) {
  result = co_await SecureChannel::finished(channel.handOverAll(std::move(messages)));
}

// A batch is handed to the link whole and in order; a message that cannot
// be sealed stops it there, and what went before it still leaves.
TEST_F(ChannelFixture, ABatchLeavesInOrderAndStopsAtASealingFailure) {
  std::expected<void, SecureChannelError> result;
  {
    SecureChannel channel(io.get_executor(), link, macSide);
    boost::asio::co_spawn(
        io, sendBatch(channel, {ProtocolMessage::ping(7), ProtocolMessage::pong(8), ProtocolMessage::ping(9)}, result),
        boost::asio::detached);
    io.run();
    io.restart();
    ASSERT_TRUE(result);
    auto opened = phoneOpens();
    ASSERT_EQ(opened.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(opened[i].first, i + 1);
      EXPECT_EQ(*opened[i].second.payloadAs<std::uint64_t>(), 7 + i);
    }
  }

  auto nearlySpent = macSide;
  // One counter is left: the first ping takes the maximum, and the second has none to use.
  nearlySpent.sendCounter = std::numeric_limits<std::uint64_t>::max() - 1;
  auto other = std::make_shared<support::FakeFrameLink>();
  SecureChannel channel(io.get_executor(), other, nearlySpent);
  // result still holds the first batch's success, so the failure seen below must come from this
  // batch.
  boost::asio::co_spawn(io, sendBatch(channel, {ProtocolMessage::ping(1), ProtocolMessage::ping(2)}, result),
                        boost::asio::detached);
  io.run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<SealError>(result.error()));
  EXPECT_EQ(other->sent().size(), 1u);
}

}  // namespace
}  // namespace security
