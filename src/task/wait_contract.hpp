#pragma once
// What the agent waits for the person at the computer to do, read from the
// "wait" object of a "needs_user" event.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace presentation {

struct WaitContract {
  enum class Kind {
    authentication,
    humanVerification,
    permission,
    confirmation,
    clarification,
    externalAction,
    manualContinuation,
    screenLocked,
  };

  std::optional<Kind> kind;
  std::string action;  // 1 to 200 characters
  std::optional<std::string> appName;
  bool autoVerify = false;
  bool manualConfirm = false;
  bool cancel = false;
  std::optional<std::string> detail;
  std::optional<std::string> done;

  // None unless `wait` is an object with a non-blank text "action"; a null
  // pointer stands for an absent value.
  static std::optional<WaitContract> fromJson(const nlohmann::json* wait);

  // The instruction line shown under a waiting task; none when there is
  // nothing to say.
  std::optional<std::string> hint() const;

  bool operator==(const WaitContract&) const = default;
};

std::optional<WaitContract::Kind> waitKindFromWire(std::string_view word);

enum class WaitHoldReason {
  clarificationRequired,
  approvalRequired,
  remoteInteractionAvailable,
  localSecureInteractionRequired,
  externalDependency,
  recovering,
  temporarilyUnobservable,
};

std::optional<WaitHoldReason> waitHoldReasonFromWire(std::string_view word);

// The hold carried by a "wait" object: its identifier as sent and its reason.
std::optional<std::pair<std::string, WaitHoldReason>> waitReason(const nlohmann::json* wait);

enum class WaitOutcome { met, notMet, targetGone };

WaitOutcome waitOutcome(const std::optional<std::string>& resolution, const std::optional<std::string>& condition);

// The line the owner reads when the agent's check finds the step not done
// (`notMet`) or its application gone (`targetGone`).
std::string waitOutcomeText(WaitOutcome outcome, const WaitContract& contract);

}  // namespace presentation
