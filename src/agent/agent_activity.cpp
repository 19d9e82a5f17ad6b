/*
 * Folds a phone's request lines and the agent's activity lines into one AgentActivity value. Both
 * entry points parse a line with parseObject and drop what is malformed; applyAgentLine then
 * starts a new task when the task id changes and hands the event to apply, while noteRequest
 * records takeover wishes and the pending task. apply runs its numbered steps in order, because
 * the state in step 5 is built from the activity line and work flag set in steps 3 and 4. The HUD
 * history outlives clearTask, so summary can still describe a task that has ended.
 */
#include "agent/agent_activity.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>

#include "agent/agent_relay.hpp"
#include "platform/internet_date.hpp"
#include "task/narration.hpp"
#include "task/task_text.hpp"

namespace agent {

namespace {

using presentation::ProductState;

constexpr std::size_t textLimit = 200;
constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view pausingLine = "Pausing\u2026";
constexpr std::string_view continuingLine = "Continuing your task\u2026";

// Words outside this list, such as "instruction", can still change the activity but leave no HUD
// event.
constexpr std::array<std::string_view, 14> hudEventWords{
    "received", "understanding", "inspecting", "acting",    "waiting_for_approval", "needs_user", "paused",
    "resumed",  "completed",     "failed",     "cancelled", "pausing",              "user_paused", "authorization_hold"};

bool isEndWord(std::string_view word) { return word == "completed" || word == "failed" || word == "cancelled"; }

bool isHUDWord(std::string_view word) {
  for (auto w : hudEventWords)
    if (w == word) return true;
  return false;
}

// The pointer points into `object` and is valid only as long as that lives. A key whose value is
// JSON null still gives a non-null pointer, so callers that test for presence count it as present.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> boolean(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const nlohmann::json* objectMember(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

// A long approval text is cut before it is rewritten.
std::optional<std::string> approvalText(const nlohmann::json* approval, const char* key) {
  if (!approval) return std::nullopt;
  auto value = text(*approval, key);
  // size() counts bytes and the limit counts characters. A text never has more characters than
  // bytes, so one within the limit in bytes needs no cut.
  if (value && value->size() > AgentActivity::approvalTextLimit)
    value = presentation::firstCharacters(*value, AgentActivity::approvalTextLimit);
  return value;
}

// Tries the sources in order: a sentence from action and target, then the approval's own summary,
// then the message. An empty string results when all of them give nothing.
std::string approvalSummaryOf(const nlohmann::json& object, const std::optional<std::string>& message) {
  const auto* approval = objectMember(object, "approval");
  const auto action = approvalText(approval, "action");
  auto target = approvalText(approval, "target");
  // A target that still reads as mechanical after rewriting is dropped, so the sentence is built
  // from the action alone.
  if (target && presentation::isMechanicalText(axReadable(*target))) target.reset();
  if (auto s = cleanAgentText(approvalSummary(action.value_or(""), target.value_or("")))) return *s;
  if (auto summary = approvalText(approval, "summary"))
    if (auto s = cleanAgentText(axReadable(*summary))) return *s;
  // The message is cleaned already, so it is short.
  return message ? axReadable(*message) : std::string();
}

std::optional<nlohmann::json> parseObject(std::string_view line) {
  // With exceptions turned off, malformed input comes back as a discarded value, which the next
  // line turns into none.
  auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) return std::nullopt;
  if (!text(parsed, "type")) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<std::string> cleanAgentText(std::string_view raw) {
  auto trimmed = presentation::trimBlanksAndLineBreaks(raw);
  if (trimmed.empty()) return std::nullopt;
  // Counted only as far as the limit: agent lines may be long.
  if (presentation::firstCharacters(trimmed, textLimit).size() == trimmed.size()) return trimmed;
  // One character is left for the ellipsis: 200 characters pass whole, while 201 become the first
  // 199 plus "…". Spaces at the cut are trimmed so that none stands before the ellipsis.
  return presentation::trimSpaces(presentation::firstCharacters(trimmed, textLimit - 1)) + std::string(ellipsis);
}

bool AgentActivity::isSettling() const {
  return stateIs<Finished>() || stateIs<CouldNotFinish>() || stateIs<Ended>() || stateIs<PausedForUsage>();
}

std::optional<presentation::HUDTaskFacts> AgentActivity::summary() const {
  if (!taskID) return std::nullopt;
  auto facts = presentation::HUDTaskFacts::fromEvents(*taskID, hudEvents);
  // Outcome and cause are taken from the latest end event, found by walking backwards. Without
  // one, the facts stay as fromEvents built them.
  for (auto it = hudEvents.rbegin(); it != hudEvents.rend(); ++it) {
    if (!isEndWord(it->kind)) continue;
    facts.outcome = it->outcome;
    facts.cause = it->cause;
    break;
  }
  return facts;
}

// Resets what belongs to the previous task but leaves `state` alone; applyAgentLine applies the
// event of the same line right afterwards.
void AgentActivity::beginTask(std::optional<std::string> id, std::optional<std::string> newGoal,
                              bool requestedByPhone, presentation::Date now) {
  ++taskNumber;
  taskID = std::move(id);
  goal = std::move(newGoal);
  instructions.clear();
  // For a task the phone asked for, a set flag means takeover.start came after its task.create,
  // since task.create clears the flag. That wish belongs to this task and must survive.
  if (!requestedByPhone) takeoverRequested = false;
  waitingForUser = false;
  waitIsQuestion = false;
  questionUnderTakeover.reset();
  requested.reset();
  productChanges.clear();
  activityLine.reset();
  hasWork = false;
  hudEvents.clear();
  hudAppBundleID.reset();
  hudSince = now;
  hudClock.reset();
}

// Leaves taskID, hudEvents and hasWork in place: summary still needs the first two, and
// "completed" reads hasWork after calling this.
void AgentActivity::clearTask() {
  state = Idle{};
  goal.reset();
  productChanges.clear();
  activityLine.reset();
  instructions.clear();
  takeoverRequested = false;
  approvalUnderTakeover.reset();
  questionUnderTakeover.reset();
  waitIsQuestion = false;
  waitingForUser = false;
  waitContract.reset();
}

void AgentActivity::failIfOpen() {
  // Only an open task gets the extra "failed" event, so an outcome already recorded is not
  // replaced. The state goes to idle in either case.
  if (auto facts = summary(); facts && !facts->terminal) hudEvents.push_back(HUDEvent{"failed", {}, {}, false, {}, {}});
  clearTask();
}

void AgentActivity::apply(std::string_view event, const nlohmann::json& object, double uptime) {
  const auto rawMessage = text(object, "message");
  const auto message = rawMessage ? cleanAgentText(*rawMessage) : std::nullopt;
  const auto phase = text(object, "phase");
  const auto stated = presentation::productStateFromAnyValue(member(object, "activity"));
  const auto kind = text(object, "kind");
  // An absent "remote_ok" is an empty optional, which does not equal false, so only an explicit
  // false marks the takeover as one for the Mac.
  const bool atMacOnly = kind == "takeover" && boolean(object, "remote_ok") == false;
  const auto* wait = member(object, "wait");

  // 1. A wait for the screen to be unlocked is not a HUD event.
  const bool screenLock = event == "needs_user" && wait && wait->is_object() && text(*wait, "kind") == "screen_locked";

  // 2. The HUD record, until the task has ended.
  bool ended = false;
  // Once an end word is recorded nothing more is added here, so late lines can neither alter the
  // outcome nor push it out of the bounded history.
  for (const auto& e : hudEvents) ended = ended || isEndWord(e.kind);
  if (isHUDWord(event) && !ended && !screenLock) {
    if (hudEvents.size() >= hudEventLimit) hudEvents.pop_front();
    hudEvents.push_back(HUDEvent{std::string(event), phase, stated, atMacOnly, text(object, "outcome"), text(object, "cause")});
    const auto ts = text(object, "ts");
    presentation::TaskClock::note(hudClock, event, ts ? platform::parseInternetDate(*ts) : std::nullopt);
    // Checked as the relay checks it before any lookup by it.
    if (const auto* app = objectMember(object, "app"))
      if (auto bundleID = text(*app, "bundle_id")) {
        // The lower-case copy serves only the check; the identifier is stored as the agent spelled
        // it. A refused one leaves the previous identifier in place.
        std::string lowered = *bundleID;
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (AgentRelay::isAllowedBundleID(lowered)) hudAppBundleID = *bundleID;
      }
  }

  // 3. The coarse activity timeline.
  if (auto p = presentation::productStateForPhase(event, stated)) {
    // Only changes are stored, so each entry carries the time its state began. The same state at
    // 10 s and 12 s leaves one entry, stamped 10.
    if (productChanges.empty() || productChanges.back().state != *p) {
      if (productChanges.size() >= productChangeLimit) productChanges.pop_front();
      productChanges.push_back({*p, uptime});
    }
    if (*p != ProductState::thinking) hasWork = true;
  }

  // 4. The step line of "acting".
  if (event == "acting" && !member(object, "tool") && phase != "verifying") {
    const auto detail = text(object, "detail");
    if (auto d = detail ? cleanAgentText(*detail) : std::nullopt) {
      // A detail fit for display becomes the line itself; otherwise a label is made from the stage
      // and message. With no usable detail the previous line stays.
      if (auto l = presentation::displayableLine(d)) activityLine = presentation::progressPhrase(*l);
      else activityLine = presentation::progressLabel(text(object, "stage"), message);
    }
  }

  // 5. The state.
  const auto working = [this](std::optional<std::string> step) { state = Working{goal, std::move(step)}; };
  if (event == "received" || event == "understanding" || event == "inspecting" || event == "acting") {
    // Progress does not take the screen back from a phone in control. The history, timeline and
    // activity line are already updated by now; the state and the wait fields stay.
    if (stateIs<ControlledByPhone>()) return;
    waitingForUser = false;
    waitContract.reset();
    working(activityLine);
  } else if (event == "waiting_for_approval") {
    ++userNeeded;
    // A new approval replaces one parked by a takeover, which takeover.end would otherwise bring
    // back.
    approvalUnderTakeover.reset();
    state = AwaitingApproval{approvalSummaryOf(object, message)};
  } else if (event == "paused") {
    questionUnderTakeover.reset();
    // A takeover requested while the agent was working takes effect here, once the agent reports
    // that it has paused.
    if (takeoverRequested) state = ControlledByPhone{};
  } else if (event == "pausing") {
    if (stateIs<ControlledByPhone>() || stateIs<PausedByUser>()) return;
    activityLine = std::string(pausingLine);
    working(activityLine);
  } else if (event == "user_paused") {
    if (!stateIs<ControlledByPhone>()) state = PausedByUser{};
  } else if (event == "resumed") {
    // A "continued" resolution only refreshes the line. It returns before the resets below, so an
    // open wait and any parked approval or question survive.
    if (text(object, "resolution") == "continued") {
      activityLine = std::string(continuingLine);
      if (stateIs<PausedByUser>() || stateIs<Working>()) working(activityLine);
      return;
    }
    approvalUnderTakeover.reset();
    questionUnderTakeover.reset();
    waitIsQuestion = false;
    waitingForUser = false;
    // A resume that carries an approval id answers an approval, not the wait, so the contract is
    // kept. Otherwise a met condition shows the continuing line and any other outcome its own
    // text.
    if (waitContract && !member(object, "approval_id")) {
      const auto outcome = presentation::waitOutcome(text(object, "resolution"), text(object, "condition"));
      activityLine = outcome == presentation::WaitOutcome::met ? std::string(continuingLine)
                                                               : presentation::waitOutcomeText(outcome, *waitContract);
      waitContract.reset();
    }
    // After a phone's control the state stays Resuming until a later event, such as "acting",
    // moves it on.
    if (stateIs<ControlledByPhone>() || stateIs<Resuming>() || stateIs<DisconnectedWhilePaused>()) state = Resuming{};
    else working(activityLine);
  } else if (event == "needs_user") {
    ++userNeeded;
    waitingForUser = true;
    waitIsQuestion = kind == "question";
    waitContract = kind == "takeover" ? presentation::WaitContract::fromJson(wait) : std::nullopt;
    // The wait fields are set before this return so that they are current even while the phone is
    // in control.
    if (stateIs<ControlledByPhone>()) return;
    std::optional<std::string> step = message;
    if (kind == "takeover") {
      // The contract's action is preferred as the step. Without a contract, the text is made from
      // the message, the reason for the wait if one is known, and whether only someone at the Mac
      // can act.
      if (waitContract) {
        step = waitContract->action;
      } else {
        const auto hold = presentation::waitReason(wait);
        step = presentation::waitMessage(message.value_or(""), hold ? std::optional(hold->second) : std::nullopt,
                                         atMacOnly);
      }
    }
    working(std::move(step));
  } else if (event == "completed") {
    // Must come before the new state is set, because clearTask sets the state to idle. A direct
    // reply, or a task without work, therefore ends as idle.
    clearTask();
    if (hasWork && text(object, "reply") != "direct") state = Finished{message.value_or("")};
  } else if (event == "failed") {
    clearTask();
    const std::string m = message.value_or("");
    using Cause = presentation::HUDBlockCause;
    const auto cause = presentation::hudBlockCause(text(object, "outcome"), text(object, "cause"));
    const auto title = [](Cause c) { return std::string(presentation::hudBlockCauseText(c)); };
    // No known cause gives the plain failure. The last argument of Ended is `continues`: true for
    // the two causes that wait on the user, false for a declined or expired approval. Whatever
    // cause remains is shown as paused for usage, without text.
    if (!cause) state = CouldNotFinish{presentation::stripStockSentencesOrEmpty(m)};
    else if (*cause == Cause::waitForUser) state = Ended{title(*cause), presentation::narrationSentence(m), true};
    else if (*cause == Cause::needsUserAction) state = Ended{title(*cause), presentation::stripStockSentences(m), true};
    else if (*cause == Cause::approvalDeclined || *cause == Cause::approvalExpired)
      state = Ended{title(*cause), presentation::stripStockSentences(m), false};
    else state = PausedForUsage{};
  } else if (event == "cancelled") {
    clearTask();
  } else if (event == "instruction") {
    if (!message || stateIs<Idle>() || isSettling()) return;
    instructions.push_back(*message);
    // The seventh instruction pushes out the oldest, which leaves six.
    if (instructions.size() > instructionLimit) instructions.pop_front();
  }
}

void AgentActivity::noteRequest(std::string_view line) {
  const auto object = parseObject(line);
  if (!object) return;
  const auto type = text(*object, "type");
  if (type == "task.create") {
    const auto goalText = text(*object, "goal");
    // Kept until a task begins; its goal is used if that task's id matches and the agent's line
    // has no goal.
    requested = Requested{text(*object, "task_id"), goalText ? cleanAgentText(*goalText) : std::nullopt};
    takeoverRequested = false;
  } else if (type == "takeover.start") {
    // If the agent is not waiting for anyone, only this flag changes, and the state follows with
    // the "paused" event.
    takeoverRequested = true;
    if (stateIs<AwaitingApproval>()) {
      approvalUnderTakeover = state;
      state = ControlledByPhone{};
    } else if (waitingForUser && !stateIs<Idle>() && !isSettling()) {
      // A repeated takeover.start must not park ControlledByPhone over the real question, or
      // takeover.end would restore phone control.
      if (waitIsQuestion && !stateIs<ControlledByPhone>()) questionUnderTakeover = state;
      state = ControlledByPhone{};
    }
  } else if (type == "takeover.end") {
    takeoverRequested = false;
    if (stateIs<ControlledByPhone>() || stateIs<DisconnectedWhilePaused>()) {
      // A parked approval or question is still unanswered, so it is shown again. In the question's
      // case waitingForUser stays set, and a second takeover can start from it.
      if (approvalUnderTakeover) {
        state = *approvalUnderTakeover;
      } else if (questionUnderTakeover) {
        state = *questionUnderTakeover;
      } else {
        state = Resuming{};
        waitingForUser = false;
      }
    }
    approvalUnderTakeover.reset();
    questionUnderTakeover.reset();
  }
}

void AgentActivity::applyAgentLine(std::string_view line, const platform::Clock& clock) {
  const auto object = parseObject(line);
  if (!object || text(*object, "type") != "agent.activity") return;
  const auto event = text(*object, "event");
  const auto task = text(*object, "task_id");
  if (!event || !task) return;
  const auto goalText = text(*object, "goal");
  const auto lineGoal = goalText ? cleanAgentText(*goalText) : std::nullopt;
  // taskID survives the end of a task, so late lines with the same id do not begin it again. An
  // activity without a task differs from every id and begins one.
  if (taskID != *task) {
    // A request that had no task id never matches, so its goal is not used.
    const bool pending = requested && requested->id == *task;
    auto newGoal = lineGoal ? lineGoal : pending ? requested->goal : std::nullopt;
    beginTask(*task, std::move(newGoal), pending, clock.wallNow());
  } else if (!goal) {
    goal = lineGoal;
  }
  // The timeline is stamped from the uptime clock, in seconds, while hudSince holds wall time.
  const double uptime = std::chrono::duration<double>(clock.uptimeNow().time_since_epoch()).count();
  apply(*event, *object, uptime);
}

}  // namespace agent
