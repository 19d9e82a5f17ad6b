// Admission, the control loop, link end and reconnecting phones.
#include "session/takeover_order.hpp"
#include "session_manager_fixture.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;

// Being listed and getting replies are checked apart: the peer entry proves admission, and the
// pings prove that an admitted link still takes nothing outside the record layer.
TEST_F(SessionManagerTest, AdmittedPhoneIsListedAndAnswersSealedPingsOnly) {
  FakePhone phone;
  auto link = connect(phone);
  ASSERT_EQ(manager->connectedPeers().size(), 1u);
  EXPECT_EQ(manager->connectedPeers()[0].link, protocol::LinkClass::lan);
  EXPECT_EQ(manager->connectedPeers()[0].state, session::ConnectionState::connected);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info, "Authenticated session with Test iPhone"));

  link.link->deliver(ProtocolMessage::ping(41));  // plain: ignored
  link.sendSealed(ProtocolMessage::ping(42));
  timers.runUntilIdle();
  auto received = link.received();
  // One pong could be the answer to either ping, so the payload is checked as well. A pong repeats
  // the number of the ping it answers, and 42 shows it was the sealed one.
  ASSERT_EQ(link.count(MessageKind::pong), 1u);
  for (const auto& m : received)
    if (m.kind == MessageKind::pong) {
      EXPECT_EQ(*m.payloadAs<std::uint64_t>(), 42u);
    }
}

// Four sealed messages go in and two reach the input double. The key frame request and the stray
// pong are dropped, and neither ends the link.
TEST_F(SessionManagerTest, MessagesGoToTheirHandlersAndOthersAreIgnored) {
  FakePhone phone;
  auto link = connect(phone);
  link.sendSealed(ProtocolMessage::clipboardUpdate({"hi"}));
  link.sendSealed(ProtocolMessage::requestKeyFrame());  // a video message on the control link
  link.sendSealed(ProtocolMessage::pong(3));
  link.sendSealed(ProtocolMessage::textInput({"a"}));
  timers.runUntilIdle();
  // Comparing the whole vector checks the order of handling as well as the absence of the other
  // two kinds.
  EXPECT_EQ(input->handled, (std::vector{MessageKind::clipboardUpdate, MessageKind::textInput}));
  EXPECT_FALSE(link.link->isClosed());
}

TEST_F(SessionManagerTest, RefusedPhoneIsHeardButNotAnswered) {
  FakePhone phone;
  auto link = connect(phone);
  // The refusal is set after connect on purpose: a phone refused earlier is turned away at
  // admission, as AdmissionRefusals shows. Here the link is already up, so the refusal has to be
  // looked up again when a message arrives.
  access->refused.insert(phone.id);
  timers.advance(10s);
  link.sendSealed(ProtocolMessage::ping(1));
  timers.advance(10s);
  link.sendSealed(ProtocolMessage::ping(2));
  timers.advance(10s);
  EXPECT_EQ(link.count(MessageKind::pong), 0u);
  // 30 s in, but heard 10 s ago: the liveness watch keeps the link.
  EXPECT_FALSE(link.link->isClosed());
}

// The record is sealed once and delivered twice, so both copies are byte for byte the same. The
// first opens; the second is a replay, which costs the phone its link instead of just being
// skipped.
TEST_F(SessionManagerTest, ReplayedRecordClosesTheLink) {
  FakePhone phone;
  auto link = connect(phone);
  auto record = link.phoneSend.seal(ProtocolMessage::ping(1).encodedBody());
  link.link->deliver(ProtocolMessage::secureEnvelope(*record));
  link.link->deliver(ProtocolMessage::secureEnvelope(*record));
  timers.runUntilIdle();
  EXPECT_TRUE(link.link->isClosed());
  // The expected text stops at the opening parenthesis, so the reason that follows it in the log
  // is not fixed by this test.
  EXPECT_TRUE(log.contains("Security", platform::LogLevel::error,
                           "Closing connection from " + phone.id.uuidString() + ": secure record rejected ("));
  EXPECT_FALSE(isConnected(phone));
  // The next link of the phone is unaffected.
  auto next = connect(phone);
  // connect draws new keys for the new link, so its record layer starts afresh and the rejected
  // record has no effect on it.
  next.sendSealed(ProtocolMessage::ping(9));
  timers.runUntilIdle();
  EXPECT_EQ(next.count(MessageKind::pong), 1u);
}

