// Phones' Anywhere link requests, commits and preference, and switching
// Anywhere off.
#include "account/account_model.hpp"
#include "session_manager_fixture.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using Reason = protocol::AnywhereLinkRefusedPayload::Reason;
using Preference = anywhere::AnywherePreferenceRead;

// Shared by the requests and by the tag derived from it, so a default request belongs to the
// account under test.
const protocol::Uuid owner = protocol::Uuid::random();

// The owner may be replaced by a caller. By default it is the one whose tag the cases call the
// owner's.
ProtocolMessage linkRequest(const protocol::Uuid& ownerID = owner) {
  return ProtocolMessage::anywhereLinkRequest({protocol::Bytes(32, 1), ownerID, protocol::Bytes(32, 2)});
}
ProtocolMessage linkCommitted() {
  return ProtocolMessage::anywhereLinkCommitted({protocol::Uuid::random(), "wss://relay.example.test/mac"});
}

// What the phone got back for its request: the response, a refusal's
// reason, or nothing.
struct Answer {
  bool responded = false;
  // Holds the reason of a refusal. Empty together with responded being false means that the phone
  // heard nothing at all.
  std::optional<Reason> refused;
};

// Goes through everything the link has received, not just the latest message. An earlier response
// therefore still counts when the same link asks again, and of several refusals the last one
// remains.
Answer answerOn(PhoneLink& link) {
  Answer answer;
  for (const auto& m : link.received()) {
    if (m.kind == MessageKind::anywhereLinkResponse) answer.responded = true;
    if (const auto* refusal = m.payloadAs<protocol::AnywhereLinkRefusedPayload>()) answer.refused = refusal->reason;
  }
  return answer;
}

class AnywhereRequestTest : public SessionManagerTest {
 protected:
  // Runs the executor until nothing is left to do before it reads the answer, so an empty answer
  // means that none was given, or that the request waits on something the test holds back.
  Answer ask(PhoneLink& link, const ProtocolMessage& request = linkRequest()) {
    link.sendSealed(request);
    timers.runUntilIdle();
    return answerOn(link);
  }
};

TEST_F(AnywhereRequestTest, DecidesByLinkClassControlPlaneAccountAndPreference) {
  // The tag is derived from the owner ID that the default request names, which is how a request is
  // matched to the signed-in account.
  const auto ownTag = account::accountTag(owner);
  struct Case {
    const char* name;
    protocol::LinkClass link = protocol::LinkClass::lan;
    bool reviewPhone = false;
    bool controlPlane = true;
    // No value and an empty value differ. With no tag there is nothing to compare and the request
    // may be answered; an empty tag stands for nobody signed in and the request is declined.
    std::optional<protocol::Bytes> tag;
    Preference preference = Preference::unset;
    std::optional<Reason> refused;  // none: answered
    const char* logged = nullptr;
  };
  // The rows also fix the order of the checks. A remote link without a control plane is refused as
  // notOnLAN, so the link is judged before the control plane. A review phone is excused from the
  // local network over the relay, but not over a remote link.
  const Case cases[] = {
      {"local, preference unset, no tag: answered", {}, false, true, std::nullopt, Preference::unset, {}},
      {"local, preference on, owner's tag: answered", {}, false, true, ownTag, Preference::on, {}},
      {"remote link", protocol::LinkClass::remote, false, true, ownTag, Preference::on, Reason::notOnLAN, "notOnLAN"},
      {"relayed phone", protocol::LinkClass::relay, false, true, ownTag, Preference::on, Reason::notOnLAN, "notOnLAN"},
      {"relayed review phone", protocol::LinkClass::relay, true, true, ownTag, Preference::on, {}},
      {"remote review phone", protocol::LinkClass::remote, true, true, ownTag, Preference::on, Reason::notOnLAN,
       "notOnLAN"},
      {"no control plane", {}, false, false, ownTag, Preference::on, Reason::unavailable, "unavailable"},
      {"no control plane before a wrong link", protocol::LinkClass::remote, false, false, ownTag, Preference::on,
       Reason::notOnLAN, "notOnLAN"},
      {"nobody signed in", {}, false, true, protocol::Bytes{}, Preference::on, Reason::declined, "declined"},
      {"another account", {}, false, true, protocol::Bytes(16, 3), Preference::on, Reason::declined, "declined"},
      {"another account while off", {}, false, true, protocol::Bytes(16, 3), Preference::off, Reason::declined,
       "declined"},
      {"turned off", {}, false, true, ownTag, Preference::off, Reason::declined, "declined"},
      {"unreadable preference", {}, false, true, std::nullopt, Preference::unreadable, Reason::declined, "declined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same log line, so one left from an earlier case would hide a
    // missing one.
    log.clear();
    anywhere->controlPlane = c.controlPlane;
    anywhere->tag = c.tag;
    anywhere->preferenceRead = c.preference;
    FakePhone phone;
    // The phone must be known as a review phone before its link connects and its request is
    // judged.
    if (c.reviewPhone) review->reviewPhones.insert(phone.id);
    // Anywhere only reads off for the relayed link's own admission when it is off.
    auto link = connect(phone, protocol::ChannelPurpose::control, c.link);
    const auto answer = ask(link);
    EXPECT_EQ(answer.refused, c.refused);
    // Exactly one of the two must happen: a response where no refusal is expected, and no response
    // next to a refusal.
    EXPECT_EQ(answer.responded, !c.refused);
    if (c.logged) {
      EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::notice,
                               std::string("link request refused: ") + c.logged));
    } else {
      EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info, "link request signed for a paired iPhone"));
      EXPECT_EQ(anywhere->answered.back(), std::pair(phone.id, phone.name));
    }
    // Ends the case's link, which also drops its connection from the signed set. The count of 0
    // after the loop depends on this.
    link.link->report(protocol::TransportEvent::cancelled());
    timers.runUntilIdle();
  }
  EXPECT_EQ(manager->anywhereSignedCount(), 0u);  // every link ended
}

