#pragma once
// What one phone's Live Activity for one agent task last showed, and the
// rules that turn the agent's current activity into its next pushes. A
// plain value, used only on the pusher's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/agent_activity.hpp"
#include "live_activity/push.hpp"
#include "task/hud_timeline.hpp"

namespace live_activity {

using presentation::Date;

// Done, stopped, failed, partial, needs action, usage paused.
bool isEndState(presentation::HUDState state);
// How long an ended Live Activity stays, in seconds.
int endLinger(presentation::HUDState state);

// The narration's first sentence of a text, stock sentences left out;
// none when nothing is left.
std::optional<std::string> firstNarrationSentence(const std::optional<std::string>& text);

struct LiveActivityPushTracker {
  struct Shown {
    presentation::HUDState state = presentation::HUDState::thinking;
    presentation::TaskActivityPhase phase = presentation::TaskActivityPhase::working;
    std::optional<Date> startedAt;
    std::optional<Date> pausedAt;
    double pausedSeconds = 0;
    std::optional<Date> endedAt;
    bool operator==(const Shown&) const = default;
  };

  struct Snapshot {
    presentation::TaskActivityContent content;
    presentation::HUDState state = presentation::HUDState::thinking;
    bool direct = false;  // completed without ever reporting work
  };

  struct Send {
    std::vector<LiveActivityPush> pushes;
  };
  struct Close {
    std::vector<LiveActivityPush> pushes;
  };
  struct Nothing {};
  struct Finished {};
  using Decision = std::variant<Send, Close, Nothing, Finished>;

  // A first sighting this soon after following is taken as what the phone
  // already shows.
  static constexpr double adoptWindowSeconds = 10;
  static constexpr std::int64_t staleAfterSeconds = 900;

  std::string taskID;
  double skew = 0;  // seconds from the Mac's clock to the phone's
  Date since{};
  std::optional<Shown> shown;
  std::optional<presentation::TaskActivityContent> lastContent;
  std::int64_t lastTimestamp = 0;
  bool followed = false;
  presentation::HUDPauseLedger ledger;
  std::optional<Date> endSeenAt;

  // A new registration: the phone's clock offset is trusted up to an hour.
  static LiveActivityPushTracker following(std::string taskID, double sentAt, Date now);

  void adopt(const agent::AgentActivity* activity, std::string_view macName, Date now);
  Decision advance(const agent::AgentActivity* activity, std::string_view macName, Date now);
  std::optional<std::vector<LiveActivityPush>> closingPush(Date now);
  // Rises by at least one on every call; holds at the largest value.
  std::int64_t nextTimestamp(Date now);
  std::optional<Snapshot> snapshot(const agent::AgentActivity& activity, std::string_view macName, Date now);

  static presentation::TaskActivityContent content(const agent::AgentActivity& activity,
                                                   const presentation::HUDTaskFacts& facts,
                                                   presentation::HUDState state, std::string_view macName);

  // ⌈t + skew⌉ in whole seconds since 1970.
  std::int64_t phoneSeconds(Date t) const;

 private:
  static Shown shownOf(const Snapshot& snapshot);
};

}  // namespace live_activity
