/*
 * Chooses the words, icon and stop title of the activity card from the task's current state.
 * activityPanelContent visits the state variant, lets the matching overload fill one content
 * value, then joins the title and subtitle into the spoken announcement. activityPanelProgress is
 * separate because its answer also depends on the time passed in; it gives rows only for a working
 * task, the same state for which the content sets showsProgress.
 */
#include "presentation/activity_panel_view.hpp"

#include <vector>

#include "billing/plan_contents.hpp"
#include "task/narration.hpp"
#include "task/reply_markdown.hpp"

namespace presentation {

namespace {

using A = agent::AgentActivity;

ActivityPanelIcon appIcon() { return {}; }
ActivityPanelIcon kitIcon(const char* name, HUDColor color) { return {name, color, 28}; }

// The stop button's title where the task can be stopped.
std::string stopRule(const A& activity) {
  // Both the waiting flag and a contract are needed: a contract present while nobody is waited for
  // does not change the title.
  if (activity.waitingForUser && activity.waitContract) return activity.waitContract->cancel ? "Cancel" : "Stop";
  return "Stop";
}

std::optional<std::string> nonEmptyPlain(const std::string& markdown) {
  if (markdown.empty()) return std::nullopt;
  return ReplyMarkdown::plainText(markdown);
}

}  // namespace

ActivityPanelContent activityPanelContent(const std::string& device, const A& activity,
                                          const billing::BillingStatus* billing, const FormatLocale& locale) {
  const auto& style = activityPanelStyle;
  ActivityPanelContent c;
  // The visitor writes through references to this call's locals, so it must not outlive the call.
  // std::visit needs an overload for every alternative: a state added to the variant does not
  // compile until it is handled here.
  struct Visitor {
    const std::string& device;
    const A& activity;
    const billing::BillingStatus* billing;
    const FormatLocale& locale;
    const ActivityPanelStyle& style;
    ActivityPanelContent& c;
    void operator()(const A::Working& working) const {
      c.icon = appIcon();
      c.title = "Tavrin is working";
      c.subtitle = "Requested from " + device;
      c.stopTitle = stopRule(activity);
      // The goal comes first, then the instructions in their stored order.
      if (working.goal) c.quotedLines.push_back(*working.goal);
      for (const auto& line : activity.instructions) c.quotedLines.push_back(line);
      c.showsProgress = true;
    }
    void operator()(const A::AwaitingApproval& waiting) const {
      c.icon = appIcon();
      c.title = "Waiting for approval";
      c.subtitle = "On " + device;
      if (!waiting.summary.empty()) c.detail = "Waiting for approval on the phone: " + waiting.summary;
      c.stopTitle = stopRule(activity);
    }
    // Leaves stopTitle unset, as the two other ended outcomes below do, so the card has no stop
    // button.
    void operator()(const A::Finished& finished) const {
      c.icon = kitIcon("checkmark-shield-fill", style.finished);
      c.title = "Done";
      c.subtitle = nonEmptyPlain(finished.summary);
    }
    void operator()(const A::CouldNotFinish& failed) const {
      c.icon = appIcon();
      // Only the first sentence of the outcome is shown, or "Ended" when the split yields none.
      // The title stays empty, so the subtitle alone makes up the announcement.
      const auto sentences = splitSentences(outcomeText(failed.summary));
      c.subtitle = ReplyMarkdown::plainText(sentences.empty() ? std::string("Ended") : sentences.front());
    }
    void operator()(const A::Ended& ended) const {
      c.icon = ended.continues ? kitIcon("pause-circle-fill", style.pause) : appIcon();
      c.title = ended.title;
      c.subtitle = nonEmptyPlain(ended.summary);
    }
    // Idle uses the working card's title and subtitle but has no stop button, quoted lines or
    // progress.
    void operator()(const A::Idle&) const {
      c.icon = appIcon();
      c.title = "Tavrin is working";
      c.subtitle = "Requested from " + device;
    }
    void operator()(const A::ControlledByPhone&) const {
      c.icon = kitIcon("iphone", style.accent);
      c.title = device + " is controlling this Mac";
      c.subtitle = "Take Over \u00b7 Tavrin is paused";
      c.detail = "Pointer and keyboard input is coming from the phone.";
    }
    void operator()(const A::Resuming&) const {
      c.icon = appIcon();
      c.title = "Take Over ended";
      c.subtitle = "Tavrin is checking the screen before it continues";
      c.detail = "Tavrin has resumed control.";
      c.stopTitle = stopRule(activity);
    }
    void operator()(const A::PausedForUsage&) const {
      c.icon = kitIcon("pause-circle-fill", style.pause);
      c.title = "Paused, AI usage used up";
      c.subtitle = billing::usagePauseMessage(billing, locale);
    }
    void operator()(const A::PausedByUser&) const {
      c.icon = kitIcon("pause-circle-fill", style.pause);
      c.title = "Paused";
      c.subtitle = "Requested from " + device;
      c.stopTitle = stopRule(activity);
    }
    void operator()(const A::DisconnectedWhilePaused&) const {
      c.icon = kitIcon("iphone", style.accent);
      c.title = device + " disconnected";
      c.subtitle = "Tavrin stays paused";
      c.detail = "The task continues after the phone hands back control.";
      // A fixed title instead of stopRule, so a pending wait contract cannot turn it into
      // "Cancel".
      c.stopTitle = "Stop task";
    }
  };
  std::visit(Visitor{device, activity, billing, locale, style, c}, activity.state);
  std::vector<std::string> spoken;
  // Title "Done" with subtitle "File saved" is spoken as "Done. File saved"; an empty part is left
  // out together with its separator. Detail and quoted lines are not announced.
  if (!c.title.empty()) spoken.push_back(c.title);
  if (c.subtitle && !c.subtitle->empty()) spoken.push_back(*c.subtitle);
  for (std::size_t i = 0; i < spoken.size(); ++i) c.announcement += (i ? ". " : "") + spoken[i];
  return c;
}

std::optional<ActivityPanelProgress> activityPanelProgress(const A& activity, double uptime) {
  const auto* working = std::get_if<A::Working>(&activity.state);
  if (!working) return std::nullopt;
  const std::vector<ProductPresenter::Change> changes(activity.productChanges.begin(), activity.productChanges.end());
  const auto shown = ProductPresenter::shownState(changes, uptime, 0.8, 1.2);
  if (!shown) return std::nullopt;
  ActivityPanelProgress p;
  // Researching and working share one word, so moving between them leaves the phase word
  // unchanged.
  switch (*shown) {
    case ProductState::thinking: p.phaseWord = "Brainstorming"; break;
    case ProductState::researching:
    case ProductState::working: p.phaseWord = "Cooking"; break;
    case ProductState::waiting: p.phaseWord = "Waiting for you"; break;
  }
  // The step is held back under "Brainstorming" even when the task already has one.
  if (working->step && *shown != ProductState::thinking) p.step = working->step;
  // Follows the activity itself, not the shown state, so the wait line can stand beside any phase
  // word.
  if (activity.waitingForUser && activity.waitContract) p.waitLine = activity.waitContract->hint();
  return p;
}

}  // namespace presentation