// A link that fails without a goodbye takes the phone off the connected list at once but keeps it
// in reconnectingPeers for 120.25 s. The test checks the callbacks, the stored deadline and both
// sides of that limit to the millisecond.
TEST_F(SessionManagerTest, UnannouncedDropIsReconnectingForTheWindow) {
  std::vector<std::string> events;
  manager->onPhoneConnected = [&](const protocol::Uuid&) { events.push_back("connected"); };
  manager->onPhoneLeft = [&](const protocol::Uuid&) { events.push_back("left"); };
  FakePhone phone;
  auto link = connect(phone);
  link.link->report(protocol::TransportEvent::failed("reset"));
  timers.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "left"}));
  // The callbacks hold a reference to the local events vector. They are cleared because the
  // fixture's destructor still runs the manager's work after this body has returned and the vector
  // is gone.
  manager->onPhoneConnected = nullptr;
  manager->onPhoneLeft = nullptr;
  EXPECT_TRUE(input->lastRouteSeen);
  EXPECT_FALSE(isConnected(phone));
  ASSERT_TRUE(manager->reconnectingPeers().contains(phone.id));
  // runUntilIdle lets ready work finish without moving the clock, so the deadline can be compared
  // exactly with the present wall time plus the window.
  EXPECT_EQ(manager->reconnectingPeers().at(phone.id), clock.wallNow() + 120'250ms);
  timers.advance(120'249ms);
  EXPECT_TRUE(manager->reconnectingPeers().contains(phone.id));
  timers.advance(1ms);
  EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
  // The link has to leave the remote access bookkeeping and the route table too. An entry left in
  // either would make a dropped phone look reachable.
  EXPECT_EQ(access->liveLinkCount(), 0u);
  EXPECT_EQ(manager->controlRoutes().routes.size(), 0u);
}

// With the first drop at 0 s the deadline is 120.25 s. The phone returns at 60 s, which clears the
// entry, and drops again, which sets 180.25 s. At 121 s the old deadline has passed and the entry
// must remain; at 181 s it must be gone.
TEST_F(SessionManagerTest, SecondDropReplacesTheDeadlineAndReconnectClearsIt) {
  FakePhone phone;
  auto first = connect(phone);
  first.link->report(protocol::TransportEvent::failed("reset"));
  timers.advance(60s);
  auto second = connect(phone);
  EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
  second.link->report(protocol::TransportEvent::failed("reset"));
  timers.runUntilIdle();
  timers.advance(61s);  // the first timer fires here
  EXPECT_TRUE(manager->reconnectingPeers().contains(phone.id));
  timers.advance(60s);
  EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
}

// A phone that keeps dropping holds one sleep for its window, not one per drop.
TEST_F(SessionManagerTest, RepeatedDropsHoldOneReconnectingSleep) {
  FakePhone phone;
  auto connectAndDrop = [&] {
    auto link = connect(phone);
    link.link->report(protocol::TransportEvent::failed("reset"));
    timers.runUntilIdle();
  };
  connectAndDrop();
  // The baseline is measured after the first drop, not written as a number, because other timers
  // may be pending as well. Five further drops must leave the count where it was.
  const auto pendingAfterOne = timers.pendingCount();
  for (int i = 0; i < 5; ++i) connectAndDrop();
  EXPECT_EQ(timers.pendingCount(), pendingAfterOne);
  ASSERT_TRUE(manager->reconnectingPeers().contains(phone.id));
  // No virtual time passes between the drops, so one full window from here also covers the last of
  // them.
  timers.advance(120'250ms);
  EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
}

// Two phones' windows share one sleep and each ends at its own time; a drop
// after both ended starts the sleep again.
TEST_F(SessionManagerTest, WindowsOfTwoPhonesEndEachAtItsOwnTime) {
  // Phone a drops at 0 s and phone b at 30 s, so their windows end at 120.25 s and 150.25 s. The
  // steps stop at 120.25 s, 150.249 s and 150.25 s, which shows that the shared sleep is set again
  // for b once a has expired.
  FakePhone a, b;
  auto drop = [&](FakePhone& phone) {
    auto link = connect(phone);
    link.link->report(protocol::TransportEvent::failed("reset"));
    timers.runUntilIdle();
  };
  drop(a);
  const auto pendingAfterOne = timers.pendingCount();
  timers.advance(30s);
  drop(b);
  EXPECT_EQ(timers.pendingCount(), pendingAfterOne);
  timers.advance(90'250ms);
  EXPECT_FALSE(manager->reconnectingPeers().contains(a.id));
  EXPECT_TRUE(manager->reconnectingPeers().contains(b.id));
  timers.advance(29'999ms);
  EXPECT_TRUE(manager->reconnectingPeers().contains(b.id));
  timers.advance(1ms);
  EXPECT_TRUE(manager->reconnectingPeers().empty());
  // The map is empty here and no window is left to wait for. A new drop must start the wait again
  // and get the full 120.25 s, not a remainder of an earlier one.
  drop(a);
  timers.advance(120'249ms);
  EXPECT_TRUE(manager->reconnectingPeers().contains(a.id));
  timers.advance(1ms);
  EXPECT_TRUE(manager->reconnectingPeers().empty());
}

// Either announcement marks the end as intended, so the transport failure that follows must not
// open a reconnecting window. The same failure without an announcement does, as
// UnannouncedDropIsReconnectingForTheWindow shows.
TEST_F(SessionManagerTest, AnnouncedEndsAreNotReconnecting) {
  struct Case {
    const char* name;
    ProtocolMessage announcement;
  };
  for (const auto& c : {Case{"sessionClosing", ProtocolMessage::sessionClosing()},
                        Case{"pairingForgotten", ProtocolMessage::pairingForgotten()}}) {
    SCOPED_TRACE(c.name);
    // A new phone for each case has a random id of its own, so nothing the first case leaves
    // behind can affect the second.
    FakePhone phone;
    auto link = connect(phone);
    link.sendSealed(c.announcement);
    timers.runUntilIdle();
    link.link->report(protocol::TransportEvent::failed("closed"));
    timers.runUntilIdle();
    EXPECT_FALSE(isConnected(phone));
    EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
    // Once the link has ended, the connection must also leave the set of those still closing, or
    // the count would grow with each goodbye.
    EXPECT_EQ(manager->closingConnectionCount(), 0u);
  }
}

// The phone has already forgotten the pairing, so the manager deletes its own record and closes
// the link but sends no pairingForgotten back. The 3 s go past the two seconds that a forgotten
// phone's link may stay open for a notice.
TEST_F(SessionManagerTest, PhoneThatUnpairsItselfIsForgottenWithoutNotice) {
  FakePhone phone;
  auto link = connect(phone);
  link.sendSealed(ProtocolMessage::pairingForgotten());
  timers.advance(3s);
  EXPECT_FALSE(trust->record(phone.id));
  EXPECT_TRUE(link.link->isClosed());
  EXPECT_EQ(link.count(MessageKind::pairingForgotten), 0u);
  EXPECT_FALSE(isConnected(phone));
}

// A phone has one route, owned by its newest control connection. The older link stays open, and
// its later failure must be recognised as the end of a replaced connection; otherwise it would
// remove the route of the live one and show the phone as reconnecting.
TEST_F(SessionManagerTest, SecondControlLinkReplacesTheRouteAndTheFirstEndsQuietly) {
  FakePhone phone;
  auto first = connect(phone);
  auto firstConnection = manager->controlRoutes().routes.at(phone.id).connection;
  auto second = connect(phone);
  auto secondConnection = manager->controlRoutes().routes.at(phone.id).connection;
  EXPECT_NE(firstConnection, secondConnection);
  EXPECT_EQ(manager->connectedPeers().size(), 1u);
  EXPECT_FALSE(first.link->isClosed());

  first.link->report(protocol::TransportEvent::failed("old link"));
  timers.runUntilIdle();
  EXPECT_TRUE(isConnected(phone));
  EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
  EXPECT_EQ(manager->controlRoutes().routes.at(phone.id).connection, secondConnection);
  // The input side hears of the ended link once, with false because it was not the current one,
  // and gets no session end. Input over the second link therefore goes on undisturbed.
  EXPECT_EQ(input->endedCurrent, std::vector<bool>{false});
  EXPECT_TRUE(input->sessionsEnded.empty());
  second.sendSealed(ProtocolMessage::ping(5));
  timers.runUntilIdle();
  EXPECT_EQ(second.count(MessageKind::pong), 1u);
}

// The phone sends nothing after connecting, so 17 s of silence is enough for the watch to close
// the link. That counts as an unannounced drop and opens the reconnecting window.
TEST_F(SessionManagerTest, SilentPhoneIsClosedByItsLivenessWatch) {
  FakePhone phone;
  auto link = connect(phone);
  timers.advance(17s);
  EXPECT_TRUE(link.link->isClosed());
  EXPECT_FALSE(isConnected(phone));
  EXPECT_TRUE(manager->reconnectingPeers().contains(phone.id));
}

// Authentication succeeds in all three cases, and the refusal comes from what the manager checks
// afterwards: no trust record, a record with a different key, or remote access that no longer
// allows the phone.
TEST_F(SessionManagerTest, AdmissionRefusals) {
  {
    FakePhone phone;
    auto link = connect(phone, protocol::ChannelPurpose::control, protocol::LinkClass::lan, /*trusted=*/false);
    EXPECT_TRUE(link.link->isClosed());
    EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice,
                             "Refused a connection: its iPhone was forgotten while it authenticated"));
  }
  {
    FakePhone phone;
    trust->trust(phone.id, randomKey());  // another key
    // The last argument keeps connect from recording the phone's real key, which would make the
    // keys match and defeat the case.
    auto link = connect(phone, protocol::ChannelPurpose::control, protocol::LinkClass::lan, false);
    EXPECT_TRUE(link.link->isClosed());
  }
  {
    FakePhone phone;
    access->refused.insert(phone.id);
    auto link = connect(phone);
    EXPECT_TRUE(link.link->isClosed());
    EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice,
                             "Refused a connection: remote access ended while it authenticated"));
  }
  EXPECT_TRUE(manager->connectedPeers().empty());
  EXPECT_FALSE(manager->connectingPeer());
}

TEST_F(SessionManagerTest, RejectedAuthenticationIsLoggedAndClosed) {
  auto link = std::make_shared<support::FakeFrameLink>();
  // connect can't be used because it prepares a successful outcome. The outcome is stored before
  // handleConnection, since prepared looks it up with at, which throws for a link that has none.
  outcomes->insert_or_assign(link.get(), pairing::HostAuthenticator::Outcome(
                                             pairing::HostAuthenticator::Rejected{"unknown phone"}));
  links.push_back(link);
  manager->handleConnection(nullptr, link, nullptr);
  timers.runUntilIdle();
  EXPECT_TRUE(link->isClosed());
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice, "Rejected 127.0.0.1:50000: unknown phone"));
  EXPECT_EQ(manager->servedLinkCount(), 0u);
}

