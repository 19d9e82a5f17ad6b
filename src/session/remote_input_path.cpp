/*
 * Takes each phone message from the control link to the desktop. Input kinds pass a delay monitor,
 * keyboard items also a sequence check, and then the input gate, whose effects the executor
 * carries out; the remaining kinds go to the profile, Live Activity or agent handlers. Delay
 * monitors and stale drags are kept per connection while the gate decides per phone, so a phone
 * that reconnects can briefly have state for two links. The end of a link releases its presses and
 * drops its state.
 */
#include "session/remote_input_path.hpp"

#include <cmath>
#include <vector>

#include "platform/log.hpp"
#include "protocol/small_payloads.hpp"

namespace session {
namespace {

using input::HostInputGate;
using input::InputDelayMonitor;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::Uuid;

bool containsApply(const HostInputGate::Effects& effects) {
  for (const auto& e : effects)
    if (std::holds_alternative<HostInputGate::Apply>(e)) return true;
  return false;
}

bool containsRefused(const HostInputGate::Effects& effects) {
  for (const auto& e : effects)
    if (std::holds_alternative<HostInputGate::Refused>(e)) return true;
  return false;
}

}  // namespace

// A kind that is not listed here goes to the second switch in handleSessionMessage, whose default
// ignores it, so a new input kind has no effect until it is added.
bool isRemoteInput(MessageKind kind) {
  switch (kind) {
    case MessageKind::mouseMove: case MessageKind::mouseButton: case MessageKind::mouseClick:
    case MessageKind::mouseDragged: case MessageKind::scroll: case MessageKind::mouseMoveRelative:
    case MessageKind::mouseClickCurrent: case MessageKind::mouseButtonCurrent: case MessageKind::inputTarget:
    case MessageKind::textInput: case MessageKind::specialKey: case MessageKind::keyboardInput:
    case MessageKind::clipboardUpdate: case MessageKind::systemCommand: case MessageKind::activateApplication:
      return true;
    default:
      return false;
  }
}

// Relies on the declaration order of the members: ledger_ and clock_ read `dependencies` before
// effects_ moves it away, and gate_ and keyboardStreams_ already exist when effects_ receives
// them.
RemoteInputPath::RemoteInputPath(InputDependencies dependencies)
    : ledger_(dependencies.ledger),
      clock_(dependencies.timers.clock()),
      effects_(std::move(dependencies), gate_, keyboardStreams_) {}

// Until this is called host() is null, so profile, token and agent messages are dropped and input
// the gate would apply is counted as refused.
void RemoteInputPath::attach(std::weak_ptr<InputPathHost> host) {
  host_ = host;
  effects_.attach(std::move(host));
}

void RemoteInputPath::handleSessionMessage(const ProtocolMessage& message, const Uuid& device,
                                           const Uuid& connection) {
  if (isRemoteInput(message.kind)) {
    handleInput(message, device, connection);
    return;
  }
  switch (message.kind) {
    case MessageKind::peerProfile: {
      const auto* payload = message.payloadAs<protocol::PeerProfilePayload>();
      auto h = host();
      // Trust is looked up for each message, so a phone removed from the store while its link is
      // still open can no longer change its profile.
      if (payload && h && h->isTrusted(device) && applyProfile) applyProfile(*payload, device, clock_.wallNow());
      return;
    }
    case MessageKind::liveActivityToken: {
      const auto* payload = message.payloadAs<protocol::LiveActivityTokenPayload>();
      auto h = host();
      if (payload && h && h->isTrusted(device) && onLiveActivityToken) onLiveActivityToken(device, *payload);
      return;
    }
    case MessageKind::runningApplicationsRequest:
      // The control loop answers this one itself.
      return;
    case MessageKind::agentMessage: {
      const auto* payload = message.payloadAs<protocol::AgentMessagePayload>();
      if (auto h = host(); payload && h) h->forwardAgentMessage(payload->json, device, connection);
      return;
    }
    default:
      return;
  }
}

void RemoteInputPath::handleInput(const ProtocolMessage& message, const Uuid& device, const Uuid& connection) {
  const auto now = effects_.monotonicNanos();
  // The first input of a connection creates its monitor here; controlLinkEnded removes it.
  auto& monitor = inputDelays_[connection];
  const auto [lateness, verdict] = monitor.admitStamped(message, now, gate_.holdsButton(device));

  switch (verdict) {
    case InputDelayMonitor::Verdict::refuseStaleClick:
      effects_.countRefusedInput();
      // The lateness is in nanoseconds and the division drops the fraction: 2,900,000 is logged as
      // 2 ms.
      platform::Logger::input().notice(
          "Refused a stale click: it arrived %{public}llu ms later than this session's fastest input",
          static_cast<unsigned long long>(lateness / 1'000'000));
      logInputDelayIfDue(connection, now);
      return;
    case InputDelayMonitor::Verdict::dropStaleMotion:
      // Consumed as far as the video side is concerned.
      ledger_->noteApplied(device);
      logInputDelayIfDue(connection, now);
      return;
    // Late drag steps are summed instead of replayed: horizontal deltas of 3 and 4 become one
    // movement of 7, sent ahead of the next message that passes on this connection.
    case InputDelayMonitor::Verdict::mergeStaleDrag: {
      auto& drag = staleDrags_[connection];
      if (const auto* p = message.payloadAs<protocol::MouseMoveRelativePayload>()) {
        // A delta that is not a number would poison the movement that later
        // carries the drag, and the gate would drop it with the drag.
        const float x = drag.deltaX + p->deltaX;
        const float y = drag.deltaY + p->deltaY;
        // Both sums must be finite or neither is stored, so a step that overflows one axis is lost
        // whole and the drag collected so far stays intact.
        if (std::isfinite(x) && std::isfinite(y)) {
          drag.deltaX = x;
          drag.deltaY = y;
          drag.isEmpty = false;
        }
      }
      ledger_->noteApplied(device);
      logInputDelayIfDue(connection, now);
      return;
    }
    case InputDelayMonitor::Verdict::admit:
      break;
  }

  // Checked before the stale drag is taken out, so a keyboard item that stops here leaves the drag
  // waiting for the next message.
  if (message.kind == MessageKind::keyboardInput && !admitKeyboardItem(message, device)) {
    if (auto found = inputDelays_.find(connection); found != inputDelays_.end())
      found->second.count(InputDelayMonitor::Disposition::held);
    logInputDelayIfDue(connection, now);
    return;
  }

  input::StaleDrag drag;
  // Taken out of the map before the gate runs, so the collected movement is delivered at most
  // once.
  if (auto found = staleDrags_.find(connection); found != staleDrags_.end()) {
    drag = found->second;
    staleDrags_.erase(found);
  }
  // Ties presses to the link they came through, which controlLinkEnded needs when a newer link has
  // taken over the route.
  pressOrigins_.note(message, device, connection);

  const auto messages = InputDelayMonitor::flushStaleDrag(message, drag);
  auto disposition = InputDelayMonitor::Disposition::held;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Read again for each message, because the effects of the one before have been executed by
    // then.
    const auto facts = effects_.inputGateFacts();
    const auto uptime = effects_.uptimeNanos();
    const auto layout = effects_.activeLayout();
    const auto effects = gate_.admit(messages[i], device, facts, uptime, layout);
    // Only the last message, the phone's own, is counted; a drag movement put in front of it is
    // not. If the gate neither applies nor refuses it, it stays counted as held.
    if (i + 1 == messages.size()) {
      auto h = host();
      const bool allowed = h && h->accessAllowed(device);
      if (containsApply(effects))
        disposition = allowed ? InputDelayMonitor::Disposition::applied : InputDelayMonitor::Disposition::refused;
      else if (containsRefused(effects))
        disposition = InputDelayMonitor::Disposition::refused;
    }
    // Only the synthesised drag movement in front of a message leaves the
    // pointer anchor alone.
    const bool noteAnchor = !(messages.size() == 2 && i == 0);
    effects_.execute(effects, noteAnchor);
  }
  // Looked up again instead of using `monitor`, which would dangle if executing the effects had
  // led to the end of this connection.
  if (auto found = inputDelays_.find(connection); found != inputDelays_.end()) found->second.count(disposition);
  logInputDelayIfDue(connection, now);
}

