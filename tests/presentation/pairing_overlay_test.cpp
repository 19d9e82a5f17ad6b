// The pairing screens' texts and the moments their buttons work, on a
// manual clock.
#include "presentation/pairing_overlay.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::MacOverlay;
using presentation::PairingTime;

const PairingTime start{std::chrono::hours(10)};

TEST(PairingCode, CountdownRoundsUpToTheSecond) {
  struct Case {
    std::chrono::milliseconds left;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{{180000ms, "3:00"},
                                                    {179200ms, "3:00"},
                                                    {178700ms, "2:59"},
                                                    {61000ms, "1:01"},
                                                    {5000ms, "0:05"},
                                                    {400ms, "0:01"},
                                                    {0ms, "0:00"},
                                                    {-3000ms, "0:00"},
                                                    {3600000ms, "60:00"}}) {
    EXPECT_EQ(presentation::pairingCountdownText(start + c.left, start), c.text) << c.left.count();
  }
}

TEST(PairingCode, ExpiryIsReachedAtItsOwnInstant) {
  EXPECT_FALSE(presentation::pairingCodeExpired(std::nullopt, start));
  EXPECT_FALSE(presentation::pairingCodeExpired(start + 1ns, start));
  EXPECT_TRUE(presentation::pairingCodeExpired(start, start));
  EXPECT_TRUE(presentation::pairingCodeExpired(start - 1s, start));
}

TEST(PairingCode, ViewTicksFromLiveToExpired) {
  MacOverlay overlay;
  overlay.kind = MacOverlay::Kind::pairingCode;
  overlay.code = "123 456";
  overlay.expiresAt = start + 180s;
  overlay.qr = "mactavrin://pair?v=2";
  auto live = presentation::pairingCodeView(overlay, start);
  EXPECT_FALSE(live.expired);
  EXPECT_EQ(live.countdown, "Expires in 3:00");
  EXPECT_EQ(presentation::pairingCodeView(overlay, start + 1s).countdown, "Expires in 2:59");
  EXPECT_EQ(presentation::pairingCodeView(overlay, start + 179600ms).countdown, "Expires in 0:01");
  EXPECT_EQ(live.codeAccessibilityLabel, "Pairing code 1 2 3   4 5 6");
  EXPECT_EQ(live.qrAccessibilityLabel, "Pairing QR code");
  EXPECT_TRUE(live.showsQR);
  EXPECT_EQ(live.qrOpacity, 1.0);

  auto expired = presentation::pairingCodeView(overlay, start + 180s);
  EXPECT_TRUE(expired.expired);
  EXPECT_EQ(expired.qrOpacity, 0.15);
  EXPECT_EQ(expired.codeOpacity, 0.35);
  EXPECT_EQ(expired.qrAccessibilityLabel, "");

  // Nothing known: blank lines that keep their height, never expired.
  MacOverlay bare;
  bare.kind = MacOverlay::Kind::pairingCode;
  auto blank = presentation::pairingCodeView(bare, start);
  EXPECT_FALSE(blank.expired);
  EXPECT_EQ(blank.countdown, " ");
  EXPECT_EQ(blank.code, " ");
  EXPECT_EQ(blank.codeAccessibilityLabel, "");
  EXPECT_FALSE(blank.showsQR);
}

TEST(PairingRequest, NameSitsBetweenCurlyQuotesUnchanged) {
  EXPECT_EQ(presentation::pairingRequestText("Ann\u2019s \"phone\""),
            "\u201CAnn\u2019s \"phone\"\u201D wants to pair with this Mac. Accept only if it\u2019s your phone.");
  EXPECT_EQ(presentation::pairingRequestText(""),
            "\u201C\u201D wants to pair with this Mac. Accept only if it\u2019s your phone.");
}