TEST_F(SessionManagerTest, ConnectingIndicatorFollowsControlHellos) {
  // A control hello, with whether the phone was trusted as the
  // authenticator finds it.
  const auto hello = [&](const protocol::Uuid& id) { manager->markConnecting(id, bool(trust->record(id))); };
  FakePhone phone;
  trust->trust(phone.id, phone.publicKey);
  // The first hello starts a limit of 20 s. The one at 10 s is for the same phone and leaves the
  // limit alone, so the indicator is gone at 20 s and not at 30 s.
  hello(phone.id);
  EXPECT_EQ(manager->connectingPeer(), phone.id);
  timers.advance(10s);
  hello(phone.id);  // a second hello does not extend the first
  timers.advance(10s);
  EXPECT_FALSE(manager->connectingPeer());

  FakePhone stranger;
  // This phone has no trust record, so the flag passed is false and the indicator stays off. A
  // device that merely says hello can't make itself visible.
  hello(stranger.id);
  EXPECT_FALSE(manager->connectingPeer());

  // Admission clears the indicator before its limit runs out, and a further hello from a phone
  // that is already connected doesn't bring it back.
  hello(phone.id);
  auto link = connect(phone);
  EXPECT_FALSE(manager->connectingPeer());
  hello(phone.id);  // already connected
  EXPECT_FALSE(manager->connectingPeer());

  // Another phone shown while the first's limit runs gets a limit of its own.
  FakePhone first, second;
  trust->trust(first.id, first.publicKey);
  trust->trust(second.id, second.publicKey);
  // Counting from this hello, the second phone takes over at 15 s. At 25 s the first phone's limit
  // of 20 s has passed without clearing the second, whose own limit ends at 35 s.
  hello(first.id);
  timers.advance(15s);
  hello(second.id);
  EXPECT_EQ(manager->connectingPeer(), second.id);
  timers.advance(10s);
  EXPECT_EQ(manager->connectingPeer(), second.id);
  timers.advance(10s);
  EXPECT_FALSE(manager->connectingPeer());
  // Shown again after it ended: the whole limit again.
  hello(first.id);
  timers.advance(19s);
  EXPECT_EQ(manager->connectingPeer(), first.id);
  timers.advance(1s);
  EXPECT_FALSE(manager->connectingPeer());
}