// Proceed sends the item on to the gate. An Answer is acknowledged to the phone at once and goes
// no further, and any other admission, like a missing payload, ends here without a reply.
bool RemoteInputPath::admitKeyboardItem(const ProtocolMessage& message, const Uuid& device) {
  const auto* payload = message.payloadAs<protocol::KeyboardInputPayload>();
  if (!payload) return false;
  const auto admission = keyboardStreams_.admit(*payload, device);
  if (std::holds_alternative<input::KeyboardStreamLedger::Proceed>(admission)) return true;
  if (const auto* answer = std::get_if<input::KeyboardStreamLedger::Answer>(&admission)) {
    // A gap is answered but not stored; a stored outcome is stored again.
    if (!std::holds_alternative<protocol::KeyboardAckPayload::Gap>(answer->outcome))
      keyboardStreams_.recordAnswer(*payload, device, answer->outcome);
    effects_.sendInOrder(
        ProtocolMessage::keyboardAck(protocol::KeyboardAckPayload{payload->stream, payload->sequence, answer->outcome}),
        device);
  }
  return false;
}

void RemoteInputPath::logInputDelayIfDue(const Uuid& connection, std::uint64_t now) {
  auto found = inputDelays_.find(connection);
  if (found == inputDelays_.end()) return;
  auto summary = found->second.takeSummary(now, false);
  if (!summary) return;
  if (auto h = host()) h->logInputDelay(summary->logText(), connection);
}

