// Relayed links and Anywhere, account changes and the enforcer's hooks.
#include "security/crypto.hpp"
#include "session_manager_fixture.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using Kind = pairing::RemoteAccessAuthority::Account::Kind;
using protocol::MessageKind;
using protocol::ProtocolMessage;

// A relayed link that says which channel it was opened for.
class DeclaredRelayLink final : public protocol::FrameLink, public session::RelayedLink {
 public:
  // The wrapper keeps the fake link inside it and passes events, sends and closing on to it, so a
  // test that holds the inner link can see what the manager did through the wrapper.
  DeclaredRelayLink(std::shared_ptr<support::FakeFrameLink> inner, std::string declared)
      : inner_(std::move(inner)), declared_(std::move(declared)) {}
  protocol::TransportEventStream events() const override { return inner_->events(); }
  // Answered here and not asked of the inner link, so the wrapper counts as relayed whatever class
  // the inner fake was built with.
  protocol::LinkClass linkClass() const override { return protocol::LinkClass::relay; }
  std::string peerDescription() const override { return "relay"; }
  std::shared_ptr<protocol::SendReceipt> send(const ProtocolMessage& m) override { return inner_->send(m); }
  boost::asio::awaitable<void> close() override { return inner_->close(); }
  std::string declaredChannel() const override { return declared_; }
  // Only records the call. No limit exists in this fake, so the flag is the sole trace that the
  // manager accepted the link.
  void liftPreAuthLimit() override { lifted = true; }
  bool lifted = false;

 private:
  std::shared_ptr<support::FakeFrameLink> inner_;
  std::string declared_;
};

// A control link that arrives over the relay while Anywhere is off is neither connected nor closed
// at once. It is held for 15 s, during which the phone may turn Anywhere on, and that message
// promotes the same link to a full session.
TEST_F(SessionManagerTest, RelayedControlLinkWhileAnywhereIsOffWaitsForThePhoneToTurnItOn) {
  // Must be set before the link connects, because the held state is chosen when the link is
  // admitted.
  anywhere->preferenceRead = anywhere::AnywherePreferenceRead::off;
  FakePhone phone;
  auto link = connect(phone, protocol::ChannelPurpose::control, protocol::LinkClass::relay);
  EXPECT_FALSE(isConnected(phone));
  EXPECT_TRUE(link.received().empty());  // no status known yet
  link.sendSealed(ProtocolMessage::ping(4));
  link.sendSealed(ProtocolMessage::anywherePreference({false}));  // ignored
  // Stays 5 s short of the 15 s close, so the link must still be open, with the ping answered and
  // the preference of false having had no effect.
  timers.advance(10s);
  EXPECT_EQ(link.count(MessageKind::pong), 1u);
  EXPECT_FALSE(link.link->isClosed());
  // The same kind of message that was ignored with false now ends the wait. The phone becomes
  // connected on the link it already has, without a new handshake.
  link.sendSealed(ProtocolMessage::anywherePreference({true}));
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->turnedOn, 1);
  EXPECT_TRUE(isConnected(phone));
  EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info,
                           "anywhere turned on from a paired iPhone (Enable); the session carries on"));
  // With the 10 s spent before the phone turned Anywhere on, the link is now 20 s old, well past
  // the 15 s at which a held link would close.
  timers.advance(10s);  // the 15 s close was cancelled
  EXPECT_FALSE(link.link->isClosed());
  link.sendSealed(ProtocolMessage::ping(5));  // the record counter carried over
  timers.runUntilIdle();
  EXPECT_EQ(link.count(MessageKind::pong), 2u);
}

