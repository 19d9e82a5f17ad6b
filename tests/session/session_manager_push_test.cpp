// Pushes to phones, video links and forgetting.
#include "session_manager_fixture.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;

// The remaining fields keep their defaults, so two payloads made with the same flag are equal. The
// check for identical statuses relies on that.
protocol::MacStatusPayload status(bool agentRunning) {
  protocol::MacStatusPayload payload;
  payload.agentRunning = agentRunning;
  return payload;
}

TEST_F(SessionManagerTest, IdenticalStatusIsSentOnceAndLaterPhonesGetTheLastOne) {
  FakePhone phone;
  auto link = connect(phone);
  manager->publishStatus(status(true));
  manager->publishStatus(status(true));
  timers.runUntilIdle();
  EXPECT_EQ(link.count(MessageKind::macStatus), 1u);
  manager->publishStatus(status(false));
  timers.runUntilIdle();
  EXPECT_EQ(link.count(MessageKind::macStatus), 2u);

  // Set after the first phone connected and without publishing anything, so the later phone can
  // get it only through its own admission.
  pushes->reachability = protocol::ReachabilityUpdatePayload{};
  FakePhone later;
  auto laterLink = connect(later);
  // One status, not two: a new phone is sent the last value and not the history of published ones.
  EXPECT_EQ(laterLink.count(MessageKind::macStatus), 1u);
  EXPECT_EQ(laterLink.count(MessageKind::reachabilityUpdate), 1u);
  EXPECT_EQ(laterLink.count(MessageKind::runningApplications), 1u);
}

TEST_F(SessionManagerTest, RelayedAndRefusedPhonesGetOnlyWhatTheyMay) {
  FakePhone direct, relayed, refused;
  auto directLink = connect(direct);
  auto relayedLink = connect(relayed, protocol::ChannelPurpose::control, protocol::LinkClass::relay);
  auto refusedLink = connect(refused);
  // Refused after admission, so the phone is still connected and would get the pushes unless the
  // manager asked again before sending.
  access->refused.insert(refused.id);
  const auto before = [&](PhoneLink& l, MessageKind k) { return l.count(k); };
  // Admission already sends a direct phone the application list, so the later push is measured
  // against this baseline. A relayed phone gets none at admission.
  const auto directApps = before(directLink, MessageKind::runningApplications);
  const auto relayedApps = before(relayedLink, MessageKind::runningApplications);

  manager->publishStatus(status(true));
  manager->publishRunningApplications();
  manager->broadcastClipboard("copied", true);
  // The false flag keeps this text back from everyone, so the direct phone ends with one clipboard
  // update out of two calls.
  manager->broadcastClipboard("not synced", false);
  // Asking for the list must not get round the limit on relayed links: the request goes unanswered
  // just as the broadcast was withheld.
  relayedLink.sendSealed(ProtocolMessage::runningApplicationsRequest());
  timers.runUntilIdle();

  EXPECT_EQ(directLink.count(MessageKind::macStatus), 1u);
  EXPECT_EQ(directLink.count(MessageKind::runningApplications), directApps + 1);
  EXPECT_EQ(directLink.count(MessageKind::clipboardUpdate), 1u);

  EXPECT_EQ(relayedApps, 0u);
  EXPECT_EQ(relayedLink.count(MessageKind::macStatus), 1u);
  EXPECT_EQ(relayedLink.count(MessageKind::runningApplications), 0u);
  EXPECT_EQ(relayedLink.count(MessageKind::clipboardUpdate), 0u);

  const auto refusedBefore = refusedLink.received().size();
  EXPECT_EQ(refusedLink.count(MessageKind::macStatus), 0u);
  EXPECT_EQ(refusedLink.count(MessageKind::clipboardUpdate), 0u);
  EXPECT_EQ(refusedLink.received().size(), refusedBefore);
}

TEST_F(SessionManagerTest, AFailedSendDoesNotKeepOthersFromAPush) {
  FakePhone failing, healthy;
  auto failingLink = connect(failing);
  auto healthyLink = connect(healthy);
  // Sending breaks after admission, so the failing phone is still among those the status goes to,
  // and the push has to get past its error to reach the healthy one.
  failingLink.link->failSends(protocol::SendError{protocol::NotConnected{}});
  const auto before = healthyLink.count(MessageKind::macStatus);
  manager->publishStatus(status(true));
  timers.runUntilIdle();
  EXPECT_EQ(healthyLink.count(MessageKind::macStatus), before + 1);
}

