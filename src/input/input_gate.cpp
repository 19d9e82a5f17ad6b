/*
 * Sorts each phone message by kind, works out the phone's authority from the facts, and turns both
 * into an ordered list of effects. admit handles an arriving message: it applies it, refuses it,
 * or queues it while a takeover is pending. reevaluate then publishes a changed authority and
 * replays that queue through decide, the same step admit ends in. Both paths share the per-phone
 * maps, above all the record of pressed buttons and keys, which lets a release through even when
 * other input is refused. Callers must run the effects in list order, because a Release may have
 * to come before replayed presses.
 */
#include "input/input_gate.hpp"

#include <algorithm>
#include <cmath>

namespace input {

namespace {

using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::SystemCommand;

// Messages are grouped by the check they need: absolute pointer input needs a valid display, power
// commands need control while a task runs, and media commands and target updates skip the
// authority check. The remaining input kinds only need an authority that admits input.
enum class InputKind {
  absolutePointer,
  relativePointer,
  keyboardEntry,
  clipboardSync,
  appActivation,
  interfaceCommand,
  powerCommand,
  mediaCommand,
  targetUpdate,
  notInput,
};

InputKind systemCommandKind(SystemCommand command) {
  switch (command) {
    case SystemCommand::missionControl:
    case SystemCommand::launchpad:
    case SystemCommand::spotlight:
    case SystemCommand::appSwitcher:
    case SystemCommand::showDesktop:
      return InputKind::interfaceCommand;
    case SystemCommand::lockScreen:
    case SystemCommand::sleep:
    case SystemCommand::restart:
    case SystemCommand::shutdown:
      return InputKind::powerCommand;
    case SystemCommand::mute:
    case SystemCommand::volumeUp:
    case SystemCommand::volumeDown:
    case SystemCommand::playPause:
    case SystemCommand::previousTrack:
    case SystemCommand::nextTrack:
      return InputKind::mediaCommand;
  }
  // Reached only by a value outside the listed commands; it then counts as no input and admit
  // ignores it.
  return InputKind::notInput;
}

// For system commands and input targets the payload is checked as well as the kind, so a message
// whose payload does not match is ignored. admit relies on this when it dereferences the target
// payload without a test.
InputKind kindOf(const ProtocolMessage& message) {
  switch (message.kind) {
    case MessageKind::mouseMove:
    case MessageKind::mouseButton:
    case MessageKind::mouseClick:
    case MessageKind::mouseDragged:
      return InputKind::absolutePointer;
    case MessageKind::scroll:
    case MessageKind::mouseMoveRelative:
    case MessageKind::mouseClickCurrent:
    case MessageKind::mouseButtonCurrent:
      return InputKind::relativePointer;
    case MessageKind::textInput:
    case MessageKind::specialKey:
    case MessageKind::keyboardInput:
      return InputKind::keyboardEntry;
    case MessageKind::clipboardUpdate:
      return InputKind::clipboardSync;
    case MessageKind::activateApplication:
      return InputKind::appActivation;
    case MessageKind::systemCommand:
      if (const auto* p = message.payloadAs<protocol::SystemCommandPayload>()) return systemCommandKind(p->command);
      return InputKind::notInput;
    case MessageKind::inputTarget:
      return message.payloadAs<protocol::InputTargetPayload>() ? InputKind::targetUpdate : InputKind::notInput;
    default:
      return InputKind::notInput;
  }
}

bool finite(const protocol::NormalizedPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(float dx, float dy) { return std::isfinite(dx) && std::isfinite(dy); }

// The button a release message lets go of, when it is one.
std::optional<protocol::MouseButton> releasedButton(const ProtocolMessage& message) {
  // Payload type and message kind must both fit. A press gives none, just like a message that is
  // no button message at all.
  if (const auto* p = message.payloadAs<protocol::MouseButtonPayload>(); p && message.kind == MessageKind::mouseButton)
    return p->isDown ? std::nullopt : std::optional(p->button);
  if (const auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>();
      p && message.kind == MessageKind::mouseButtonCurrent)
    return p->isDown ? std::nullopt : std::optional(p->button);
  return std::nullopt;
}

std::optional<protocol::SpecialKey> releasedKey(const ProtocolMessage& message) {
  if (const auto* p = message.payloadAs<protocol::SpecialKeyPayload>(); p && message.kind == MessageKind::specialKey)
    return p->isDown ? std::nullopt : std::optional(p->key);
  return std::nullopt;
}

bool isRelease(const ProtocolMessage& message) { return releasedButton(message) || releasedKey(message); }

// None means that the state does not refuse outright, which includes takeoverPending. Callers must
// deal with that state themselves: admit queues the message, and replayHeld returns before it gets
// here.
std::optional<RefusalReason> refusalFor(AuthorityState state) {
  switch (state) {
    case AuthorityState::agentActing: return RefusalReason::agentActing;
    case AuthorityState::resuming: return RefusalReason::resuming;
    case AuthorityState::otherDeviceTask: return RefusalReason::otherDeviceTask;
    case AuthorityState::screenLocked: return RefusalReason::screenLocked;
    case AuthorityState::allowed:
    case AuthorityState::takeoverPending:
    case AuthorityState::takeoverActive:
      return std::nullopt;
  }
  return std::nullopt;
}

// The phone's activity for the task that acts on the Mac, when the phone owns
// that task and its activity is about it.
const agent::AgentActivity* ownTaskActivity(const DeviceID& phone, const HostInputGate::Facts& facts) {
  // The result points into facts.activities, so it is valid only as long as the caller's facts
  // are. A task without an owner, or an activity without a task, compares unequal and gives null.
  const auto& task = facts.task.task;
  if (!task || task->owner != phone) return nullptr;
  auto it = facts.activities.find(phone);
  if (it == facts.activities.end() || it->second.taskID != task->id) return nullptr;
  return &it->second;
}

// Removes the phone's entry together with its last value. holdsButton only tests whether an entry
// exists, so an empty set left behind would report a button as held.
template <typename Set>
void eraseFrom(std::map<DeviceID, Set>& sets, const DeviceID& phone, const typename Set::value_type& value) {
  auto it = sets.find(phone);
  if (it == sets.end()) return;
  it->second.erase(value);
  if (it->second.empty()) sets.erase(it);
}

}  // namespace

// Goes by the payload type alone. Messages without coordinates or deltas, such as keys and text,
// count as finite.
bool hasFiniteGeometry(const ProtocolMessage& message) {
  if (const auto* p = message.payloadAs<protocol::MouseMovePayload>()) return finite(p->position);
  if (const auto* p = message.payloadAs<protocol::MouseButtonPayload>()) return finite(p->position);
  if (const auto* p = message.payloadAs<protocol::MouseClickPayload>()) return finite(p->position);
  if (const auto* p = message.payloadAs<protocol::MouseDraggedPayload>()) return finite(p->position);
  if (const auto* p = message.payloadAs<protocol::ScrollPayload>()) return finite(p->deltaX, p->deltaY);
  if (const auto* p = message.payloadAs<protocol::MouseMoveRelativePayload>()) return finite(p->deltaX, p->deltaY);
  return true;
}

// One expired item marks the whole batch, since replaying only the newer part would tear a gesture
// apart. With items from 0 s and 1.9 s drained at 2.1 s, the first is 2.1 s old, so both lose
// their keep flag unless they are releases; at exactly 2 s both would be kept. The instant passed
// in must not be earlier than the stored ones: the unsigned difference would wrap and count as
// expired.
std::vector<std::pair<ProtocolMessage, bool>> HeldInput::drain(Instant now) {
  const bool expired =
      std::any_of(items.begin(), items.end(), [now](const auto& item) { return now - item.second > expiry; });
  std::vector<std::pair<ProtocolMessage, bool>> out;
  out.reserve(items.size());
  for (auto& [message, instant] : items) {
    const bool keep = !expired || isRelease(message);
    out.emplace_back(std::move(message), keep);
  }
  // The messages were moved out above, so the remaining shells must not be seen by a later call.
  items.clear();
  return out;
}

// The first matching rule wins, so the order matters. A locked screen overrides everything, then a
// task that is not this phone's, and only then does the phone's own activity count. An activity
// about another task, or about none, leaves the phone allowed.
AuthorityState HostInputGate::authorityState(const DeviceID& phone, const Facts& facts) const {
  if (facts.screenLocked) return AuthorityState::screenLocked;
  const auto& task = facts.task.task;
  if (!task) return AuthorityState::allowed;
  if (!task->owner || *task->owner != phone) return AuthorityState::otherDeviceTask;
  auto it = facts.activities.find(phone);
  if (it == facts.activities.end() || !it->second.taskID || *it->second.taskID != task->id)
    return AuthorityState::allowed;
  const agent::AgentActivity& activity = it->second;
  using A = agent::AgentActivity;
  const bool phoneHasControl = activity.stateIs<A::ControlledByPhone>() || activity.stateIs<A::DisconnectedWhilePaused>();
  // Tested before the takeover request and the working state, so an agent that waits for the user
  // never blocks the phone's input or makes it queue.
  if (activity.waitingForUser) return phoneHasControl ? AuthorityState::takeoverActive : AuthorityState::allowed;
  // A takeover request counts only while the agent is working or resuming. It must be tested
  // before those two states, which would otherwise refuse the input instead of queueing it.
  if (activity.takeoverRequested && (activity.stateIs<A::Working>() || activity.stateIs<A::Resuming>()))
    return AuthorityState::takeoverPending;
  if (activity.stateIs<A::Working>()) return AuthorityState::agentActing;
  if (activity.stateIs<A::Resuming>()) return AuthorityState::resuming;
  if (phoneHasControl) return AuthorityState::takeoverActive;
  return AuthorityState::allowed;
}

HostInputGate::Effects HostInputGate::admit(const ProtocolMessage& message, const DeviceID& phone,
                                            const Facts& facts, Instant now, const DisplayLayout& layout) {
  const InputKind kind = kindOf(message);
  // No effects at all, not even a refusal: the message is not the gate's concern.
  if (kind == InputKind::notInput) return {};

  // A position or delta that is not a number must never reach the injectors'
  // arithmetic. Such a message is dropped; only a release of something this
  // phone holds still lets go (at the current pointer location).
  if (!hasFiniteGeometry(message)) return releasePassThrough(message, phone);

  if (kind == InputKind::targetUpdate) {
    // A new target must not overtake queued input, whose positions belong to the earlier target,
    // so it joins the queue behind it. With nothing queued, or with the queue full, it takes
    // effect at once.
    auto heldIt = held.find(phone);
    if (heldIt != held.end() && !heldIt->second.items.empty() && heldIt->second.items.size() < HeldInput::capacity) {
      heldIt->second.items.emplace_back(message, now);
      return {};
    }
    takeTarget(phone, *message.payloadAs<protocol::InputTargetPayload>());
    return {Apply{phone, message, std::nullopt}};
  }
  // Media commands pass before the authority is looked at, so volume and playback also work while
  // the screen is locked or the agent acts.
  if (kind == InputKind::mediaCommand) return {Apply{phone, message, std::nullopt}};

  const AuthorityState state = authorityState(phone, facts);
  if (auto reason = refusalFor(state)) {
    // Tried before refusing, so that a button or key pressed while input was still allowed does
    // not stay down after the authority has changed.
    Effects passed = releasePassThrough(message, phone);
    if (!passed.empty()) return passed;
    return refuse(*reason, phone, now, &message);
  }
  if (state == AuthorityState::takeoverPending) {
    HeldInput& input = held[phone];
    // A full queue refuses the newcomer and keeps the older messages: with 256 queued, the 257th
    // gets a refusal.
    if (input.items.size() >= HeldInput::capacity) return refuse(RefusalReason::takeoverPending, phone, now, &message);
    input.items.emplace_back(message, now);
    return {};
  }

  // Holds the layout by reference and is used only during this call. Without a display number it
  // looks up the main display.
  const BoundsLookup bounds = [&layout](std::optional<std::uint32_t> display) -> std::optional<DisplayRect> {
    auto it = layout.bounds.find(display.value_or(layout.mainDisplay));
    if (it == layout.bounds.end()) return std::nullopt;
    return it->second;
  };
  return decide(message, phone, state, facts, now, bounds);
}

// Expects a state that is neither refusing nor takeoverPending; both callers sort those out first.
// That leaves allowed and takeoverActive.
HostInputGate::Effects HostInputGate::decide(const ProtocolMessage& message, const DeviceID& phone,
                                             AuthorityState state, const Facts& facts, Instant now,
                                             const BoundsLookup& bounds) {
  std::optional<DisplayRect> display;
  switch (kindOf(message)) {
    case InputKind::absolutePointer:
      display = displayCheck(phone, bounds);
      if (!display) {
        // Letting go needs no valid position, so a button this phone holds is released even when
        // its display is stale.
        Effects passed = releasePassThrough(message, phone);
        if (!passed.empty()) return passed;
        return refuse(RefusalReason::staleDisplay, phone, now, &message);
      }
      break;
    case InputKind::powerCommand:
      // While the phone's own task runs, only a phone that has taken control
      // may lock, sleep, restart or shut down the Mac.
      if (state == AuthorityState::allowed && facts.task.task)
        return refuse(RefusalReason::agentActing, phone, now, &message);
      break;
    default:
      break;
  }
  // Comes after the checks, so that only input that is really applied counts as pressed. Noting a
  // refused press would later produce a release for something that never went down.
  noteHeld(message, phone);
  Effects effects{Apply{phone, message, display}};
  // Under takeoverActive the phone already has control, so its input is not reported as manual.
  if (state == AuthorityState::allowed) appendManualInputEffects(effects, phone, facts, now);
  return effects;
}

// A phone that chose a target must have a run with the same display and the same generation. A
// target of display 5, generation 3 fails when the only run is display 5, generation 4, because
// the phone's positions then refer to an older capture. Without a target the main display is used
// and no run is needed.
std::optional<DisplayRect> HostInputGate::displayCheck(const DeviceID& phone, const BoundsLookup& bounds) const {
  std::optional<std::uint32_t> display;
  if (auto target = targets.find(phone); target != targets.end()) {
    auto phoneRuns = runs.find(phone);
    if (phoneRuns == runs.end()) return std::nullopt;
    const bool matches = std::any_of(phoneRuns->second.begin(), phoneRuns->second.end(), [&](const auto& entry) {
      return entry.second.display == target->second.displayID && entry.second.generation == target->second.generation;
    });
    if (!matches) return std::nullopt;
    display = target->second.displayID;
  }
  auto rect = bounds(display);
  if (!rect || rect->isNullOrEmpty()) return std::nullopt;
  return rect;
}

// Refused is produced for every call, and Unapplied is added for keyboardInput only. NotifyRefused
// is limited per phone, whatever the reason.
HostInputGate::Effects HostInputGate::refuse(RefusalReason reason, const DeviceID& phone, Instant now,
                                             const ProtocolMessage* message) {
  Effects effects{Refused{phone, reason}};
  if (message && message->kind == MessageKind::keyboardInput) effects.push_back(Unapplied{phone, *message, reason});
  // Refusals at 0 s, 0.4 s and 1.0 s give notices at 0 s and 1.0 s. A suppressed refusal does not
  // store its instant, so a steady stream of refusals still yields a notice each second instead of
  // silencing them for good.
  auto last = lastRefusalNotice.find(phone);
  if (last != lastRefusalNotice.end() && now >= last->second && now - last->second < refusalNoticeInterval)
    return effects;
  lastRefusalNotice[phone] = now;
  effects.push_back(NotifyRefused{phone, reason});
  return effects;
}

// Yields a Release rather than an Apply, and only for something this phone is recorded as holding.
// An empty result tells the caller to go on with its refusal. The record is cleared at once, so a
// repeated release message gives nothing.
HostInputGate::Effects HostInputGate::releasePassThrough(const ProtocolMessage& message, const DeviceID& phone) {
  if (auto key = releasedKey(message)) {
    auto it = heldKeys.find(phone);
    if (it == heldKeys.end() || !it->second.contains(*key)) return {};
    eraseFrom(heldKeys, phone, *key);
    return {Release{phone, {}, {*key}}};
  }
  if (auto button = releasedButton(message)) {
    auto it = heldButtons.find(phone);
    if (it == heldButtons.end() || !it->second.contains(*button)) return {};
    eraseFrom(heldButtons, phone, *button);
    return {Release{phone, {*button}, {}}};
  }
  return {};
}

// Display 0 clears the choice, after which displayCheck falls back to the main display.
void HostInputGate::takeTarget(const DeviceID& phone, const protocol::InputTargetPayload& target) {
  if (target.displayID == 0)
    targets.erase(phone);
  else
    targets[phone] = target;
}

// Keeps heldButtons and heldKeys in step with the messages that are applied; the release paths
// depend on them to know what is still down.
void HostInputGate::noteHeld(const ProtocolMessage& message, const DeviceID& phone) {
  auto press = [&](protocol::MouseButton button, bool isDown) {
    if (isDown)
      heldButtons[phone].insert(button);
    else
      eraseFrom(heldButtons, phone, button);
  };
  // A click presses and releases its button, whoever held it before.
  auto click = [&](protocol::MouseButton button) {
    // Covers all phones: if one phone holds the left button and another clicks it, the click's
    // release has already let it go, so the first phone's record goes too. The iterator is taken
    // from erase, since the erased one is no longer valid.
    for (auto it = heldButtons.begin(); it != heldButtons.end();) {
      it->second.erase(button);
      it = it->second.empty() ? heldButtons.erase(it) : std::next(it);
    }
  };
  switch (message.kind) {
    case MessageKind::mouseButton:
      if (const auto* p = message.payloadAs<protocol::MouseButtonPayload>()) press(p->button, p->isDown);
      break;
    case MessageKind::mouseButtonCurrent:
      if (const auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>()) press(p->button, p->isDown);
      break;
    case MessageKind::mouseClick:
      if (const auto* p = message.payloadAs<protocol::MouseClickPayload>()) click(p->button);
      break;
    case MessageKind::mouseClickCurrent:
      if (const auto* p = message.payloadAs<protocol::MouseClickCurrentPayload>()) click(p->button);
      break;
    case MessageKind::specialKey:
      if (const auto* p = message.payloadAs<protocol::SpecialKeyPayload>()) {
        if (p->isDown)
          heldKeys[phone].insert(p->key);
        else
          eraseFrom(heldKeys, phone, p->key);
      }
      break;
    default:
      break;
  }
}

// Reports that the user acts by hand on the phone's own task while the agent waits for approval or
// for the user. Input without a matching activity is not reported.
void HostInputGate::appendManualInputEffects(Effects& effects, const DeviceID& phone, const Facts& facts,
                                             Instant now) {
  const agent::AgentActivity* activity = ownTaskActivity(phone, facts);
  if (!activity) return;
  using A = agent::AgentActivity;
  bool manual;
  if (activity->stateIs<A::AwaitingApproval>())
    manual = true;
  else if (activity->stateIs<A::ControlledByPhone>() || activity->stateIs<A::DisconnectedWhilePaused>())
    manual = false;
  else
    manual = activity->waitingForUser;
  if (!manual) return;

  const std::string& taskID = facts.task.task->id;
  // Input for the same task joins the report already pending and does not push its due time back.
  // Inputs at 0, 100 and 240 ms give one report, due at 250 ms.
  if (pendingReport && pendingReport->taskID == taskID) return;
  // There is room for one pending report only, so the one for another task is sent now, before it
  // is overwritten.
  if (pendingReport) effects.push_back(ReportManualInput{pendingReport->taskID, pendingReport->generation});
  // Counts per task; a new map entry starts at zero, so the first report of a task has generation
  // 1.
  const std::int64_t generation = ++manualInputGenerations[taskID];
  const Instant due = now + manualInputReportDelay;
  pendingReport = PendingReport{taskID, generation, due};
  effects.push_back(ScheduleManualInputReport{due});
}

// The due instant identifies the report. If one due at 250 ms was replaced by one due at 350 ms,
// the call for 250 finds no match and leaves the newer report in place. Without an instant,
// whatever is pending is taken.
HostInputGate::Effects HostInputGate::takePendingReport(std::optional<Instant> due) {
  if (!pendingReport || (due && pendingReport->due != *due)) return {};
  Effects effects{ReportManualInput{pendingReport->taskID, pendingReport->generation}};
  pendingReport.reset();
  return effects;
}

// A link has one run at a time, so a new run replaces the link's previous one. A phone may have
// several links, and a run on any of them can satisfy displayCheck.
void HostInputGate::noteRun(const DeviceID& phone, const protocol::Uuid& videoLink, std::uint32_t display,
                            std::uint32_t generation) {
  runs[phone][videoLink] = Run{display, generation};
}

// The phone's target stays. Once its last link is forgotten, absolute pointer input for that
// target is refused as stale until a matching run is noted.
void HostInputGate::forget(const DeviceID& phone, const protocol::Uuid& videoLink) {
  auto it = runs.find(phone);
  if (it == runs.end()) return;
  it->second.erase(videoLink);
  if (it->second.empty()) runs.erase(it);
}

HostInputGate::Effects HostInputGate::reevaluate(const std::vector<DeviceID>& phones, const Facts& facts,
                                                 Instant now, const DisplayBoundsFunction& displayBounds) {
  // Sorting by text makes the order of effects independent of the caller's list, and it puts
  // duplicates side by side for unique, so that a phone listed twice is evaluated once.
  std::vector<std::pair<std::string, DeviceID>> ordered;
  ordered.reserve(phones.size());
  for (const auto& phone : phones) ordered.emplace_back(phone.uuidString(), phone);
  std::sort(ordered.begin(), ordered.end());
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

  // With no bounds function every lookup fails, so replayed absolute pointer input is refused as
  // stale.
  const BoundsLookup bounds = [&displayBounds](std::optional<std::uint32_t> display) -> std::optional<DisplayRect> {
    if (!displayBounds) return std::nullopt;
    return displayBounds(display);
  };

  Effects effects;
  for (const auto& [text, phone] : ordered) {
    const AuthorityState state = authorityState(phone, facts);
    auto previous = published.find(phone);
    if (previous == published.end() || previous->second != state) {
      std::optional<AuthorityState> before;
      // Copied before the new state is stored, because the iterator refers to the same map entry
      // and would then show the new value.
      if (previous != published.end()) before = previous->second;
      published[phone] = state;
      effects.push_back(Publish{phone, state});
      // Leaving control, or losing plain permission, lets go of what the
      // phone pressed.
      const bool demoted =
          before && ((*before == AuthorityState::takeoverActive && state != AuthorityState::takeoverActive) ||
                     (*before == AuthorityState::allowed && state != AuthorityState::allowed &&
                      state != AuthorityState::takeoverActive));
      // Going from allowed to agentActing or takeoverPending releases, while going from allowed to
      // takeoverActive keeps a drag alive. A first publication has no earlier state and releases
      // nothing.
      if (demoted) {
        Effects released = releaseEffects(phone);
        effects.insert(effects.end(), released.begin(), released.end());
      }
    }
    // Runs even when the state is unchanged, and after the release above, so that buttons pressed
    // by the replay are not let go again by it.
    Effects replayed = replayHeld(phone, state, facts, now, bounds);
    effects.insert(effects.end(), std::make_move_iterator(replayed.begin()), std::make_move_iterator(replayed.end()));
  }
  return effects;
}

// Empties the phone's queue once the takeover is decided either way, giving each message its
// effects in arrival order. While the takeover is still pending the queue stays untouched.
HostInputGate::Effects HostInputGate::replayHeld(const DeviceID& phone, AuthorityState state, const Facts& facts,
                                                 Instant now, const BoundsLookup& bounds) {
  if (state == AuthorityState::takeoverPending) return {};
  auto it = held.find(phone);
  if (it == held.end()) return {};
  // Taken out of the map first, so the queue is gone whatever the outcome and cannot be replayed
  // twice.
  HeldInput input = std::move(it->second);
  held.erase(it);

  Effects effects;
  for (auto& [message, keep] : input.drain(now)) {
    Effects step;
    // Target updates are taken over even when input is refused or the queue has expired, so that
    // the messages after them are checked against the right display.
    if (message.kind == MessageKind::inputTarget) {
      takeTarget(phone, *message.payloadAs<protocol::InputTargetPayload>());
      step.push_back(Apply{phone, message, std::nullopt});
    } else if (auto reason = refusalFor(state)) {
      // All messages share one instant, so a refused queue of 100 gives 100 Refused effects but at
      // most one notice.
      step = refuse(*reason, phone, now, &message);
    } else if (!keep) {
      step = refuse(RefusalReason::takeoverPending, phone, now, &message);
    } else {
      // Authority was settled above, but display, power and manual input rules are applied as they
      // stand now, not as they were when the message arrived.
      step = decide(message, phone, state, facts, now, bounds);
    }
    effects.insert(effects.end(), std::make_move_iterator(step.begin()), std::make_move_iterator(step.end()));
  }
  return effects;
}

// Lets go of everything the phone holds and forgets it, so a second call gives nothing. The sets
// are ordered, which gives the ascending order that Release promises.
HostInputGate::Effects HostInputGate::releaseEffects(const DeviceID& phone) {
  Release release{phone, {}, {}};
  if (auto it = heldButtons.find(phone); it != heldButtons.end()) {
    release.buttons.assign(it->second.begin(), it->second.end());
    heldButtons.erase(it);
  }
  if (auto it = heldKeys.find(phone); it != heldKeys.end()) {
    release.keys.assign(it->second.begin(), it->second.end());
    heldKeys.erase(it);
  }
  if (release.buttons.empty() && release.keys.empty()) return {};
  return {std::move(release)};
}

// Releases only those of the given buttons and keys that the phone really holds; the others are
// skipped without any effect.
HostInputGate::Effects HostInputGate::release(const DeviceID& phone, const std::set<protocol::MouseButton>& buttons,
                                              const std::set<protocol::SpecialKey>& keys) {
  Release release{phone, {}, {}};
  if (auto it = heldButtons.find(phone); it != heldButtons.end())
    for (auto button : buttons)
      if (it->second.contains(button)) release.buttons.push_back(button);
  if (auto it = heldKeys.find(phone); it != heldKeys.end())
    for (auto key : keys)
      if (it->second.contains(key)) release.keys.push_back(key);
  if (release.buttons.empty() && release.keys.empty()) return {};
  // Erased only now, because eraseFrom may remove the whole map entry, which the loops above were
  // still reading through their iterators.
  for (auto button : release.buttons) eraseFrom(heldButtons, phone, button);
  for (auto key : release.keys) eraseFrom(heldKeys, phone, key);
  return {std::move(release)};
}

// Forgetting the published state makes the next reevaluate publish afresh, and forgetting the
// notice lets the next refusal notify at once. Runs and a pending manual input report are left
// alone.
HostInputGate::Effects HostInputGate::releaseAll(const DeviceID& phone, Instant now) {
  published.erase(phone);
  lastRefusalNotice.erase(phone);
  Effects effects = releaseEffects(phone);
  auto it = held.find(phone);
  if (it == held.end()) return effects;
  HeldInput input = std::move(it->second);
  held.erase(it);
  // The keep flag plays no part here: queued input is refused whatever its age. Its presses were
  // never applied or noted as held, so they need no release. Queued targets are still stored, but
  // without an Apply.
  for (auto& [message, keep] : input.drain(now)) {
    if (message.kind == MessageKind::inputTarget) {
      takeTarget(phone, *message.payloadAs<protocol::InputTargetPayload>());
      continue;
    }
    // Built directly rather than through refuse, which would add a notice and store its instant
    // again for this phone.
    effects.push_back(Refused{phone, RefusalReason::takeoverPending});
    if (message.kind == MessageKind::keyboardInput)
      effects.push_back(Unapplied{phone, std::move(message), RefusalReason::takeoverPending});
  }
  return effects;
}

}  // namespace input