// The counterpart of the test above: the phone never turns Anywhere on, so a held control link
// runs out its time, while video and file links get no waiting time at all.
TEST_F(SessionManagerTest, RelayedLinksWhileAnywhereStaysOffAreClosed) {
  anywhere->preferenceRead = anywhere::AnywherePreferenceRead::off;
  FakePhone phone;
  // Published before the phone connects, which is why this held link receives one status, although
  // the phone doesn't count as connected.
  manager->publishStatus({});
  auto control = connect(phone, protocol::ChannelPurpose::control, protocol::LinkClass::relay);
  EXPECT_EQ(control.count(MessageKind::macStatus), 1u);
  // 14 s and then 1 s more pin the close to the fifteenth second: open at 14, closed at 15.
  timers.advance(14s);
  EXPECT_FALSE(control.link->isClosed());
  timers.advance(1s);
  EXPECT_TRUE(control.link->isClosed());
  EXPECT_FALSE(isConnected(phone));

  // Only a control link can carry the message that turns Anywhere on, so these two have nothing to
  // wait for and are closed without the clock moving.
  auto video = connect(phone, protocol::ChannelPurpose::video, protocol::LinkClass::relay);
  auto file = connect(phone, protocol::ChannelPurpose::file, protocol::LinkClass::relay);
  EXPECT_TRUE(video.link->isClosed());
  EXPECT_TRUE(file.link->isClosed());
  EXPECT_EQ(access->liveLinkCount(), 0u);
  // One slot for each relayed link refused here: control after its wait, then video and file. A
  // slot left unreleased would show as a lower count.
  EXPECT_EQ(anywhere->releasedSlots, 3);
}

TEST_F(SessionManagerTest, RelayedLinkMustCarryTheChannelItDeclared) {
  struct Case {
    const char* declared;
    bool admitted;
  };
  // The hello below sets only the device ID, so its purpose stays at the payload's default in both
  // cases. "control" matches that purpose and is admitted, "video" doesn't and is refused.
  for (const auto& c : {Case{"control", true}, Case{"video", false}}) {
    SCOPED_TRACE(c.declared);
    FakePhone phone;
    // This test builds its link by hand instead of through connect, so it has to supply the trust
    // and the authentication outcome itself.
    trust->trust(phone.id, phone.publicKey);
    auto inner = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::relay);
    auto relay = std::make_shared<DeclaredRelayLink>(inner, c.declared);
    protocol::HelloPayload hello;
    hello.deviceID = phone.id;
    // The outcome is filed under the wrapper's address, since the wrapper is what the manager is
    // given. Filed under the inner link, it would not be found.
    outcomes->insert_or_assign(relay.get(), pairing::HostAuthenticator::Outcome(pairing::HostAuthenticator::Authenticated{
                                                hello, security::SecureSession{}, phone.publicKey}));
    links.push_back(inner);
    // The same object goes in twice, once as the frame link and once as the relayed link whose
    // declared channel is compared with the hello.
    manager->handleConnection(nullptr, relay, relay);
    timers.runUntilIdle();
    EXPECT_EQ(isConnected(phone), c.admitted);
    // The limit is lifted only after the declaration has matched. A refused link is closed with
    // the limit still in place.
    EXPECT_EQ(relay->lifted, c.admitted);
    EXPECT_EQ(inner->isClosed(), !c.admitted);
  }
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice,
                           "Rejected relay: This channel isn't carried over the relay, or doesn't match its admission."));
}

// The two 32-byte fields are filled with different values, so mixing them up would show. The owner
// ID is random, so it matches no particular account.
ProtocolMessage linkRequest() {
  return ProtocolMessage::anywhereLinkRequest({protocol::Bytes(32, 1), protocol::Uuid::random(), protocol::Bytes(32, 2)});
}
ProtocolMessage linkCommitted() {
  return ProtocolMessage::anywhereLinkCommitted({protocol::Uuid::random(), "wss://relay.example.test/mac"});
}

// A commit is taken only from a connection that has had a request signed, and it uses that
// signature up. Hence three commits on the local link count as one.
TEST_F(SessionManagerTest, LinkCommitCountsOnlyAfterASignedRequestOnTheLocalNetwork) {
  FakePhone phone, remote;
  auto link = connect(phone);
  link.sendSealed(linkCommitted());  // nothing signed yet
  link.sendSealed(linkRequest());
  // Lets the request be handled to the end before the commits follow. The commit sent ahead of it
  // has also been handled by now, and must have left no trace.
  timers.runUntilIdle();
  link.sendSealed(linkCommitted());
  link.sendSealed(linkCommitted());  // a second one changes nothing
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->commits, 1);

  // Over a remote link the request isn't signed, so the commit after it has nothing to refer to
  // and the total stays at 1.
  auto remoteLink = connect(remote, protocol::ChannelPurpose::control, protocol::LinkClass::remote);
  remoteLink.sendSealed(linkRequest());
  timers.runUntilIdle();
  remoteLink.sendSealed(linkCommitted());
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->commits, 1);
}

