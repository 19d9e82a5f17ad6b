/*
 * Turns an agent's current activity into the pushes that bring one phone's Live Activity up to
 * date, by comparing it with what was last recorded for that phone. A snapshot is reduced to the
 * fields of Shown, and advance answers with a Decision; equal fields mean no push. Taking a
 * snapshot also feeds the pause ledger and the first-seen end time, so it can change the tracker
 * even when nothing is sent. Adopting records an activity as already on the phone, without a push.
 * Push timestamps and dismissal dates go through phoneSeconds, which moves them from the Mac's
 * clock to the phone's.
 */
#include "live_activity/push_tracker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "task/hud_timeline.hpp"
#include "task/narration.hpp"
#include "task/task_text.hpp"

namespace live_activity {

namespace {

using presentation::HUDState;
using presentation::TaskActivityPhase;

// In characters, with the ellipsis counted: a text of 121 characters becomes its first 119 plus
// "…", 120 in all.
constexpr std::size_t clipLimit = 120;

double unixSeconds(Date t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::optional<std::string> trimmedOrNil(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = presentation::trimBlanksAndLineBreaks(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string clipped(std::string text) {
  if (presentation::characterCount(text) <= clipLimit) return text;
  return presentation::firstCharacters(text, clipLimit - 1) + "…";
}

std::string orElse(const std::optional<std::string>& first, std::string_view fallback) {
  return first ? *first : std::string(fallback);
}

// The phase counts only once progress has gone past "received" and "understanding"; before that
// the step is 1 even if the phase is "verifying".
std::int64_t stepByProgress(const presentation::HUDTaskFacts& facts) {
  if (!facts.progressKind || *facts.progressKind == "received" || *facts.progressKind == "understanding") return 1;
  return facts.phase == "verifying" ? 3 : 2;
}

template <typename Case>
std::optional<std::string> summaryIf(const agent::AgentActivity& activity) {
  if (const auto* state = std::get_if<Case>(&activity.state)) return trimmedOrNil(state->summary);
  return std::nullopt;
}

std::optional<presentation::ReferenceDate> referenceDate(const std::optional<Date>& date) {
  if (!date) return std::nullopt;
  return presentation::ReferenceDate::from(*date);
}

// Restored content may carry any number; one out of every calendar's range
// is held at the range's edge.
Date wallTime(presentation::ReferenceDate date) {
  constexpr double limit = platform::referenceDateLimitSeconds;
  // NaN is replaced first because clamp cannot order it against the bounds. The result is
  // dereferenced unchecked, which relies on the value being within the limit by then.
  return *presentation::ReferenceDate{std::isnan(date.seconds) ? 0.0 : std::clamp(date.seconds, -limit, limit)}
              .wallTime();
}

std::optional<Date> wallTime(const std::optional<presentation::ReferenceDate>& date) {
  if (!date) return std::nullopt;
  return wallTime(*date);
}

}  // namespace

static LiveActivityPush makePush(LiveActivityPush::Event event, const LiveActivityPushTracker::Snapshot& s,
                                 std::int64_t timestamp) {
  LiveActivityPush push;
  push.event = event;
  push.content = s.content;
  push.state = s.state;
  push.timestamp = timestamp;
  return push;
}

bool isEndState(HUDState state) { return presentation::showRule(state) == presentation::HUDShowRule::end; }

int endLinger(HUDState state) {
  if (state == HUDState::done) return 3;
  if (state == HUDState::stopped) return 2;
  return 4;
}

std::optional<std::string> firstNarrationSentence(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto sentence = presentation::narrationSentence(presentation::stripStockSentences(*text));
  if (sentence.empty()) return std::nullopt;
  return sentence;
}

LiveActivityPushTracker LiveActivityPushTracker::following(std::string taskID, double sentAt, Date now) {
  LiveActivityPushTracker tracker;
  tracker.taskID = std::move(taskID);
  const double difference = sentAt - unixSeconds(now);
  // The skew is the phone's clock minus the Mac's: sentAt 1000 received at 997.5 gives 2.5. A
  // difference that is not finite or is beyond an hour either way counts as no skew at all, not as
  // one hour.
  tracker.skew = std::isfinite(difference) && std::abs(difference) <= 3600 ? difference : 0;
  tracker.since = now;
  return tracker;
}

std::int64_t LiveActivityPushTracker::phoneSeconds(Date t) const {
  // Rounded up, so a fraction never lands before the moment meant: 100.2 with a skew of 2.5 gives
  // 103. The range tests below are written negated so that NaN, which fails every comparison, also
  // returns early and never reaches the integer cast.
  const double seconds = std::ceil(unixSeconds(t) + skew);
  // Far outside any real clock; kept in range rather than left undefined.
  if (!(seconds < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  if (!(seconds > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(seconds);
}

std::int64_t LiveActivityPushTracker::nextTimestamp(Date now) {
  // Two calls within phone second 500 give 500 and 501; if the clock then steps back to 490, the
  // next call still gives 502.
  const auto t = phoneSeconds(now);
  // A damaged saved value at the top of the range holds there.
  if (t > lastTimestamp) lastTimestamp = t;
  else if (lastTimestamp < std::numeric_limits<std::int64_t>::max()) ++lastTimestamp;
  return lastTimestamp;
}

// Chooses the texts by state and falls back to the goal, then the Mac's name, where the activity
// has nothing usable. Blank texts count as missing. The times are not set here; snapshot adds
// them.
presentation::TaskActivityContent LiveActivityPushTracker::content(const agent::AgentActivity& activity,
                                                                   const presentation::HUDTaskFacts& facts,
                                                                   HUDState state, std::string_view macName) {
  const auto goal = trimmedOrNil(activity.goal);
  std::optional<std::string> workingStep;
  if (const auto* working = std::get_if<agent::AgentActivity::Working>(&activity.state))
    workingStep = trimmedOrNil(working->step);
  const std::string mac(macName);
  const auto stepOrTitle = orElse(workingStep, presentation::title(state));

  presentation::TaskActivityContent c;
  c.step = stepByProgress(facts);
  c.totalSteps = 3;
  switch (state) {
    case HUDState::approval:
      c.phase = TaskActivityPhase::needsApproval;
      c.title = "Approval needed";
      c.subtitle = orElse(summaryIf<agent::AgentActivity::AwaitingApproval>(activity), mac);
      c.stepLabel = "Waiting for you";
      break;
    case HUDState::done:
      c.phase = TaskActivityPhase::done;
      c.title = orElse(summaryIf<agent::AgentActivity::Finished>(activity), "Done");
      c.subtitle = orElse(goal, mac);
      c.stepLabel = "Finished on " + mac;
      // Overrides the step taken from the progress facts, so a finished task shows 3 of 3 whatever
      // was last reported.
      c.step = 3;
      break;
    case HUDState::stopped:
      c.phase = TaskActivityPhase::stopped;
      c.title = "Task stopped";
      c.subtitle = orElse(goal, mac);
      c.stepLabel = "Stopped on " + mac;
      break;
    case HUDState::failed: {
      // The summary is used twice: its first sentence as the title and the end line, the whole of
      // it as the subtitle. When no sentence is left, the title is the state's own and no end line
      // is set.
      const auto failure = summaryIf<agent::AgentActivity::CouldNotFinish>(activity);
      const auto sentence = trimmedOrNil(firstNarrationSentence(failure));
      c.phase = TaskActivityPhase::failed;
      c.title = orElse(sentence, presentation::title(HUDState::failed));
      c.subtitle = failure ? *failure : orElse(goal, mac);
      c.stepLabel = "Ended on " + mac;
      // Clipped here because the shared clipping after the switch covers only the title, subtitle
      // and step label.
      if (sentence) c.endLine = clipped(*sentence);
      break;
    }
    case HUDState::waiting:
    case HUDState::blocked:
    case HUDState::paused:
      c.phase = TaskActivityPhase::needsYou;
      c.title = orElse(goal, mac);
      c.subtitle = mac;
      c.stepLabel = stepOrTitle;
      break;
    case HUDState::partial:
    case HUDState::needsAction:
    case HUDState::usagePaused:
      c.phase = TaskActivityPhase::failed;
      c.title = orElse(goal, mac);
      c.subtitle = mac;
      c.stepLabel = stepOrTitle;
      break;
    default:  // listening, thinking, speaking, cooking, checking, retrying, pausing
      c.phase = TaskActivityPhase::working;
      c.title = orElse(goal, mac);
      c.subtitle = mac;
      c.stepLabel = stepOrTitle;
      break;
  }
  c.title = clipped(std::move(c.title));
  c.subtitle = clipped(std::move(c.subtitle));
  c.stepLabel = clipped(std::move(c.stepLabel));
  c.hudState = std::string(presentation::rawValue(state));
  return c;
}

// Gives none when the activity has no summary or its facts match no state; the ledger and
// endSeenAt are then left untouched.
std::optional<LiveActivityPushTracker::Snapshot> LiveActivityPushTracker::snapshot(
    const agent::AgentActivity& activity, std::string_view macName, Date now) {
  const auto facts = activity.summary();
  if (!facts) return std::nullopt;
  const auto state = presentation::hudStateFromFacts(*facts);
  if (!state) return std::nullopt;
  auto c = content(activity, *facts, *state, macName);

  if (const auto& clock = activity.hudClock) {
    c.startedAt = presentation::ReferenceDate::from(clock->start);
    c.pausedAt = referenceDate(clock->pausedAt);
    c.pausedSeconds = clock->pausedSeconds;
    c.endedAt = referenceDate(clock->endedAt);
  } else {
    // Without a clock from the agent, pauses are measured from the states noted here, so their
    // accuracy depends on how often snapshots are taken.
    ledger.note(*state, now);
    c.pausedAt = referenceDate(ledger.pausedAt);
    c.pausedSeconds = ledger.pausedSeconds;
  }
  if (isEndState(*state)) {
    // The first sighting is kept, so later snapshots repeat the same end time. Using now each time
    // would make Shown differ on every call and push the end again and again.
    if (!endSeenAt) endSeenAt = now;
    if (!c.endedAt) c.endedAt = presentation::ReferenceDate::from(*endSeenAt);
  }
  // A direct completion raises no alert and is dismissed at once in advance.
  const bool direct = facts->terminal == "completed" && !activity.hasWork;
  return Snapshot{std::move(c), *state, direct};
}

// Only these fields decide whether a push is due. A new title, subtitle or step label alone causes
// none; it travels with the next push that one of these fields brings about.
LiveActivityPushTracker::Shown LiveActivityPushTracker::shownOf(const Snapshot& s) {
  return Shown{s.state,
               s.content.phase,
               wallTime(s.content.startedAt),
               wallTime(s.content.pausedAt),
               s.content.pausedSeconds,
               wallTime(s.content.endedAt)};
}

void LiveActivityPushTracker::adopt(const agent::AgentActivity* activity, std::string_view macName, Date now) {
  if (!activity || activity->taskID != taskID) return;
  auto s = snapshot(*activity, macName, now);
  if (!s) return;
  followed = true;
  shown = shownOf(*s);
  lastContent = std::move(s->content);
}

// Ends an activity whose task has gone, with the last content recorded and no linger. It does not
// mark the tracker as ended, so a second call would build another end; the pusher prevents that by
// retiring the registration.
std::optional<std::vector<LiveActivityPush>> LiveActivityPushTracker::closingPush(Date now) {
  if (!shown || isEndState(shown->state) || !lastContent) return std::nullopt;
  LiveActivityPush push;
  push.event = LiveActivityPush::Event::end;
  push.content = *lastContent;
  push.state = shown->state;
  push.timestamp = nextTimestamp(now);
  push.dismissalDate = phoneSeconds(now);
  return std::vector{std::move(push)};
}

LiveActivityPushTracker::Decision LiveActivityPushTracker::advance(const agent::AgentActivity* activity,
                                                                   std::string_view macName, Date now) {
  // No activity, or one for another task: a task not yet seen may still appear, so the tracker
  // waits. A task seen before is closed, or is finished if its end state was already recorded.
  if (!activity || activity->taskID != taskID) {
    if (!followed) return Nothing{};
    if (auto pushes = closingPush(now)) return Close{std::move(*pushes)};
    return Finished{};
  }
  auto s = snapshot(*activity, macName, now);
  if (!s) return Nothing{};
  const auto next = shownOf(*s);

  if (!followed) {
    followed = true;
    // Past the window, the code falls through with shown still empty, so the first sighting is
    // pushed like any other change.
    if (now < since + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(adoptWindowSeconds))) {
      shown = next;
      lastContent = s->content;
      return Nothing{};
    }
  }
  if (shown && *shown == next) return Nothing{};

  // Only a change of state can alert. A change in, say, pausedSeconds within the same state sends
  // a silent update.
  const bool alert = (!shown || shown->state != s->state) && presentation::isAlerting(s->state) && !s->direct;
  // Recorded when the pushes are built, not when they arrive; getting them delivered is left to
  // the pusher.
  shown = next;
  lastContent = s->content;

  std::vector<LiveActivityPush> pushes;
  if (!isEndState(s->state)) {
    auto update = makePush(LiveActivityPush::Event::update, *s, nextTimestamp(now));
    update.staleDate = update.timestamp + staleAfterSeconds;
    update.alert = alert;
    pushes.push_back(std::move(update));
    return Send{std::move(pushes)};
  }

  const Date endedAt = s->content.endedAt ? wallTime(*s->content.endedAt) : now;
  // The linger runs from the later of the two times: done with an end at 100 seen at 105 is
  // dismissed at 108, not at 103.
  const Date base = std::max(now, endedAt);
  const Date dismissAt =
      s->direct ? now : base + std::chrono::duration_cast<Date::duration>(std::chrono::seconds(endLinger(s->state)));
  // The alert goes out on an update of its own ahead of the end. Built first, it takes the lower
  // timestamp, for example 500 against 501 for the end.
  if (alert) {
    auto update = makePush(LiveActivityPush::Event::update, *s, nextTimestamp(now));
    update.alert = true;
    pushes.push_back(std::move(update));
  }
  auto end = makePush(LiveActivityPush::Event::end, *s, nextTimestamp(now));
  end.dismissalDate = phoneSeconds(dismissAt);
  pushes.push_back(std::move(end));
  return Send{std::move(pushes)};
}

}  // namespace live_activity