// The double answers the renewal with a refusal. The reply must still reach the phone, with the
// reason in it, so enforcing the refusal may not cut it off; the enforcement count shows that this
// step ran once.
TEST_F(SessionManagerTest, RenewalIsAnsweredAndARefusalIsEnforcedAfterTheReply) {
  FakePhone phone;
  auto link = connect(phone);
  access->renewal = {false, 0, std::string("account_mismatch")};
  link.sendSealed(ProtocolMessage::accountAssertionRenewal({protocol::Bytes{1, 2, 3}}));
  timers.runUntilIdle();
  ASSERT_EQ(link.count(MessageKind::accountAssertionRenewed), 1u);
  for (const auto& m : link.received()) {
    if (m.kind != MessageKind::accountAssertionRenewed) continue;
    // The pointer refers to the payload inside m, so it is good only for this pass of the loop.
    // The range-based for keeps the returned vector alive until the loop ends.
    const auto* reply = m.payloadAs<protocol::AccountAssertionRenewedPayload>();
    EXPECT_FALSE(reply->accepted);
    EXPECT_EQ(reply->expires, 0u);
    EXPECT_EQ(reply->reason, "account_mismatch");
  }
  EXPECT_EQ(access->enforcements, 1);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info, "Account assertion renewal from "));
}

