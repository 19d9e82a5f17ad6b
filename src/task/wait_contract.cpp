/*
 * Reads the agent's "wait" object into typed values and words the lines shown to people. A member
 * of the wrong type is treated as absent, and only a few required ones make a whole result none.
 * WaitContract::fromJson and waitReason read the same object independently, so either can succeed
 * where the other gives none. The outcome functions take the result of a later check and use the
 * contract only to choose the wording.
 */
#include "task/wait_contract.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

#include "task/task_text.hpp"

namespace presentation {

namespace {

// Both limits count user-perceived characters, not bytes. Longer text is cut to textLimit, while
// an identifier over holdIDLimit is refused.
constexpr std::size_t textLimit = 200;
constexpr std::size_t holdIDLimit = 64;

// Keep the array size equal to the number of entries: a spare slot would hold an empty word, and
// an empty word from the wire would then match it. The same holds for reasonWords.
constexpr std::array<std::pair<std::string_view, WaitContract::Kind>, 8> kindWords{{
    {"authentication", WaitContract::Kind::authentication},
    {"human_verification", WaitContract::Kind::humanVerification},
    {"permission", WaitContract::Kind::permission},
    {"confirmation", WaitContract::Kind::confirmation},
    {"clarification", WaitContract::Kind::clarification},
    {"external_action", WaitContract::Kind::externalAction},
    {"manual_continuation", WaitContract::Kind::manualContinuation},
    {"screen_locked", WaitContract::Kind::screenLocked},
}};

constexpr std::array<std::pair<std::string_view, WaitHoldReason>, 7> reasonWords{{
    {"clarification_required", WaitHoldReason::clarificationRequired},
    {"approval_required", WaitHoldReason::approvalRequired},
    {"remote_interaction_available", WaitHoldReason::remoteInteractionAvailable},
    {"local_secure_interaction_required", WaitHoldReason::localSecureInteractionRequired},
    {"external_dependency", WaitHoldReason::externalDependency},
    {"recovering", WaitHoldReason::recovering},
    {"temporarily_unobservable", WaitHoldReason::temporarilyUnobservable},
}};

// The pointer leads into the JSON value itself, so it is good only while that value lives
// unchanged.
const std::string* textMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool flagMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // Only a JSON true counts; 1 and "true" give false. The type is tested first because get<bool>
  // throws on other types.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> limitedText(const nlohmann::json& object, const char* key) {
  const auto* text = textMember(object, key);
  if (!text) return std::nullopt;
  // Trimming comes before the cut, so leading blanks use up none of the limit: 10 spaces and 205
  // letters give the first 200 letters.
  auto trimmed = trimBlanksAndLineBreaks(*text);
  if (trimmed.empty()) return std::nullopt;
  return firstCharacters(trimmed, textLimit);
}

}  // namespace

std::optional<WaitContract::Kind> waitKindFromWire(std::string_view word) {
  for (const auto& [wire, kind] : kindWords)
    if (wire == word) return kind;
  return std::nullopt;
}

std::optional<WaitHoldReason> waitHoldReasonFromWire(std::string_view word) {
  for (const auto& [wire, reason] : reasonWords)
    if (wire == word) return reason;
  return std::nullopt;
}

std::optional<WaitContract> WaitContract::fromJson(const nlohmann::json* wait) {
  if (!wait || !wait->is_object()) return std::nullopt;
  // The action is the one required member; every other member may be missing without losing the
  // contract.
  auto action = limitedText(*wait, "action");
  if (!action) return std::nullopt;

  WaitContract contract;
  contract.action = std::move(*action);
  if (const auto app = wait->find("app"); app != wait->end() && app->is_object()) {
    // The name is kept as sent, without the trim and cut of limitedText. An empty one leaves
    // appName unset, which hint and waitOutcomeText test.
    if (const auto* name = textMember(*app, "name"); name && !name->empty()) contract.appName = *name;
  }
  // An unknown kind word leaves `kind` empty, and the texts then use their general wording.
  if (const auto* kind = textMember(*wait, "kind")) contract.kind = waitKindFromWire(*kind);
  contract.autoVerify = flagMember(*wait, "auto_verify");
  contract.manualConfirm = flagMember(*wait, "manual_confirm");
  contract.cancel = flagMember(*wait, "cancel");
  contract.detail = limitedText(*wait, "detail");
  contract.done = limitedText(*wait, "done");
  return contract;
}

// With both an application name and autoVerify the line has two sentences joined by a space; with
// neither there is no line. An autoVerify contract of unknown kind gets the "done" wording.
std::optional<std::string> WaitContract::hint() const {
  std::vector<std::string> sentences;
  if (appName) sentences.push_back("In " + *appName + " on your computer.");
  if (autoVerify) {
    sentences.emplace_back(kind == Kind::authentication ? "Tavrin continues by itself once you’re signed in."
                                                        : "Tavrin continues by itself once it’s done.");
  }
  if (sentences.empty()) return std::nullopt;
  std::string line = sentences.front();
  for (std::size_t i = 1; i < sentences.size(); ++i) line += " " + sentences[i];
  return line;
}

std::optional<std::pair<std::string, WaitHoldReason>> waitReason(const nlohmann::json* wait) {
  if (!wait || !wait->is_object()) return std::nullopt;
  const auto* id = textMember(*wait, "id");
  if (!id) return std::nullopt;
  const auto length = characterCount(*id);
  // An identifier of 64 characters passes and one of 65 gives none. It is not shortened, since a
  // cut identifier would no longer be the one that was sent.
  if (length < 1 || length > holdIDLimit) return std::nullopt;
  const auto* reasonWord = textMember(*wait, "reason");
  if (!reasonWord) return std::nullopt;
  const auto reason = waitHoldReasonFromWire(*reasonWord);
  if (!reason) return std::nullopt;
  return std::pair{*id, *reason};
}

// An empty optional equals no word, so two absent values mean `met`, as do unknown words. A target
// that is gone wins over a condition that is not met.
WaitOutcome waitOutcome(const std::optional<std::string>& resolution, const std::optional<std::string>& condition) {
  if (resolution == "target_gone") return WaitOutcome::targetGone;
  if (condition == "not_met") return WaitOutcome::notMet;
  return WaitOutcome::met;
}

std::string waitOutcomeText(WaitOutcome outcome, const WaitContract& contract) {
  if (outcome == WaitOutcome::targetGone) {
    return contract.appName ? *contract.appName + " was closed." : std::string("The app was closed.");
  }
  // `met` has a line of its own where the event is handled; this text is
  // what a check that found nothing done reads.
  return contract.kind == WaitContract::Kind::authentication ? "You’re not signed in yet." : "It doesn’t look done yet.";
}

}  // namespace presentation