void RemoteInputPath::controlLinkAdmitted(const Uuid& device) {
  ledger_->reset(device);
  // The evaluation after admission publishes the phone's authority anew.
  gate_.published.erase(device);
}

// The set hands the gate each phone once, in a fixed order.
void RemoteInputPath::reevaluate(const std::set<Uuid>& allowedDevices) {
  const auto facts = effects_.inputGateFacts();
  const std::vector<Uuid> phones(allowedDevices.begin(), allowedDevices.end());
  const input::DisplayBoundsFunction bounds = [this](std::optional<std::uint32_t> display) {
    return effects_.displayBounds(display);
  };
  const auto effects = gate_.reevaluate(phones, facts, effects_.uptimeNanos(), bounds);
  effects_.execute(effects, true);
}

void RemoteInputPath::controlLinkEnded(const Uuid& device, const Uuid& connection, bool current) {
  HostInputGate::Effects effects;
  if (current) {
    effects = gate_.releaseEffects(device);
  } else {
    // A newer link holds the route: let go of this link's own presses only.
    const auto pressed = pressOrigins_.pressed(device, connection);
    effects = gate_.release(device, pressed.buttons, pressed.keys);
  }
  effects_.execute(effects, true);
  // Must follow the release above, which reads this connection's presses. A stale drag still
  // waiting is discarded, not delivered.
  pressOrigins_.forget(connection);
  staleDrags_.erase(connection);
  if (auto found = inputDelays_.find(connection); found != inputDelays_.end()) {
    // Moved out first, so the entry is already gone when the final summary is taken; `true` asks
    // for it even if none is due yet.
    auto monitor = std::move(found->second);
    inputDelays_.erase(found);
    if (auto summary = monitor.takeSummary(effects_.monotonicNanos(), true))
      if (auto h = host()) h->logInputDelay(summary->logText(), connection);
  }
}

void RemoteInputPath::sessionEnded(const Uuid& device, bool lastRoute) {
  const auto effects = gate_.releaseAll(device, effects_.uptimeNanos());
  effects_.execute(effects, true);
  effects_.forgetSends(device);
  // This call names no phone and so may lift another phone's buttons; it waits until no route is
  // left.
  if (lastRoute) effects_.desktop().pointer.releasePressedMouseButtons();
}

void RemoteInputPath::videoLinkEnded(const Uuid& device, const Uuid& linkID) { gate_.forget(device, linkID); }

// Unlike sessionEnded, this lifts the desktop's mouse buttons whether or not other phones have
// routes.
void RemoteInputPath::endInput(const Uuid& device) {
  const auto effects = gate_.releaseAll(device, effects_.uptimeNanos());
  effects_.execute(effects, true);
  effects_.desktop().pointer.releasePressedMouseButtons();
}

void RemoteInputPath::noteVideoRun(const Uuid& device, const Uuid& link, std::uint32_t display,
                                   std::uint32_t generation) {
  gate_.noteRun(device, link, display, generation);
}

}  // namespace session
