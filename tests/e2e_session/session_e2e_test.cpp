// The test phone against the session manager over loopback TCP.
#include <gtest/gtest.h>

#include "session_host.hpp"

namespace e2e_session {
namespace {

using namespace std::chrono_literals;
using phone::TestPhone;
using protocol::MessageKind;
using protocol::ProtocolMessage;

// The phone's calls block until the host answers, and the host runs only while the test thread
// pumps, so call this through whilePumping and never straight from the test's thread. Null stands
// for a failed connect and for a refused authentication alike.
std::unique_ptr<TestPhone> connectAndAuthenticate(std::uint16_t port, const TestPhone::Identity& identity,
                                                  const phone::KnownMac& mac) {
  auto phone = TestPhone::connect(port, identity);
  if (!phone || !phone->authenticateSession(mac).authenticated()) return nullptr;
  return phone;
}

// The next sealed message of `kind`, skipping the Mac's reports.
std::optional<ProtocolMessage> receiveKind(TestPhone& phone, MessageKind kind, std::chrono::milliseconds timeout = 5s) {
  // The wait is cut into reads of 100 ms so that a closed link ends it early instead of using up
  // the whole timeout. Messages of other kinds read on the way are dropped: a later call for one
  // of them won't find it.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto message = phone.receiveSealed(100ms);
    if (message && message->kind == kind) return message;
    if (phone.isClosed()) return std::nullopt;
  }
  return std::nullopt;
}

TEST(SessionEndToEnd, PhoneConnectsIsListedAndGetsPongs) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto phone = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(phone);
  // The phone can finish authenticating before the host has listed it, so the host is pumped until
  // it has. Only then may connectedPeers() be indexed below.
  ASSERT_TRUE(host.pumpUntil([&] { return host.isConnected(identity.deviceID); }));
  EXPECT_EQ(host.manager().connectedPeers()[0].name, "Test iPhone");

  auto pong = host.whilePumping([&] {
    phone->sendMessage(ProtocolMessage::ping(6));  // plain: not answered
    phone->sendSealed(ProtocolMessage::ping(7));
    return receiveKind(*phone, MessageKind::pong);
  });
  ASSERT_TRUE(pong);
  // A pong carries the number of its ping, and receiveKind returns the first pong to come. Had the
  // plain ping been answered, 6 would be here instead of 7.
  EXPECT_EQ(*pong->payloadAs<std::uint64_t>(), 7u);
}

TEST(SessionEndToEnd, DropWithoutClosingIsReconnectingUntilTheWindowEnds) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto phone = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(phone);
  ASSERT_TRUE(host.pumpUntil([&] { return host.isConnected(identity.deviceID); }));
  phone->close();
  // The reconnecting entry appears once the host notices the closed socket, which takes pumping.
  // The window is then measured in virtual time, so the test doesn't wait two real minutes.
  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().reconnectingPeers().contains(identity.deviceID); }));
  EXPECT_FALSE(host.isConnected(identity.deviceID));
  // Two steps bracket the window's end: after 120 s the phone is still reconnecting, and 250 ms
  // later, at 120.25 s, it no longer is.
  host.timers().advance(120s);
  EXPECT_TRUE(host.manager().reconnectingPeers().contains(identity.deviceID));
  host.timers().advance(250ms);
  EXPECT_FALSE(host.manager().reconnectingPeers().contains(identity.deviceID));
  EXPECT_EQ(host.access().liveLinkCount(), 0u);
}

TEST(SessionEndToEnd, ClosingAnnouncedIsNotReconnecting) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto phone = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(phone);
  // The ping follows the announcement on the same link, so its pong shows that the host has
  // already read sessionClosing before the socket goes away.
  host.whilePumping([&] {
    phone->sendSealed(ProtocolMessage::sessionClosing());
    phone->sendSealed(ProtocolMessage::ping(1));
    return receiveKind(*phone, MessageKind::pong).has_value();
  });
  phone->close();
  // Wait for the link to be gone first. Until the host notices the close, the phone isn't
  // reconnecting in either case, and the last check would prove nothing.
  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().servedLinkCount() == 0; }));
  EXPECT_FALSE(host.isConnected(identity.deviceID));
  EXPECT_FALSE(host.manager().reconnectingPeers().contains(identity.deviceID));
}

TEST(SessionEndToEnd, SecondControlLinkReplacesTheRoute) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto first = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(host.pumpUntil([&] { return host.isConnected(identity.deviceID); }));
  // The phone counts as connected through its first link already, so isConnected can't tell when
  // the second has taken over. The route's connection can: it changes from the value kept here.
  // The lookup with at() throws if the route is missing, so the wait below also needs the old
  // route to stay until the new one replaces it.
  const auto firstConnection = host.manager().controlRoutes().routes.at(identity.deviceID).connection;
  auto second = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(second);
  ASSERT_TRUE(host.pumpUntil(
      [&] { return host.manager().controlRoutes().routes.at(identity.deviceID).connection != firstConnection; }));
  EXPECT_EQ(host.manager().connectedPeers().size(), 1u);

  // The end of the replaced link must not be taken for the phone's own drop: one link stays
  // served, the phone stays connected without a reconnecting entry, and the second link still
  // answers.
  first->close();
  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().servedLinkCount() == 1; }));
  EXPECT_TRUE(host.isConnected(identity.deviceID));
  EXPECT_FALSE(host.manager().reconnectingPeers().contains(identity.deviceID));
  auto pong = host.whilePumping([&] {
    second->sendSealed(ProtocolMessage::ping(2));
    return receiveKind(*second, MessageKind::pong);
  });
  EXPECT_TRUE(pong);
}