TEST_F(SessionManagerTest, NewerVideoLinkSupersedesOlderOnesOfThatPhoneOnly) {
  FakePhone phone, other;
  auto control = connect(phone);
  auto otherVideo = connect(other, protocol::ChannelPurpose::video);
  auto first = connect(phone, protocol::ChannelPurpose::video);
  EXPECT_EQ(manager->peerVideo().at(phone.id), session::VideoPresence::streaming);
  // The second between the two links gives them different times of acceptance, so it is clear
  // which is the newer.
  timers.advance(1s);
  auto second = connect(phone, protocol::ChannelPurpose::video);
  EXPECT_TRUE(first.link->isClosed());
  EXPECT_FALSE(second.link->isClosed());
  EXPECT_FALSE(otherVideo.link->isClosed());
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice,
                           "Closing 127.0.0.1:50000 (video): superseded by a newer authenticated video link"));
  // What remains is the other phone's link and the newer one of this phone.
  EXPECT_EQ(manager->videoLinks().linkCount(), 2u);

  otherVideo.link->report(protocol::TransportEvent::failed("gone"));
  timers.runUntilIdle();
  EXPECT_FALSE(manager->peerVideo().contains(other.id));
  EXPECT_EQ(input->videoEnds, 2);  // the superseded link and this one
}

// When a session drops, its video links are judged by the time the phone was last heard on the
// control link. In the first case the video link is accepted at 4 s and the ping comes at 5 s, so
// the link ends. In the second the ping comes at 1 s and the video link at 5 s, so it stays.
TEST_F(SessionManagerTest, SessionEndClosesVideoLinksAcceptedBeforeThePhoneWasLastHeard) {
  struct Case {
    const char* name;
    bool pingAfterVideo;
    bool videoClosed;
  };
  for (const auto& c : {Case{"heard after the video link", true, true},
                        Case{"video link after the phone was last heard", false, false}}) {
    SCOPED_TRACE(c.name);
    // The first case writes the message whose absence the second one checks, so the log must be
    // emptied in between.
    log.clear();
    FakePhone phone;
    auto control = connect(phone);
    if (!c.pingAfterVideo) {
      timers.advance(1s);
      control.sendSealed(ProtocolMessage::ping(1));
    }
    timers.advance(4s);
    auto video = connect(phone, protocol::ChannelPurpose::video);
    timers.advance(1s);
    if (c.pingAfterVideo) control.sendSealed(ProtocolMessage::ping(2));
    timers.advance(1s);
    control.link->report(protocol::TransportEvent::failed("drop"));
    timers.runUntilIdle();
    EXPECT_EQ(video.link->isClosed(), c.videoClosed);
    EXPECT_EQ(log.contains("Session", platform::LogLevel::info, "Ending 1 video link(s) with the session"),
              c.videoClosed);
    // In the second case the video link is still open here and has to be ended by hand, or
    // peerVideo would not be empty after the loop.
    video.link->report(protocol::TransportEvent::cancelled());
    timers.runUntilIdle();
  }
  EXPECT_TRUE(manager->peerVideo().empty());
}

TEST_F(SessionManagerTest, ForgettingWithNoticeTellsThePhoneAndEndsEveryLink) {
  FakePhone phone;
  auto control = connect(phone);
  auto video = connect(phone, protocol::ChannelPurpose::video);
  control.link->report(protocol::TransportEvent::ready());
  std::vector<protocol::Uuid> forgottenCalls;
  manager->onDeviceForgotten = [&](const protocol::Uuid& id) { forgottenCalls.push_back(id); };

  ASSERT_TRUE(manager->forgetDevice(phone.id, true));
  // Checked before any timer runs: the phone leaves the list within forgetDevice itself, while the
  // notice and the closing of links follow later.
  EXPECT_FALSE(isConnected(phone));
  timers.advance(2s);
  EXPECT_EQ(control.count(MessageKind::pairingForgotten), 1u);
  EXPECT_TRUE(control.link->isClosed());
  EXPECT_TRUE(video.link->isClosed());
  EXPECT_FALSE(trust->record(phone.id));
  EXPECT_EQ(access->forgotten, std::vector{phone.id});
  EXPECT_EQ(forgottenCalls, std::vector{phone.id});
  // The two connections are the control link and the video link; both count as live.
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info,
                           "Ending 2 live connection(s) of a forgotten device"));
  // The links end because of the manager's own decision, so no reconnecting window may open for a
  // phone that is no longer trusted.
  EXPECT_FALSE(manager->reconnectingPeers().contains(phone.id));
  EXPECT_EQ(access->liveLinkCount(), 0u);
  EXPECT_EQ(manager->servedLinkCount(), 0u);
}