// A request from a control link that has been replaced is passed over in silence: no response, no
// refusal and nothing signed. Only the current link is answered.
TEST_F(AnywhereRequestTest, AReplacedControlLinkGetsNoAnswer) {
  FakePhone phone;
  auto first = connect(phone);
  auto second = connect(phone);
  EXPECT_FALSE(ask(first).responded);
  EXPECT_FALSE(ask(first).refused);
  EXPECT_TRUE(anywhere->answered.empty());
  EXPECT_TRUE(ask(second).responded);
}

TEST_F(AnywhereRequestTest, WhileTheRegistrationIsCheckedTheAnswerWaitsAndIsDecidedAgain) {
  // Together these two make a request start a check of the registration and then hold it, until
  // the test pushes a verdict. This opens the gap in which each case changes something.
  anywhere->serves = false;
  anywhere->holdLifecycle = true;
  struct Case {
    const char* name;
    bool lifecycleAllows;
    // Runs after the request is waiting and before the verdict arrives. Empty where nothing
    // changes in between.
    std::function<void(const FakePhone&)> meanwhile;
    bool responded;
  };
  const Case cases[] = {
      {"check passes", true, nullptr, true},
      {"the account no longer holds the registration", false, nullptr, false},
      {"turned off meanwhile", true, [this](const FakePhone&) {
         anywhere->preferenceRead = Preference::off;
       },
       false},
      {"signed out meanwhile", true, [this](const FakePhone&) {
         anywhere->tag = protocol::Bytes{};
       },
       false},
      {"access ended meanwhile", true, [this](const FakePhone& p) {
         access->refused.insert(p.id);
       },
       false},
      {"a newer control link meanwhile", true, [this](const FakePhone& p) {
         // The request was taken while its link was current, so it is refused on that old link. A
         // request sent after the replacement would get no answer at all.
         connect(p);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The cases share one fake, so the preference and the tag are put back. The refused IDs need
    // no reset, because each case uses a new phone.
    anywhere->preferenceRead = Preference::on;
    anywhere->tag.reset();
    FakePhone phone;
    auto link = connect(phone);
    // The counter runs on over the cases, so each case looks for a step of one.
    const int checks = anywhere->lifecycleChecks;
    const auto waiting = ask(link);
    EXPECT_EQ(anywhere->lifecycleChecks, checks + 1);
    // Nothing may be sent before the verdict, neither a response nor an early refusal.
    EXPECT_FALSE(waiting.responded || waiting.refused);
    // Calling an empty std::function throws, so the cases without a change are skipped here.
    if (c.meanwhile) c.meanwhile(phone);
    // Releases the held check. The conditions are then looked at anew, so a passing verdict alone
    // doesn't bring a response.
    anywhere->lifecycleAnswers.push(c.lifecycleAllows);
    timers.runUntilIdle();
    const auto answer = answerOn(link);
    EXPECT_EQ(answer.responded, c.responded);
    if (!c.responded) {
      // The late refusal has one reason for all the cases. Anywhere turned off, for example, gives
      // declined when judged at once but unavailable here.
      EXPECT_EQ(answer.refused, Reason::unavailable);
      // The late refusal is sent without a line of its own.
      EXPECT_TRUE(log.messages("Anywhere").empty());
    }
  }
}

TEST_F(AnywhereRequestTest, ASigningFailureIsLoggedAndRefused) {
  anywhere->signingFailure = "the identity key is unreadable";
  FakePhone phone;
  auto link = connect(phone);
  EXPECT_EQ(ask(link).refused, Reason::unavailable);
  EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::error,
                           "link response failed: the identity key is unreadable"));
  // The connection joins the signed set only when signing succeeds. The commit sent next therefore
  // finds nothing to confirm and isn't counted.
  EXPECT_EQ(manager->anywhereSignedCount(), 0u);
  link.sendSealed(linkCommitted());
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->commits, 0);
}