TEST(SessionEndToEnd, ForgottenPhoneIsToldAndItsLinkCloses) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto phone = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(phone);
  ASSERT_TRUE(host.pumpUntil([&] { return host.isConnected(identity.deviceID); }));
  ASSERT_TRUE(host.manager().forgetDevice(identity.deviceID, true));
  // Checked without pumping in between: the phone must be off the list as soon as forgetDevice
  // returns. The notice and the close travel over the link and need the host to run.
  EXPECT_FALSE(host.isConnected(identity.deviceID));
  auto outcome = host.whilePumping([&] {
    // The notice is read before waiting for the close, since it has to reach the phone while the
    // link is still up. Both results go back as a pair, so that the test thread can report each by
    // itself.
    auto notice = receiveKind(*phone, MessageKind::pairingForgotten, 2s);
    const bool closed = phone->waitForClose(2s);
    return std::pair(notice.has_value(), closed);
  });
  EXPECT_TRUE(outcome.first);
  EXPECT_TRUE(outcome.second);
  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().servedLinkCount() == 0; }));
  EXPECT_FALSE(host.manager().reconnectingPeers().contains(identity.deviceID));

  // It can no longer authenticate.
  auto again = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  EXPECT_FALSE(again);
}

TEST(SessionEndToEnd, ReplayedRecordClosesTheLink) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto phone = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(phone);
  auto closed = host.whilePumping([&] {
    // The pong shows that the link works before the replay, so the close can be put down to the
    // repeated record. Without a pong the lambda returns false, and a link that died early can't
    // pass as a success.
    phone->sendSealed(ProtocolMessage::ping(1));
    if (!receiveKind(*phone, MessageKind::pong)) return false;
    phone->sendRecord(phone->sentRecords().front());
    return phone->waitForClose(3s);
  });
  EXPECT_TRUE(closed);
  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().servedLinkCount() == 0; }));
  EXPECT_FALSE(host.isConnected(identity.deviceID));
}

TEST(SessionEndToEnd, StatusReachesConnectedPhonesOnce) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto phone = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(phone);
  ASSERT_TRUE(host.pumpUntil([&] { return host.isConnected(identity.deviceID); }));
  protocol::MacStatusPayload status;
  status.agentRunning = true;
  host.manager().publishStatus(status);
  // The same status a second time: if it were sent again, the count below would be 2.
  host.manager().publishStatus(status);
  auto count = host.whilePumping([&] {
    int statuses = 0;
    // The ping goes out after both publishes and its pong ends the loop, so the count need not sit
    // out a timeout. Two seconds of silence end it as well.
    phone->sendSealed(ProtocolMessage::ping(3));
    for (;;) {
      auto message = phone->receiveSealed(2s);
      if (!message) break;
      if (message->kind == MessageKind::macStatus) ++statuses;
      if (message->kind == MessageKind::pong) break;
    }
    return statuses;
  });
  EXPECT_EQ(count, 1);
}

TEST(SessionEndToEnd, VideoLinkAttachesToItsPhoneAndEndsWithTheSession) {
  SessionHost host;
  auto identity = host.trustedIdentity();
  auto control = host.whilePumping([&] { return connectAndAuthenticate(host.port(), identity, host.mac()); });
  ASSERT_TRUE(control);
  // The return type is spelled out because the lambda returns both nullptr and a unique_ptr, from
  // which none can be deduced.
  auto video = host.whilePumping([&]() -> std::unique_ptr<TestPhone> {
    auto link = TestPhone::connect(host.port(), identity);
    TestPhone::SessionOptions options;
    options.purpose = protocol::ChannelPurpose::video;
    if (!link || !link->authenticateSession(host.mac(), options).authenticated()) return nullptr;
    return link;
  });
  ASSERT_TRUE(video);
  // Until the host has attached the video link the map may have no entry for the phone, hence
  // find() and the check against end().
  ASSERT_TRUE(host.pumpUntil([&] {
    auto found = host.manager().peerVideo().find(identity.deviceID);
    return found != host.manager().peerVideo().end() && found->second == session::VideoPresence::streaming;
  }));
  // Only the control link is closed by the phone, so the close seen on the video link is the
  // host's doing. As no sessionClosing was sent, the phone ends up reconnecting.
  control->close();
  EXPECT_TRUE(host.whilePumping([&] { return video->waitForClose(3s); }));
  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().servedLinkCount() == 0; }));
  EXPECT_TRUE(host.manager().peerVideo().empty());
  EXPECT_TRUE(host.manager().reconnectingPeers().contains(identity.deviceID));
  EXPECT_EQ(host.access().liveLinkCount(), 0u);
}

}  // namespace
}  // namespace e2e_session
