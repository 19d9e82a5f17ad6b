/*
 * Drives a remote access authority through its decisions on a phone: the gate by account state and
 * binding, the claim, the wait during a restore, the session check and the signed assertion. Each
 * stage can refuse with its own HandshakeRejection, and an empty optional means that the phone may
 * go on. The later tests cover what the authority keeps: accepted tokens with their expiry, the
 * bindings file, and the flag that settles pairings made before any sign-in. The last test covers
 * the marker of a refused session on its own.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "remote_access_fixture.hpp"

namespace accounttest {
namespace {

using namespace std::chrono_literals;
using account::RemoteAccessIntent;
using protocol::Uuid;

// The key the assertions are issued for; a token made for other key bytes must not pass for this
// phone.
const protocol::Bytes phoneKey(32, 0x11);

TEST_F(RemoteAccessFixture, AccountGateDecidesByStateIntentAndBinding) {
  makeAuthority();
  const auto bound = Uuid::random(), other = Uuid::random(), unbound = Uuid::random();
  bind(bound, tagA);
  bind(other, tagB);
  struct Case {
    account::RemoteAccessAccount account;
    Uuid device;
    RemoteAccessIntent intent;
    bool known;
    std::optional<HandshakeRejection> answer;
  };
  // Signed out and restoring refuse whatever the intent, and ungated lets even a phone bound to
  // tagB through. Once signed in, only a session of a known phone is compared with its binding:
  // tagB and no binding at all both give macAccountChanged, while pairing or an unknown phone
  // passes.
  const Case cases[] = {
      {state(Kind::signedOut), bound, RemoteAccessIntent::session, true, HandshakeRejection::macSignedOut},
      {state(Kind::restoring), bound, RemoteAccessIntent::pairing, false, HandshakeRejection::macSignedOut},
      {state(Kind::ungated), other, RemoteAccessIntent::session, true, std::nullopt},
      {signedIn(tagA), other, RemoteAccessIntent::pairing, true, std::nullopt},
      {signedIn(tagA), unbound, RemoteAccessIntent::session, false, std::nullopt},
      {signedIn(tagA), bound, RemoteAccessIntent::session, true, std::nullopt},
      {signedIn(tagA), other, RemoteAccessIntent::session, true, HandshakeRejection::macAccountChanged},
      {signedIn(tagA), unbound, RemoteAccessIntent::session, true, HandshakeRejection::macAccountChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << account::describe(c.account.kind) << " known " << c.known);
    // The phone list is empty, so the first signed-in state binds no earlier pairing and `unbound`
    // stays unbound for the last row.
    authority->setAccount(c.account, std::nullopt, {});
    EXPECT_EQ(authority->accountGate(c.device, c.intent, c.known), c.answer);
  }
}

TEST_F(RemoteAccessFixture, ClaimVerdictWithAndWithoutKeys) {
  for (bool withKeys : {true, false}) {
    SCOPED_TRACE(withKeys ? "with keys" : "without keys");
    makeAuthority(withKeys, signedIn(tagA));
    const auto claimant = Uuid::random(), plain = Uuid::random();
    bind(claimant, tagA);
    bind(plain, tagA);
    // From now on this phone may not leave its claim out: the missing claim below is a mismatch
    // with and without keys.
    authority->noteClaimant(claimant);
    EXPECT_EQ(authority->checkClaim(plain, claimFor(tagA)), std::nullopt);
    EXPECT_EQ(authority->checkClaim(plain, claimFor(tagB)), HandshakeRejection::accountMismatch);
    EXPECT_EQ(authority->checkClaim(claimant, std::nullopt), HandshakeRejection::accountMismatch);
    // A phone that has not claimed before is refused for a missing claim only when the authority
    // has keys; without them it passes.
    EXPECT_EQ(authority->checkClaim(plain, std::nullopt),
              withKeys ? std::optional(HandshakeRejection::versionUnsupported) : std::nullopt);
    // The gate comes first: a phone bound elsewhere never reaches the claim.
    bind(plain, tagB);
    // The claim for tagA matches the signed-in account, so the refusal can only come from the new
    // binding to tagB.
    EXPECT_EQ(authority->checkClaim(plain, claimFor(tagA)), HandshakeRejection::macAccountChanged);
    std::error_code ignored;
    // Removes the saved bindings, so the second round does not load those of the first.
    std::filesystem::remove(file, ignored);
  }
}

TEST_F(RemoteAccessFixture, AdmissionWaitsOutRestoringInFiftyMillisecondSteps) {
  makeAuthority();
  const auto phone = Uuid::random();
  // Signed in after 2 s: the answer comes within one step of it.
  platform::spawnTask(io.get_executor(), [](support::VirtualTimers& t,
                                            std::shared_ptr<account::RemoteAccessAuthority> a) -> boost::asio::awaitable<void> {
    (void)co_await t.sleepFor(2s);
    a->setAccount(signedIn(tagA), std::nullopt, {});
  }(timers, authority));
  // Starts with a rejection, so the empty answer checked below must have been written by admit().
  std::optional<HandshakeRejection> answer = HandshakeRejection::internalError;
  const auto start = clock.continuousNow();
  ASSERT_TRUE(admit(phone, RemoteAccessIntent::pairing, false, claimFor(tagA), answer));
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_GE(clock.continuousNow() - start, 2s);
  // One step of 50 ms plus 10 ms of slack: a sign-in at 2.00 s has to be noticed by 2.06 s.
  EXPECT_LE(clock.continuousNow() - start, 2s + 60ms);

  // Restoring throughout: refused once the 5 s are over.
  authority->setAccount(state(Kind::restoring), std::nullopt, {});
  const auto again = clock.continuousNow();
  // The wait ends with the same answer that the gate gives for a restoring account.
  ASSERT_TRUE(admit(phone, RemoteAccessIntent::session, true, std::nullopt, answer));
  EXPECT_EQ(answer, HandshakeRejection::macSignedOut);
  EXPECT_GE(clock.continuousNow() - again, 5s);
  EXPECT_LE(clock.continuousNow() - again, 5s + 60ms);
}

TEST_F(RemoteAccessFixture, SessionCheckDecidesLastAndOnlyWhenTheAccountChecksPass) {
  makeAuthority(true, signedIn(tagA));
  const auto phone = Uuid::random();
  bind(phone, tagA);
  int asked = 0;
  bool valid = false;
  // asked and valid are captured by reference, so each case below resets the count and chooses the
  // verdict without installing a new check.
  authority->setSessionCheck([&](RemoteAccessIntent) -> boost::asio::awaitable<bool> {
    ++asked;
    co_return valid;
  });
  struct Case {
    RemoteAccessIntent intent;
    std::optional<pairing::ClaimEvidence> claim;
    bool valid;
    std::optional<HandshakeRejection> answer;
    int asks;
  };
  // The same failed check reads differently by intent: pairingNotAllowed for a pairing,
  // macSignedOut for a session. The asks column is what proves the order, since the mismatching
  // claim has to leave the count at 0.
  const Case cases[] = {
      {RemoteAccessIntent::pairing, claimFor(tagA), false, HandshakeRejection::pairingNotAllowed, 1},
      {RemoteAccessIntent::session, claimFor(tagA), false, HandshakeRejection::macSignedOut, 1},
      {RemoteAccessIntent::session, claimFor(tagA), true, std::nullopt, 1},
      // A mismatching claim is refused as such without asking the backend.
      {RemoteAccessIntent::session, claimFor(tagB), false, HandshakeRejection::accountMismatch, 0},
  };
  for (const auto& c : cases) {
    asked = 0;
    valid = c.valid;
    std::optional<HandshakeRejection> answer;
    ASSERT_TRUE(admit(phone, c.intent, true, c.claim, answer));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(asked, c.asks);
  }
}

TEST_F(RemoteAccessFixture, AssertionEvidenceAndTokens) {
  makeAuthority(true, signedIn(tagA));
  const auto phone = Uuid::random();
  bind(phone, tagA);
  using E = security::AccountAssertionEvidence;
  EXPECT_EQ(authority->acceptAssertion(phone, E::absent(), phoneKey, true), HandshakeRejection::accountUnverified);
  // Only the last argument differs from the line before, and it changes the answer for an absent
  // assertion. An unreadable one stays accountUnverified even with false.
  EXPECT_EQ(authority->acceptAssertion(phone, E::absent(), phoneKey, false), HandshakeRejection::versionUnsupported);
  EXPECT_EQ(authority->acceptAssertion(phone, E::unreadable(), phoneKey, false), HandshakeRejection::accountUnverified);
  EXPECT_EQ(accept(phone, token(tagB, phoneKey), phoneKey), HandshakeRejection::accountMismatch);
  // The account is right but the token was issued for another key, so it counts as unverified and
  // not as a mismatch.
  EXPECT_EQ(accept(phone, token(tagA, protocol::Bytes(32, 0x22)), phoneKey), HandshakeRejection::accountUnverified);
  // Nothing accepted yet: the phone is not authorized.
  EXPECT_EQ(authority->check(phone), HandshakeRejection::accountUnverified);

  // Accepted until T: allowed a second before, refused at T.
  const auto issued = clock.wallNow();
  const auto first = token(tagA, phoneKey, 600s);
  EXPECT_EQ(accept(phone, first, phoneKey), std::nullopt);
  // The expiry has whole seconds: issued at 100.7 s with 600 s to live, it ends at 700 s and not
  // at 700.7 s.
  const auto expiry = std::chrono::time_point_cast<std::chrono::seconds>(issued) + 600s;
  EXPECT_EQ(authority->authorizationExpiry(phone), expiry);
  timers.advance(expiry - clock.wallNow() - 1s);
  EXPECT_EQ(authority->check(phone), std::nullopt);
  // The end is exclusive: at exactly T the phone is already refused, without any call that
  // withdraws the assertion.
  timers.advance(1s);
  EXPECT_EQ(authority->check(phone), HandshakeRejection::accountUnverified);
}

TEST_F(RemoteAccessFixture, AnOlderAssertionNeverShortensOrReplaces) {
  makeAuthority(true, signedIn(tagA));
  const auto phone = Uuid::random();
  const auto longer = token(tagA, phoneKey, 900s);
  const auto shorter = token(tagA, phoneKey, 300s);
  ASSERT_EQ(accept(phone, longer, phoneKey), std::nullopt);
  const auto until = authority->authorizationExpiry(phone);
  // The shorter assertion is valid and accepted, but the 900 s expiry and its token stay in place.
  // Otherwise a late, older message would cut the phone's access to 300 s.
  ASSERT_EQ(accept(phone, shorter, phoneKey), std::nullopt);
  EXPECT_EQ(authority->authorizationExpiry(phone), until);
  EXPECT_EQ(authority->latestToken(phone), longer);

  // The same state again keeps it; any other state empties it.
  authority->setAccount(signedIn(tagA), std::nullopt, {});
  EXPECT_EQ(authority->latestToken(phone), longer);
  // Leaving the signed-in state drops both the expiry and the token, even though the restore might
  // bring back the same account.
  authority->setAccount(state(Kind::restoring), std::nullopt, {});
  EXPECT_EQ(authority->authorizationExpiry(phone), std::nullopt);
  EXPECT_EQ(authority->latestToken(phone), std::nullopt);
}

TEST_F(RemoteAccessFixture, TheFirstSignInBindsEarlierPairingsOnce) {
  makeAuthority();
  const std::vector<Uuid> phones{Uuid::random(), Uuid::random(), Uuid::random()};
  // No previous tag means that no other account was here, so the pairings passed in are taken to
  // belong to tagA.
  authority->setAccount(signedIn(tagA), std::nullopt, phones);
  for (const auto& id : phones) EXPECT_EQ(bindings->tag(id), tagA);
  EXPECT_TRUE(defaults.boolean("remoteAccess.legacyPairingsSettled").value_or(false));
  // Settled: a later sign-in binds nothing, also with new unbound phones.
  const auto late = Uuid::random();
  authority->setAccount(state(Kind::signedOut), std::nullopt, {});
  // The previous tag matches this time, so only the settled flag keeps `late` from being bound.
  authority->setAccount(signedIn(tagA), tagA, {late});
  EXPECT_EQ(bindings->tag(late), std::nullopt);
  EXPECT_TRUE(authority->isBoundToCurrentAccount(phones[0]));
  EXPECT_FALSE(authority->isBoundToCurrentAccount(late));
  // A reload finds the bindings the settlement saved.
  makeAuthority();
  EXPECT_EQ(bindings->tag(phones[2]), tagA);
}

TEST_F(RemoteAccessFixture, AnotherAccountBindsNoEarlierPairingButSettles) {
  makeAuthority();
  const auto phone = Uuid::random();
  // The previous tag is tagB, so the pairing may belong to that account and stays unbound. The
  // flag is set all the same, which closes the matter for later sign-ins.
  authority->setAccount(signedIn(tagA), tagB, {phone});
  EXPECT_EQ(bindings->tag(phone), std::nullopt);
  EXPECT_TRUE(defaults.boolean("remoteAccess.legacyPairingsSettled").value_or(false));
  // Nothing was bound, so there was nothing to save and no file appears.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RemoteAccessFixture, ForgettingAPhoneWithNothingStoredWritesNothing) {
  makeAuthority(true, signedIn(tagA));
  authority->forget(Uuid::random());
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto phone = Uuid::random();
  authority->bindToCurrentAccount(phone);
  authority->noteClaimant(phone);
  ASSERT_TRUE(bindings->isClaimant(phone));
  authority->forget(phone);
  // A fresh authority reads the file again, so the checks below show that the forget was saved and
  // not just applied in memory.
  makeAuthority();
  EXPECT_EQ(bindings->tag(phone), std::nullopt);
  EXPECT_FALSE(bindings->isClaimant(phone));
}

TEST(RefusedSessionMarker, ClearsOnlyItsOwnTagWithAndWithoutDefaults) {
  char name[] = "/tmp/refused-marker-XXXXXX";
  // mkdtemp writes the chosen name over the X's, which is why `name` is a writable array and not a
  // pointer to a literal.
  const std::filesystem::path folder = ::mkdtemp(name);
  platform::UserDefaults defaults(folder / "defaults.json");
  // The cast gives both list entries the same type, which the braced list needs. With the null
  // store the marker object itself has to hold the tag.
  for (auto* store : {&defaults, static_cast<platform::UserDefaults*>(nullptr)}) {
    account::RefusedSessionMarker marker(store);
    EXPECT_EQ(marker.refusedTag(), std::nullopt);
    marker.mark(tagA);
    marker.clear(tagB);
    EXPECT_EQ(marker.refusedTag(), tagA);
    marker.clear(tagA);
    EXPECT_EQ(marker.refusedTag(), std::nullopt);
  }
  // Kept across launches.
  account::RefusedSessionMarker(&defaults).mark(tagB);
  // A second UserDefaults on the same path reads what the first one wrote, so the tag must have
  // reached the disk.
  EXPECT_EQ(platform::UserDefaults(folder / "defaults.json").data("remoteAccess.refusedAccountTag"), tagB);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace accounttest