TEST_F(AnywhereRequestTest, ACommitCountsOnceAfterASignedResponseOnTheLocalNetwork) {
  FakePhone phone, reviewer;
  auto link = connect(phone);
  EXPECT_TRUE(ask(link).responded);
  // The set holds connections, not requests, so a second signature on the same link leaves the
  // count at 1.
  EXPECT_TRUE(ask(link).responded);  // signed again: held once
  EXPECT_EQ(manager->anywhereSignedCount(), 1u);
  link.sendSealed(linkCommitted());
  // The first commit takes the connection out of the set, so this one is ignored: one commit
  // counted, none signed.
  link.sendSealed(linkCommitted());
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->commits, 1);
  EXPECT_EQ(manager->anywhereSignedCount(), 0u);

  // A review phone over the relay is answered, but its commit is not taken.
  review->reviewPhones.insert(reviewer.id);
  auto relayed = connect(reviewer, protocol::ChannelPurpose::control, protocol::LinkClass::relay);
  // Being answered and being allowed to commit are separate: the relay exception for review phones
  // covers only the first, so the total stays at 1.
  EXPECT_TRUE(ask(relayed).responded);
  relayed.sendSealed(linkCommitted());
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->commits, 1);

  // A signed connection leaves the set when its link ends.
  EXPECT_TRUE(ask(link).responded);
  EXPECT_EQ(manager->anywhereSignedCount(), 1u);
  link.link->report(protocol::TransportEvent::cancelled());
  timers.runUntilIdle();
  EXPECT_EQ(manager->anywhereSignedCount(), 0u);
}

TEST_F(AnywhereRequestTest, OffFromARelayedPhoneIsSavedAndClosesThatLink) {
  // Turning Anywhere off must end the relay session whether or not the preference could be saved.
  // A failed save only adds an error to show.
  for (const bool saves : {true, false}) {
    SCOPED_TRACE(saves ? "saved" : "not saved");
    log.clear();
    anywhere->calls.clear();
    anywhere->lastError.reset();
    anywhere->preferenceRead = Preference::on;
    anywhere->savesPreference = saves;
    FakePhone relayed, local;
    auto relayedLink = connect(relayed, protocol::ChannelPurpose::control, protocol::LinkClass::relay);
    auto localLink = connect(local);
    relayedLink.sendSealed(ProtocolMessage::anywherePreference({false}));
    timers.runUntilIdle();
    EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info, "anywhere turned off from a paired iPhone"));
    // The order matters here: the preference is saved first, then the linking state is cleared,
    // and this happens even if the save fails.
    EXPECT_EQ(anywhere->calls, (std::vector<std::string>{"saveOff", "clearLinking"}));
    EXPECT_EQ(anywhere->preferenceRead, Preference::off);
    EXPECT_EQ(anywhere->lastError,
              saves ? std::nullopt : std::optional<std::string>("Turning off Anywhere Access didn't save."));
    EXPECT_TRUE(relayedLink.link->isClosed());
    EXPECT_FALSE(localLink.link->isClosed());
    // Two links are open but the line counts 1, since only relayed sessions end when Anywhere is
    // turned off.
    EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info, "turned off: ending 1 relay session(s)"));
    // Closes the local link, so the second pass starts without a phone left over from the first.
    localLink.link->report(protocol::TransportEvent::cancelled());
    timers.runUntilIdle();
  }
}

// A remote link can't have a link request signed, but it may turn Anywhere on. The call is made
// even though the preference already reads on.
TEST_F(AnywhereRequestTest, OnFromAnyLinkTurnsItOn) {
  anywhere->preferenceRead = Preference::on;
  FakePhone phone;
  auto link = connect(phone, protocol::ChannelPurpose::control, protocol::LinkClass::remote);
  link.sendSealed(ProtocolMessage::anywherePreference({true}));
  timers.runUntilIdle();
  EXPECT_EQ(anywhere->turnedOn, 1);
  EXPECT_TRUE(log.contains("Anywhere", platform::LogLevel::info, "anywhere turned on from a paired iPhone"));
}

}  // namespace
}  // namespace session_test