TEST_F(SessionManagerTest, AnywherePreferenceFromAPhone) {
  FakePhone phone;
  auto link = connect(phone);
  link.sendSealed(ProtocolMessage::anywherePreference({false}));
  // Run before the second message is sent, so that off is seen as a state of its own and not
  // overwritten by on.
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->preferenceRead, anywhere::AnywherePreferenceRead::off);
  link.sendSealed(ProtocolMessage::anywherePreference({true}));
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->preferenceRead, anywhere::AnywherePreferenceRead::on);
  EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info, "anywhere turned off from a paired iPhone"));
}

TEST_F(SessionManagerTest, TurningAnywhereOffResendsAChangedReport) {
  FakePhone local;
  auto link = connect(local);
  // The call returns a coroutine that does nothing until it is run, so it is spawned on the
  // executor and then drained.
  platform::spawnTask(io.get_executor(), manager->endRelaySessions());
  timers.runUntilIdle();
  EXPECT_EQ(link.count(MessageKind::macStatus), 0u);  // no status yet

  manager->publishStatus({});
  // Changed after the status went out, so the manager's last status now holds an older report than
  // the one Anywhere gives. That difference is what triggers the resend.
  anywhere->currentReport = protocol::MacAnywhereReport{protocol::MacAnywhereState::turnedOff, true};
  platform::spawnTask(io.get_executor(), manager->endRelaySessions());
  timers.runUntilIdle();
  platform::spawnTask(io.get_executor(), manager->endRelaySessions());  // unchanged: not again
  timers.runUntilIdle();
  // One status comes from publishing and one from the first call with the changed report. The
  // repeated call finds the same report and adds none.
  EXPECT_EQ(link.count(MessageKind::macStatus), 2u);
  EXPECT_EQ(manager->macStatus()->anywhere, anywhere->currentReport);
  // The only link here is local, so there is no relay session to end and the line announcing it
  // must not appear.
  EXPECT_FALSE(log.contains("Anywhere", platform::LogLevel::info, "turned off: ending"));
}

