/*
 * Checks how a wait sent as JSON becomes a contract and how its texts for the person are built.
 * Reading is lenient: a malformed optional member is dropped on its own, while a missing action
 * refuses the whole contract. A hold is read strictly, since its identifier and its reason must
 * both be valid. The outcome and hint lines then depend on which members the contract has.
 */
#include "task/wait_contract.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using presentation::WaitContract;
using presentation::WaitHoldReason;
using presentation::WaitOutcome;
using json = nlohmann::json;

// The reader takes a pointer so that null can stand for an absent member; the parsed value only
// has to live for this call.
std::optional<WaitContract> read(const char* text) {
  const auto value = json::parse(text);
  return WaitContract::fromJson(&value);
}

TEST(WaitContract, ReadsEveryFieldOfAFullWait) {
  const auto contract = read(R"({"kind":"authentication","action":"  Sign in to Mail\n","app":{"name":" Mail "},
      "auto_verify":true,"manual_confirm":true,"cancel":true,"detail":" two-step code ","done":"\tsigned in"})");
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->kind, WaitContract::Kind::authentication);
  EXPECT_EQ(contract->action, "Sign in to Mail");
  EXPECT_EQ(contract->appName, " Mail ");  // the name is taken as sent
  EXPECT_TRUE(contract->autoVerify && contract->manualConfirm && contract->cancel);
  EXPECT_EQ(contract->detail, "two-step code");
  EXPECT_EQ(contract->done, "signed in");
}

TEST(WaitContract, LenientReadingOfEachMember) {
  EXPECT_FALSE(WaitContract::fromJson(nullptr));
  // A contract needs an object with an action that is a string and not blank once trimmed; a kind
  // alone is not enough.
  for (const char* noContract : {R"([])", R"("wait")", R"({"kind":"permission"})", R"({"action":" \n\t "})",
                                 R"({"action":5})"})
    EXPECT_FALSE(read(noContract)) << noContract;

  // Each member is wrong in its own way and is dropped without spoiling the rest. Kinds match by
  // exact case, an empty app name or blank detail counts as absent, and only a JSON true sets a
  // flag, not "true" or 1.
  const auto loose = read(R"({"action":"Grant access","kind":"Authentication","app":{"name":""},
      "auto_verify":"true","cancel":1,"detail":"   ","done":7})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->kind, std::nullopt);
  EXPECT_EQ(loose->appName, std::nullopt);
  EXPECT_FALSE(loose->autoVerify || loose->manualConfirm || loose->cancel);
  EXPECT_EQ(loose->detail, std::nullopt);
  EXPECT_EQ(loose->done, std::nullopt);

  const std::pair<const char*, WaitContract::Kind> words[] = {
      {"authentication", WaitContract::Kind::authentication},
      {"human_verification", WaitContract::Kind::humanVerification},
      {"permission", WaitContract::Kind::permission},
      {"confirmation", WaitContract::Kind::confirmation},
      {"clarification", WaitContract::Kind::clarification},
      {"external_action", WaitContract::Kind::externalAction},
      {"manual_continuation", WaitContract::Kind::manualContinuation},
      {"screen_locked", WaitContract::Kind::screenLocked},
  };
  for (const auto& [word, kind] : words) EXPECT_EQ(presentation::waitKindFromWire(word), kind) << word;
}

TEST(WaitContract, TextsAreCutAtTwoHundredCharactersWithoutEllipsis) {
  const std::string long250(250, 'a');
  // The three leading spaces show that trimming comes before the cut; the other way round only 197
  // letters would remain.
  const json longWait{{"action", "   " + long250}, {"detail", long250}};
  const auto contract = WaitContract::fromJson(&longWait);
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->action, std::string(200, 'a'));
  EXPECT_EQ(contract->detail, std::string(200, 'a'));

  // A cut counts whole characters: a flag is two code points and stays whole.
  std::string flags;
  for (int i = 0; i < 201; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const json wait{{"action", flags}};
  const auto cut = WaitContract::fromJson(&wait);
  ASSERT_TRUE(cut);
  // Each flag is 8 bytes, so 200 of the 201 flags are 1600 bytes. A cut by bytes or code points
  // would keep fewer.
  EXPECT_EQ(cut->action, flags.substr(0, 200 * 8));
}

TEST(WaitContract, HoldNeedsAnIdentifierAndAKnownReason) {
  const json good{{"id", "h-1"}, {"reason", "approval_required"}};
  const auto hold = presentation::waitReason(&good);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->first, "h-1");
  EXPECT_EQ(hold->second, WaitHoldReason::approvalRequired);
  // 64 characters is the longest identifier accepted. The one of 65 below is refused outright, not
  // shortened.
  const json longest{{"id", std::string(64, 'x')}, {"reason", "recovering"}};
  EXPECT_TRUE(presentation::waitReason(&longest));

  for (const json& bad : {json{{"id", std::string(65, 'x')}, {"reason", "recovering"}},
                          json{{"id", ""}, {"reason", "recovering"}}, json{{"id", "h"}, {"reason", "timeout"}},
                          json{{"id", 3}, {"reason", "recovering"}}, json{{"id", "h"}}, json::array()})
    EXPECT_FALSE(presentation::waitReason(&bad)) << bad.dump();
  EXPECT_FALSE(presentation::waitReason(nullptr));
}

TEST(WaitContract, OutcomesAndTheirLines) {
  // The first argument decides when it is present; the second counts only without it. With
  // neither, the wait passes as met.
  EXPECT_EQ(presentation::waitOutcome("target_gone", "not_met"), WaitOutcome::targetGone);
  EXPECT_EQ(presentation::waitOutcome(std::nullopt, "not_met"), WaitOutcome::notMet);
  EXPECT_EQ(presentation::waitOutcome("continued", std::nullopt), WaitOutcome::met);
  EXPECT_EQ(presentation::waitOutcome(std::nullopt, std::nullopt), WaitOutcome::met);

  // With no app name and no kind the lines stay general; the same outcomes name the app and the
  // sign-in once both are set.
  WaitContract mail;
  mail.action = "Sign in";
  EXPECT_EQ(presentation::waitOutcomeText(WaitOutcome::targetGone, mail), "The app was closed.");
  EXPECT_EQ(presentation::waitOutcomeText(WaitOutcome::notMet, mail), "It doesn’t look done yet.");
  mail.appName = "Mail";
  mail.kind = WaitContract::Kind::authentication;
  EXPECT_EQ(presentation::waitOutcomeText(WaitOutcome::targetGone, mail), "Mail was closed.");
  EXPECT_EQ(presentation::waitOutcomeText(WaitOutcome::notMet, mail), "You’re not signed in yet.");
}

// The hint joins up to two sentences, one for the app and one for automatic checking. Without
// either it is absent, not an empty string.
TEST(WaitContract, Hint) {
  WaitContract contract;
  contract.action = "Do it";
  EXPECT_EQ(contract.hint(), std::nullopt);
  contract.autoVerify = true;
  EXPECT_EQ(contract.hint(), "Tavrin continues by itself once it’s done.");
  contract.appName = "Safari";
  contract.kind = WaitContract::Kind::authentication;
  EXPECT_EQ(contract.hint(), "In Safari on your computer. Tavrin continues by itself once you’re signed in.");
  contract.autoVerify = false;
  EXPECT_EQ(contract.hint(), "In Safari on your computer.");
}

}  // namespace