TEST(PairingOutcome, EveryOutcomeHasItsTexts) {
  using F = MacOverlay::Failure;
  struct Case {
    MacOverlay::Outcome outcome;
    F failure;
    const char* title;
    const char* body;
  };
  const auto failed = MacOverlay::Outcome::failed;
  for (const auto& c : std::initializer_list<Case>{
           {failed, F::connectionLost, "Pairing didn\u2019t finish", "The phone disconnected before pairing finished."},
           {failed, F::identityRejected, "Pairing didn\u2019t finish", "The phone\u2019s identity couldn\u2019t be verified."},
           {failed, F::couldNotSave, "Pairing didn\u2019t finish", "This Mac couldn\u2019t save the pairing."},
           {failed, F::accountMismatch, "Use the same account",
            "This phone is signed in with a different Tavrin account. Sign in with the same account on both, then "
            "pair again."},
           {failed, F::phoneSignedOut, "Sign in on your phone",
            "Your phone isn\u2019t signed in to Tavrin. Sign in with the same account as this Mac, then pair again."},
           {failed, F::phoneNeedsUpdate, "Update Tavrin on your phone",
            "This phone has an older version of Tavrin. Update it to continue."},
           {failed, F::macNeedsUpdate, "Update Tavrin",
            "This Mac needs an update to pair with this phone. Update Tavrin, then pair again."},
           {failed, F::accountUnverified, "Account check didn\u2019t go through",
            "Make sure both are signed in to the same account, then try again."},
           {failed, F::notFinished, "Pairing didn\u2019t finish", "Try again."},
           {MacOverlay::Outcome::lockedOut, F::notFinished, "Too many incorrect codes", "Try again in a minute."},
       }) {
    const auto text = presentation::pairingOutcomeText(c.outcome, c.failure, "Ann");
    EXPECT_EQ(text.title, c.title) << int(c.failure);
    EXPECT_EQ(text.body, c.body) << int(c.failure);
  }
  const auto named = presentation::pairingOutcomeText(MacOverlay::Outcome::paired, F::notFinished, "Ann");
  EXPECT_EQ(named.title, "Ann is paired");
  EXPECT_EQ(named.status, "Connected");
  const auto unnamed = presentation::pairingOutcomeText(MacOverlay::Outcome::paired, F::notFinished, std::nullopt);
  EXPECT_EQ(unnamed.title, "Your phone is paired");
  EXPECT_EQ(unnamed.status, "Paired");
}

TEST(PairingOutcome, TryAgainWaitsStrictlyUntilTheLockOutEnds) {
  const auto retryAt = start + 60s;
  EXPECT_TRUE(presentation::pairingRetryWaiting(retryAt, start));
  EXPECT_TRUE(presentation::pairingRetryWaiting(retryAt, start + 59s));
  EXPECT_FALSE(presentation::pairingRetryWaiting(retryAt, start + 60s));
  EXPECT_FALSE(presentation::pairingRetryWaiting(retryAt, start + 61s));
  EXPECT_FALSE(presentation::pairingRetryWaiting(std::nullopt, start));
}

TEST(PairedMoment, NamesTheJustPairedPhoneThenTheOverlaysThenNone) {
  const app::MacSnapshot::JustPaired ann{{}, "Ann", false};
  EXPECT_EQ(presentation::pairedMomentText(ann, "Bob"), (presentation::PairedMomentText{"Ann is paired", "Paired"}));
  EXPECT_EQ(presentation::pairedMomentText(std::nullopt, "Bob"),
            (presentation::PairedMomentText{"Bob is paired", "Connected"}));
  EXPECT_EQ(presentation::pairedMomentText(std::nullopt, std::nullopt),
            (presentation::PairedMomentText{"Your phone is paired", "Paired"}));
}

TEST(ConfirmationDialogs, ForgetButtonReadsTryAgainOnlyAfterAnError) {
  const auto first = presentation::forgetPhoneDialogText("Ann", std::nullopt);
  EXPECT_EQ(first.confirm, "Forget phone");
  EXPECT_EQ(first.body,
            "Ann will be disconnected and removed from this Mac, including Anywhere Access. It can\u2019t control this "
            "Mac until you pair it again with a new code.");
  const auto failed = presentation::forgetPhoneDialogText("Ann", "The pairing couldn\u2019t be removed: busy");
  EXPECT_EQ(failed.confirm, "Try Again");
  EXPECT_EQ(failed.error, "The pairing couldn\u2019t be removed: busy");
  EXPECT_EQ(presentation::turnOffAnywhereDialogText("Your phone").body,
            "Your phone won\u2019t be able to connect when it\u2019s away. Nearby connections continue to work.");
}

}  // namespace