TEST_F(SessionManagerTest, AccountChanges) {
  FakePhone bound, other, unbound;
  const protocol::Bytes tag(16, 7);
  for (const auto* p : {&bound, &other, &unbound}) trust->trust(p->id, p->publicKey);
  // Three kinds of phone: one bound to the account that later signs in, one bound to a different
  // account, and one with no binding.
  access->bindings[bound.id] = tag;
  access->bindings[other.id] = protocol::Bytes(16, 9);
  std::vector<protocol::Uuid> ended;
  manager->onDeviceAccessEnded = [&](const protocol::Uuid& id) { ended.push_back(id); };

  struct Case {
    const char* name;
    pairing::RemoteAccessAuthority::Account account;
    std::size_t endedCount;
    // No value means the agent's list must not be replaced at all, which differs from 0, a
    // replacement by an empty list. The same holds for eligible below, where no value means it was
    // never set.
    std::optional<std::size_t> agentEntries;
    const char* anywhereCall;
    std::optional<bool> eligible;
    int refreshes;
  };
  // Signed out and restoring both end access for all 3 phones, but restoring leaves the agent's
  // list alone, as the account isn't settled yet. Signed in ends 2 and keeps the one phone with
  // the matching tag. Ungated ends none and lists all 3.
  const Case cases[] = {
      {"signed out", {Kind::signedOut, {}}, 3, 0, "dormant", false, 0},
      {"restoring", {Kind::restoring, {}}, 3, std::nullopt, "dormant", false, 0},
      {"signed in", {Kind::signedIn, tag}, 2, 1, "signedIn", std::nullopt, 1},
      {"ungated", {Kind::ungated, {}}, 0, 3, "resume", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One manager and one set of fakes serve all the cases, so what they recorded is cleared each
    // time. The enforcement count keeps running and is compared with its value before the change.
    ended.clear();
    agent->replaced.reset();
    anywhere->calls.clear();
    review->eligible.reset();
    review->refreshes = 0;
    const int enforcements = access->enforcements;
    manager->accountChanged(c.account, std::nullopt);
    timers.runUntilIdle();
    EXPECT_EQ(access->enforcements, enforcements + 1);
    EXPECT_EQ(access->pairedAtLastChange.size(), 3u);
    EXPECT_EQ(ended.size(), c.endedCount);
    // The count of 2 alone wouldn't tell which phones were ended, so the bound phone is checked by
    // its ID.
    if (c.account.kind == Kind::signedIn) {
      EXPECT_EQ(std::count(ended.begin(), ended.end(), bound.id), 0);
    }
    EXPECT_EQ(agent->replaced.has_value(), c.agentEntries.has_value());
    if (agent->replaced && c.agentEntries) {
      EXPECT_EQ(agent->replaced->size(), *c.agentEntries);
    }
    EXPECT_EQ(anywhere->calls, std::vector<std::string>{c.anywhereCall});
    EXPECT_EQ(review->eligible, c.eligible);
    EXPECT_EQ(review->refreshes, c.refreshes);
    EXPECT_EQ(review->changes.back().second, c.account.kind != Kind::restoring);
  }
}

TEST_F(SessionManagerTest, EnforcerHooks) {
  FakePhone phone, stranger;
  auto link = connect(phone);
  platform::spawnTask(io.get_executor(),
                      manager->tellAccessEnded(phone.id, protocol::RemoteAccessEndedPayload::Reason::macSignedOut));
  // The stranger has no link, so this call must finish without sending anything, and the connected
  // phone gets exactly the one message meant for it.
  platform::spawnTask(io.get_executor(),
                      manager->tellAccessEnded(stranger.id, protocol::RemoteAccessEndedPayload::Reason::macSignedOut));
  timers.runUntilIdle();
  EXPECT_EQ(link.count(MessageKind::remoteAccessEnded), 1u);

  EXPECT_EQ(manager->identityKey(phone.id), phone.publicKey);
  EXPECT_FALSE(manager->identityKey(stranger.id));

  std::vector<std::pair<std::string, bool>> work;
  manager->onWorkAuthorization = [&](const std::string& id, bool allowed) { work.emplace_back(id, allowed); };
  // No key is known for the stranger, so no work ID can be derived and the callback isn't called.
  // Only the second call reaches it.
  manager->authorizeWork(stranger.id, true);
  manager->authorizeWork(phone.id, false);
  ASSERT_EQ(work.size(), 1u);
  // The agent knows a phone by "svl:" and the hex SHA-256 of its public key, not by its UUID. The
  // control route must carry the same string, or a permission would be given to a different name
  // than the one the agent uses.
  EXPECT_EQ(work[0].first, "svl:" + protocol::hexString(security::crypto::sha256(phone.publicKey)));
  EXPECT_FALSE(work[0].second);
  EXPECT_EQ(manager->controlRoutes().routes.at(phone.id).agentDeviceID, work[0].first);

  manager->endInput(phone.id);
  EXPECT_EQ(input->inputEnded, std::vector{phone.id});
}

// Stands in for a route's connection to the agent and counts closes, so a relay closed twice is
// caught as well as one left open.
class CountingRelay final : public session::AgentRelayConnection {
 public:
  void forward(const protocol::Bytes&) override {}
  void close() override { ++closes; }
  int closes = 0;
};

TEST_F(SessionManagerTest, ReplacedRouteClosesItsAgentRelay) {
  FakePhone phone;
  auto first = connect(phone);
  auto relay = std::make_shared<CountingRelay>();
  // The relay is attached under the route's current connection ID, so it belongs to this
  // connection and not to the phone in general.
  manager->attachRelay(phone.id, manager->controlRoutes().routes.at(phone.id).connection, relay);
  auto second = connect(phone);
  EXPECT_EQ(relay->closes, 1);

  auto stale = std::make_shared<CountingRelay>();
  // A relay that was opened for a connection no longer in the route is closed at once, so it can't
  // take over the newer connection's place.
  manager->attachRelay(phone.id, protocol::Uuid::random(), stale);  // not the route's connection
  EXPECT_EQ(stale->closes, 1);

  auto current = std::make_shared<CountingRelay>();
  manager->attachRelay(phone.id, manager->controlRoutes().routes.at(phone.id).connection, current);
  // A link that fails takes its relay with it, even though no new link has replaced it.
  second.link->report(protocol::TransportEvent::failed("drop"));
  timers.runUntilIdle();
  EXPECT_EQ(current->closes, 1);
}

}  // namespace
}  // namespace session_test