// A notice is asked for, but there is no link to carry it. Forgetting still succeeds and deletes
// the record, and no line about ending connections is logged.
TEST_F(SessionManagerTest, ForgettingAPhoneWithoutLinksSendsAndLogsNothing) {
  FakePhone phone;
  trust->trust(phone.id, phone.publicKey);
  ASSERT_TRUE(manager->forgetDevice(phone.id, true));
  EXPECT_FALSE(log.contains("Session", platform::LogLevel::info, "Ending "));
  EXPECT_FALSE(trust->record(phone.id));
}

// Deleting the trust record comes first, and the rest depends on it. When that fails the call
// returns false, no link is closed and remote access isn't told, so the phone is never half
// forgotten.
TEST_F(SessionManagerTest, FailedRemovalLeavesThePhoneConnected) {
  FakePhone phone;
  auto control = connect(phone);
  trust->failRemoval = true;
  EXPECT_FALSE(manager->forgetDevice(phone.id, true));
  // Longer than the two seconds a forgotten phone's link may stay open, so a close that was merely
  // delayed would show up here.
  timers.advance(3s);
  EXPECT_TRUE(isConnected(phone));
  EXPECT_FALSE(control.link->isClosed());
  EXPECT_TRUE(access->forgotten.empty());

  // A phone that unpaired itself but cannot be forgotten stays, logged.
  control.sendSealed(ProtocolMessage::pairingForgotten());
  timers.runUntilIdle();
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::error, "Couldn't forget an iPhone that unpaired itself"));
  EXPECT_TRUE(isConnected(phone));
}

TEST_F(SessionManagerTest, ReviewWindowDropsAreForgottenOneByOne) {
  FakePhone a, b, c;
  for (const auto* p : {&a, &b, &c}) trust->trust(p->id, p->publicKey);
  // The middle one of three fails, so c shows that the loop goes on after a failure. The single
  // Pairing message matches the single failure.
  trust->failRemovalOf.insert(b.id);
  manager->reviewPhonesRemoved({a.id, b.id, c.id});
  EXPECT_FALSE(trust->record(a.id));
  EXPECT_TRUE(trust->record(b.id));
  EXPECT_FALSE(trust->record(c.id));
  EXPECT_EQ(log.messages("Pairing").size(), 1u);
}

TEST_F(SessionManagerTest, TurningAnywhereOffEndsOnlyRelayedLinks) {
  FakePhone local, relayed;
  auto localLink = connect(local);
  auto relayedLink = connect(relayed, protocol::ChannelPurpose::control, protocol::LinkClass::relay);
  // endRelaySessions is a coroutine, so it needs an executor to run on and does its work when the
  // timers are next run.
  platform::spawnTask(io.get_executor(), manager->endRelaySessions());
  timers.runUntilIdle();
  EXPECT_TRUE(relayedLink.link->isClosed());
  EXPECT_FALSE(localLink.link->isClosed());
  EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info, "turned off: ending 1 relay session(s)"));
}