TEST_F(SessionManagerTest, ObserversHearOfChangesBeforeThey) {
  // Observers stay for the manager's life, so what this one records must too.
  auto seen = std::make_shared<std::vector<std::pair<session::HostSessionManager::Property, std::size_t>>>();
  // The manager owns the observer, so a shared pointer captured in it would keep the manager alive
  // for good. The weak pointer avoids that cycle, and lock gives null once the manager is being
  // destroyed, when nothing is recorded.
  std::weak_ptr<session::HostSessionManager> weak = manager;
  manager->observe([seen, weak](session::HostSessionManager::Property p) {
    if (auto m = weak.lock()) seen->emplace_back(p, m->connectedPeers().size());
  });
  FakePhone phone;
  auto link = connect(phone);
  ASSERT_FALSE(seen->empty());
  // An observer reads the old value during the call: the first entry has 0 peers although the
  // phone is being added. Code that needs the new value must read it after the call.
  EXPECT_EQ(seen->front().first, session::HostSessionManager::Property::connectedPeers);
  EXPECT_EQ(seen->front().second, 0u);  // announced before the phone was added
}

}  // namespace
}  // namespace session_test

namespace session_test {
namespace {

// A line counts when it is a JSON object whose type is a takeover string; extra fields don't
// matter. Another type, a number as type, an array, plain text or the right value under another
// key must be turned down without an error.
TEST(TakeoverOrderTest, OnlyTakeoverObjectsCount) {
  struct Case {
    const char* line;
    bool takeover;
  };
  for (const auto& c : {Case{R"({"type":"takeover.start"})", true}, Case{R"({"type":"takeover.end","x":1})", true},
                        Case{R"({"type":"task.start"})", false}, Case{R"({"type":1})", false},
                        Case{R"(["takeover.start"])", false}, Case{"takeover.start", false}, Case{"", false},
                        Case{R"({"kind":"takeover.start"})", false}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(session::TakeoverOrder::isTakeoverLine(c.line), c.takeover);
  }
}

TEST(TakeoverOrderTest, LateLineFromAReplacedConnectionIsSuperseded) {
  session::TakeoverOrder order;
  const auto phone = protocol::Uuid::random();
  const auto older = protocol::Uuid::random();
  const auto newer = protocol::Uuid::random();
  const char* start = R"({"type":"takeover.start"})";
  // The answer depends on the connection last noted for the phone. With none noted it is false,
  // with newer noted it is true for a takeover line and false for chat, and with older noted it is
  // false again because newer has not carried one.
  EXPECT_FALSE(order.isLateSuperseded(start, phone, newer));
  order.note(phone, newer);
  EXPECT_TRUE(order.isLateSuperseded(start, phone, newer));
  EXPECT_FALSE(order.isLateSuperseded(R"({"type":"chat"})", phone, newer));
  order.note(phone, older);
  EXPECT_FALSE(order.isLateSuperseded(start, phone, newer));
  // Forgetting drops the phone's entry, so the map doesn't keep phones that are gone.
  order.forget(phone);
  EXPECT_TRUE(order.carried.empty());
}

// install hands back the route it displaced, if there was one, and lookups and removals need the
// owning connection to match. That is what lets a replaced connection clean up late without
// touching its successor.
TEST(ControlRouteTableTest, RoutesBelongToTheirConnection) {
  session::ControlRouteTable<int, int> table;
  const auto phone = protocol::Uuid::random();
  const auto first = protocol::Uuid::random();
  const auto second = protocol::Uuid::random();
  EXPECT_FALSE(table.install({first, nullptr, "svl:a", nullptr}, phone));
  auto replaced = table.install({second, nullptr, "svl:a", nullptr}, phone);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->connection, first);
  EXPECT_FALSE(table.route(phone, first));
  EXPECT_TRUE(table.isReplaced(phone, first));
  EXPECT_FALSE(table.isReplaced(phone, second));
  EXPECT_FALSE(table.removeRoute(phone, first));
  EXPECT_TRUE(table.route(phone, second));
  EXPECT_TRUE(table.removeRoute(phone, second));
  // Replaced means that another connection holds the route now. With the route removed there is no
  // such connection, so the answer for first turns from true to false.
  EXPECT_FALSE(table.isReplaced(phone, first));
}

TEST(DeviceVideoLinksTest, PresenceSupersedingAndEnding) {
  using Instant = platform::ContinuousClock::time_point;
  session::DeviceVideoLinks<int> links;
  const auto phone = protocol::Uuid::random();
  const auto a = protocol::Uuid::random(), b = protocol::Uuid::random(), c = protocol::Uuid::random();
  links.add(1, a, phone, Instant(std::chrono::seconds(1)));
  links.add(2, b, phone, Instant(std::chrono::seconds(1)));  // same instant
  links.add(3, c, phone, Instant(std::chrono::seconds(5)));  // accepted later
  // Links accepted no later than b are superseded, equal times included, so link 1 goes. Link 3
  // arrived later and stays, even though b is the one asking.
  EXPECT_EQ(links.supersede(phone, b), std::vector{1});
  links.pausedLinks = {b, c};
  // A phone counts as paused when all its links are. Once c is no longer in the set, one running
  // link is enough for streaming.
  EXPECT_EQ(links.presence(phone), session::VideoPresence::paused);
  links.pausedLinks.erase(c);
  EXPECT_EQ(links.presence(phone), session::VideoPresence::streaming);
  // The cut at 2 s takes link 2, accepted at 1 s, and spares link 3, accepted at 5 s. Link 1 isn't
  // returned again because supersede already removed it. Ending b also clears its paused mark.
  EXPECT_EQ(links.endAll(phone, Instant(std::chrono::seconds(2))), std::vector{2});
  EXPECT_FALSE(links.pausedLinks.contains(b));
  links.remove(c, phone);
  EXPECT_FALSE(links.links.contains(phone));
  EXPECT_EQ(links.presence(phone), session::VideoPresence::none);
}

TEST(ConnectedPeerTest, AbsentLinkDiffersFromLan) {
  session::ConnectedPeer peer{protocol::Uuid::random(), "Phone", "iPhone", {}, session::ConnectionState::connected, {}};
  // The copy differs in its link alone, so the inequality must come from that field: an unset link
  // may not compare equal to a local one.
  auto lan = peer;
  lan.link = protocol::LinkClass::lan;
  EXPECT_NE(peer, lan);
  EXPECT_EQ(peer, peer);
}

}  // namespace
}  // namespace session_test