namespace session_test {
namespace {

TEST_F(SessionManagerTest, ScreenLockChangesReevaluateUnlessDeferred) {
  FakePhone phone;
  auto link = connect(phone);
  int locks = 0;
  manager->onScreenLocked = [&] { ++locks; };
  // Connecting may already have caused evaluations, so the test counts from here.
  const int before = input->evaluations;
  manager->screenLockChanged(true);
  manager->screenLockChanged(true);  // no change: no second evaluation
  EXPECT_EQ(input->evaluations, before + 1);
  // The lock callback runs on both calls, unlike the evaluation, which needs an actual change.
  EXPECT_EQ(locks, 2);
  EXPECT_TRUE(manager->screenLocked());

  // While deferring, the new lock state is stored at once but input authority isn't evaluated. The
  // caller has to report the change itself once the deferral ends.
  manager->setDeferringAuthority(true);
  manager->screenLockChanged(false);
  EXPECT_FALSE(manager->screenLocked());
  EXPECT_EQ(input->evaluations, before + 1);
  manager->setDeferringAuthority(false);
  manager->authorityChanged();
  // Ending the deferral and reporting the change cost one evaluation between them, and one
  // reconciliation of access.
  EXPECT_EQ(input->evaluations, before + 2);
  EXPECT_EQ(input->lastAllowed, std::set{phone.id});
  EXPECT_EQ(access->reconciliations, 1);

  // The phone is still connected, so an empty allowed set shows that a refusal by the access
  // authority is enough to take input away.
  access->refused.insert(phone.id);
  manager->reevaluateInputAuthority();
  EXPECT_TRUE(input->lastAllowed.empty());
}

TEST_F(SessionManagerTest, ConnectionTaskGivesTicketsBackOnceTheManagerIsGone) {
  auto task = manager->connectionTask();
  auto gate = pairing::PreAuthGate::make(1, std::chrono::seconds(10), timers, io.get_executor());
  auto link = std::make_shared<support::FakeFrameLink>();
  auto ticket = gate->ticket(link);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(gate->pending(), 1);
  // The task was obtained while the manager lived and is run after it is gone. It has to release
  // the ticket itself, and pending falls from 1 to 0 before the executor runs again.
  manager.reset();
  task(ticket, link, nullptr);
  EXPECT_EQ(gate->pending(), 0);
  timers.runUntilIdle();
}

// Takes the manager by value, so the coroutine keeps it alive until the call is done. The result
// is written through a pointer, so the caller's variable must outlive the coroutine.
boost::asio::awaitable<void> openInto(std::shared_ptr<session::HostSessionManager> manager, int days,
                                      std::optional<std::expected<void, session::ReviewPairingError>>* result) {
  auto open = manager->openReviewPairing(days);
  *result = co_await std::move(open);
}

TEST_F(SessionManagerTest, ReviewWindowOpensOnlyForASignedInAccount) {
  std::optional<std::expected<void, session::ReviewPairingError>> result;
  access->currentAccount = {Kind::restoring, {}};
  platform::spawnTask(io.get_executor(), openInto(manager, 7, &result));
  timers.runUntilIdle();
  // The outer optional says whether the coroutine finished, the inner value whether the window
  // opened. Checking both keeps a call that never ended from passing as a refusal.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, session::ReviewPairingError::Kind::notLinked);
  EXPECT_TRUE(review->opened.empty());

  const protocol::Bytes tag(16, 3);
  access->currentAccount = {Kind::signedIn, tag};
  // Emptied so that the check below proves the second call finished, and doesn't read the first
  // call's result.
  result.reset();
  platform::spawnTask(io.get_executor(), openInto(manager, 7, &result));
  timers.runUntilIdle();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  ASSERT_EQ(review->opened.size(), 1u);
  // The window is opened with the days asked for and the tag of the account signed in at that
  // time.
  EXPECT_EQ(review->opened[0], std::pair(7, tag));

  platform::spawnTask(io.get_executor(), manager->closeReviewPairing());
  platform::spawnTask(io.get_executor(), manager->refreshReviewWindow());
  timers.runUntilIdle();
  EXPECT_EQ(review->closes, 1);
  EXPECT_EQ(review->refreshes, 1);
}

}  // namespace
}  // namespace session_test