TEST_F(SessionManagerTest, RelayedLinkThatDoesNotAuthenticateIsClosedAfterTenSeconds) {
  auto link = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::relay);
  links.push_back(link);
  // The fixture's authentication step has its answer ready at once, so this test needs a manager
  // of its own with a step that waits. It swallows events until the stream ends and only then
  // gives an outcome.
  session::HostSessionManager::Authenticate never = [](pairing::HostAuthenticator, std::shared_ptr<protocol::FrameLink>,
                                                       protocol::TransportEventStream events)
      -> boost::asio::awaitable<pairing::HostAuthenticator::Outcome> {
    // The stream is passed as a parameter instead of being captured, because a coroutine's
    // parameters live in its frame while a lambda's captures go away with the lambda.
    return [](protocol::TransportEventStream e) -> boost::asio::awaitable<pairing::HostAuthenticator::Outcome> {
      for (;;) {
        auto item = co_await e.pop();
        if (!item) co_return pairing::HostAuthenticator::Rejected{"link ended"};
      }
    }(events);
  };
  session::HostSessionManager::Dependencies deps{io.get_executor(), timers, trust, nullptr, nullptr, nullptr,
                                                 nullptr, access, {}, never};
  auto relayManager = session::HostSessionManager::make(std::move(deps));
  relayManager->handleConnection(nullptr, link, link);
  // Still open at 9 s and closed at 10 s, which fixes the limit. Closing also ends the event
  // stream, so the waiting step returns and the link stops being counted as served.
  timers.advance(9s);
  EXPECT_FALSE(link->isClosed());
  timers.advance(1s);
  EXPECT_TRUE(link->isClosed());
  EXPECT_EQ(relayManager->servedLinkCount(), 0u);
}

// A phone that never takes what the Mac sends: every send stays pending.
class StalledLink final : public protocol::FrameLink {
 public:
  // Events and closing go through the wrapped link, so a test can drive this one and see it closed
  // by way of the inner link.
  explicit StalledLink(std::shared_ptr<support::FakeFrameLink> inner) : inner_(std::move(inner)) {}
  protocol::TransportEventStream events() const override { return inner_->events(); }
  protocol::LinkClass linkClass() const override { return protocol::LinkClass::lan; }
  std::string peerDescription() const override { return "stalled"; }
  // Each receipt stays incomplete until close, so a sender that awaits it is held up for as long
  // as the link is open.
  std::shared_ptr<protocol::SendReceipt> send(const ProtocolMessage&) override {
    pending_.push_back(std::make_shared<protocol::SendReceipt>());
    return pending_.back();
  }
  boost::asio::awaitable<void> close() override {
    // Completing the receipts with an error wakes the senders that wait on them. Without this they
    // would stay suspended after the close and the connection could never finish.
    for (auto& receipt : pending_) receipt->complete(protocol::SendError{protocol::NotConnected{}});
    return inner_->close();
  }

 private:
  std::shared_ptr<support::FakeFrameLink> inner_;
  std::vector<std::shared_ptr<protocol::SendReceipt>> pending_;
};

TEST_F(SessionManagerTest, ForgottenPhoneThatNeverTakesTheNoticeIsClosedAfterTwoSeconds) {
  FakePhone phone;
  trust->trust(phone.id, phone.publicKey);
  auto inner = std::make_shared<support::FakeFrameLink>();
  // The outcome is stored under this wrapper's address, since that is the link the manager is
  // given. The inner link goes into the fixture's list, where the destructor can end it.
  auto stalled = std::make_shared<StalledLink>(inner);
  protocol::HelloPayload hello;
  hello.deviceID = phone.id;
  // The test opens nothing the manager sends, so it keeps no matching keys for the phone's side.
  security::SecureSession keys{security::crypto::SymmetricKey(randomKey()), security::crypto::SymmetricKey(randomKey())};
  outcomes->insert_or_assign(stalled.get(), pairing::HostAuthenticator::Outcome(pairing::HostAuthenticator::Authenticated{
                                                hello, keys, phone.publicKey}));
  links.push_back(inner);
  manager->handleConnection(nullptr, stalled, nullptr);
  timers.runUntilIdle();
  ASSERT_TRUE(isConnected(phone));

  ASSERT_TRUE(manager->forgetDevice(phone.id, true));
  // The notice can't be delivered, so the limit alone decides: open at 1.999 s, closed at 2 s.
  // Without a limit, a phone that stops reading could hold on to its link after being forgotten.
  timers.advance(1999ms);
  EXPECT_FALSE(inner->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(inner->isClosed());
  timers.runUntilIdle();
  EXPECT_EQ(manager->servedLinkCount(), 0u);
}

}  // namespace
}  // namespace session_test
