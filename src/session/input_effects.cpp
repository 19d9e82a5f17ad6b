/*
 * Runs the gate's effects one by one in the order given, each variant alternative mapped to an
 * injection, an answer to the phone, a release or a report. Messages to a phone go through a chain
 * kept per device: directly while nothing is on its way, otherwise through a queue that a single
 * task drains. The manual-input report waits in a separate timer task, which a newer schedule
 * replaces. Tasks and callbacks that outlive a call hold either the chain or a weak token, never
 * the executor itself. The session manager is looked up at each use, and its absence turns the
 * work into nothing.
 */
#include "session/input_effects.hpp"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "platform/log.hpp"
#include "protocol/small_payloads.hpp"

namespace session {
namespace {

using input::HostInputGate;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::Uuid;

const platform::Logger& log() { return platform::Logger::input(); }

}  // namespace

// The switch has no default; a value outside the listed ones drops through to "unknown" instead of
// leaving the function without a result.
const char* caseName(input::RefusalReason reason) {
  using R = input::RefusalReason;
  switch (reason) {
    case R::agentActing: return "agentActing";
    case R::otherDeviceTask: return "otherDeviceTask";
    case R::takeoverPending: return "takeoverPending";
    case R::resuming: return "resuming";
    case R::staleDisplay: return "staleDisplay";
    case R::screenLocked: return "screenLocked";
  }
  return "unknown";
}

const char* caseName(input::AuthorityState state) {
  using S = input::AuthorityState;
  switch (state) {
    case S::allowed: return "allowed";
    case S::agentActing: return "agentActing";
    case S::takeoverPending: return "takeoverPending";
    case S::takeoverActive: return "takeoverActive";
    case S::resuming: return "resuming";
    case S::otherDeviceTask: return "otherDeviceTask";
    case S::screenLocked: return "screenLocked";
  }
  return "unknown";
}

boost::asio::awaitable<void> SecureChannelLine::send(ProtocolMessage message) {
  auto send = channel_->send(std::move(message));
  auto sent = co_await std::move(send);
  (void)sent;
}

std::optional<std::shared_ptr<protocol::SendReceipt>> SecureChannelLine::handOver(ProtocolMessage& message) {
  auto handed = channel_->handOver(std::move(message));
  // Failure is returned as a filled optional holding a null receipt, not as an empty optional. The
  // message has been moved into the channel by then, so the caller must not take this for "cannot
  // hand over" and queue it again.
  if (!handed) return std::shared_ptr<protocol::SendReceipt>();
  return std::move(*handed);
}

// The token alive_ owns only a pointer to this object. Callbacks keep a weak reference to it,
// which stops locking once the executor is destroyed.
InputEffectExecutor::InputEffectExecutor(InputDependencies dependencies, input::HostInputGate& gate,
                                         input::KeyboardStreamLedger& keyboardStreams)
    : deps_(std::move(dependencies)),
      gate_(gate),
      keyboardStreams_(keyboardStreams),
      alive_(std::make_shared<InputEffectExecutor*>(this)) {}

InputEffectExecutor::~InputEffectExecutor() {
  if (manualInputReport_) manualInputReport_.cancel();
}

std::uint64_t InputEffectExecutor::uptimeNanos() const {
  const auto since = deps_.timers.clock().uptimeNow().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Reads the continuous clock, so its values must not be mixed with those of uptimeNanos, which the
// report timer and the lock probe use.
std::uint64_t InputEffectExecutor::monotonicNanos() const {
  const auto since = deps_.timers.clock().continuousNow().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Without a session manager the answer is no, so input is then refused rather than injected.
bool InputEffectExecutor::accessAllowed(const Uuid& device) const {
  auto host = host_.lock();
  return host && host->accessAllowed(device);
}

void InputEffectExecutor::execute(const Effects& effects, bool noteAnchor) {
  for (const auto& effect : effects) executeOne(effect, noteAnchor);
}

void InputEffectExecutor::executeOne(const HostInputGate::Effect& effect, bool noteAnchor) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HostInputGate::Apply>) {
          // Access is checked again for each message at the moment of injection, because it may
          // have been withdrawn since the gate admitted it. Such a message is counted but gets no
          // keyboard answer here.
          if (!accessAllowed(e.device)) {
            ++refusedInput_;
            return;
          }
          const bool typed = applyInput(e.message, e.display);
          lastRemoteInputApplied_ = deps_.timers.clock().wallNow();
          // Comes after the injection, so the newest posted pointer read here already includes
          // what this message posted.
          if (noteAnchor)
            deps_.ledger->setAnchor(e.device, input::anchorStamp(e.message), deps_.desktop.pointer.newestPostedPointer());
          // Text the desktop could not type is not acknowledged as typed: the
          // phone hears that its target took none of it.
          if (e.message.kind == MessageKind::keyboardInput)
            answerKeyboard(e.message, e.device,
                           typed ? input::KeyboardStreamLedger::Outcome{protocol::KeyboardAckPayload::Applied{}}
                                 : protocol::KeyboardAckPayload::ProtectedWindow{});
          if (e.message.kind != MessageKind::inputTarget && deps_.activity) deps_.activity->notePhoneInput(e.device);
        } else if constexpr (std::is_same_v<E, HostInputGate::Refused>) {
          ++refusedInput_;
          // Logs when the running count stands at 1 or at a multiple of 50, such as 50 or 100, so
          // a stream of refused movements does not fill the log. The count also includes input
          // dropped for lack of access and what countRefusedInput adds.
          if (refusedInput_ == 1 || refusedInput_ % refusalLogInterval == 0)
            log().notice("Manual input refused (%{public}s, %{public}ld so far)", caseName(e.reason),
                         static_cast<long>(refusedInput_));
        } else if constexpr (std::is_same_v<E, HostInputGate::Unapplied>) {
          if (e.message.kind == MessageKind::keyboardInput)
            answerKeyboard(e.message, e.device, protocol::KeyboardAckPayload::Refused{e.reason});
        } else if constexpr (std::is_same_v<E, HostInputGate::NotifyRefused>) {
          sendInOrder(ProtocolMessage::inputRefused(protocol::InputRefusedPayload{e.reason}), e.device);
        } else if constexpr (std::is_same_v<E, HostInputGate::Publish>) {
          // A change of authority comes with every phone that connects: kept out
          // of the journal at its default level.
          log().debug("Input authority %{public}s", caseName(e.state));
          sendInOrder(ProtocolMessage::inputAuthority(protocol::InputAuthorityPayload{e.state}), e.device);
        } else if constexpr (std::is_same_v<E, HostInputGate::Release>) {
          release(e);
        } else if constexpr (std::is_same_v<E, HostInputGate::ReportManualInput>) {
          if (onManualInput) onManualInput(e.taskID, e.generation);
        } else if constexpr (std::is_same_v<E, HostInputGate::ScheduleManualInputReport>) {
          scheduleManualInputReport(e.instant);
        }
      },
      effect);
}

// The answer is recorded in the ledger before it is sent, so the ledger holds it even if the phone
// has no line at that moment. Stream and sequence are copied from the input, which lets the phone
// match the answer to its item.
void InputEffectExecutor::answerKeyboard(const ProtocolMessage& message, const Uuid& device,
                                         const input::KeyboardStreamLedger::Outcome& outcome) {
  const auto* payload = message.payloadAs<protocol::KeyboardInputPayload>();
  if (!payload) return;
  keyboardStreams_.recordAnswer(*payload, device, outcome);
  sendInOrder(ProtocolMessage::keyboardAck(protocol::KeyboardAckPayload{payload->stream, payload->sequence, outcome}),
              device);
}

void InputEffectExecutor::release(const HostInputGate::Release& release) {
  // A button the injector does not hold is not posted.
  for (auto button : release.buttons) deps_.desktop.pointer.postMouseButtonAtCurrentLocation(button, false);
  for (auto key : release.keys) input::releaseHeldKey(deps_.desktop.keyboard, deps_.desktop.keyRepeater, key);
  log().notice("Released %{public}ld held control(s)",
               static_cast<long>(release.buttons.size() + release.keys.size()));
}

// Tries pointer, then keyboard, then the remaining kinds. Only keyboard text that could not be
// typed gives false; a kind not handled here, a missing payload or an absent clipboard still gives
// true, so the result does not prove that something was injected.
bool InputEffectExecutor::applyInput(const ProtocolMessage& message, std::optional<input::DisplayRect> display) {
  auto& desktop = deps_.desktop;
  if (input::applyPointerMessage(desktop.pointer, message, display)) return true;
  // notKeyboard means the message is of another kind and the search goes on; any other result
  // settles it.
  if (const auto keyboard = input::applyKeyboardMessage(desktop.keyboard, desktop.keyRepeater, message);
      keyboard != input::KeyboardApplied::notKeyboard)
    return keyboard == input::KeyboardApplied::applied;
  switch (message.kind) {
    case MessageKind::clipboardUpdate:
      if (const auto* p = message.payloadAs<protocol::ClipboardPayload>(); p && desktop.clipboard)
        desktop.clipboard->applyRemoteText(p->text);
      return true;
    case MessageKind::systemCommand:
      if (const auto* p = message.payloadAs<protocol::SystemCommandPayload>())
        input::performSystemCommand(p->command, desktop.keyboard, desktop.system);
      return true;
    case MessageKind::activateApplication:
      if (const auto* p = message.payloadAs<protocol::ActivateApplicationPayload>()) {
        // The activation may finish after this executor or the message is gone, so the callback
        // holds the weak token and its own copy of the identifier.
        std::weak_ptr<InputEffectExecutor*> weak = alive_;
        std::string identifier = p->bundleIdentifier;
        input::activateApplication(desktop.applications, p->bundleIdentifier, [weak, identifier](bool success) {
          auto alive = weak.lock();
          if (!alive) return;
          (*alive)->applicationActivationFinished(success, identifier);
        });
      }
      return true;
    default:
      return true;
  }
}

void InputEffectExecutor::applicationActivationFinished(bool success, const std::string& identifier) {
  if (success)
    log().notice("Activated running application %{public}s", identifier);
  else
    log().error("Rejected application activation for %{public}s", identifier);
  // The list is published after a failure too, since a rejected request may mean that the phone's
  // list is out of date.
  if (auto host = host_.lock()) host->publishRunningApplications();
}

// Keeps one phone's messages in order. Say A was handed over and its write is not complete: B is
// queued and starts the drain task, C is only queued, and the task waits for A, then sends B, then
// C. Without access or a line the message is dropped.
void InputEffectExecutor::sendInOrder(ProtocolMessage message, const Uuid& device) {
  auto host = host_.lock();
  if (!host || !host->accessAllowed(device)) return;
  auto line = host->controlLine(device);
  if (!line) return;
  auto& chain = presenceSends_[device];
  if (!chain) chain = std::make_shared<SendChain>();
  // Nothing before it still on its way: handed over here, as the task would
  // have done at once, without one.
  if (!chain->running && (!chain->handedOver || chain->handedOver->isCompleted())) {
    // A null receipt inside a filled optional also ends here: the message counts as failed, and
    // the next one has nothing to wait for.
    if (auto receipt = line->handOver(message)) {
      chain->handedOver = std::move(*receipt);
      return;
    }
  }
  // The line is stored beside its message, so a queued message goes to the route that was current
  // when it was queued, even if the phone gets a new one meanwhile.
  chain->pending.emplace_back(std::move(line), std::move(message));
  if (chain->running) return;
  // Set before the task is spawned, so a message arriving before the task first runs joins the
  // queue instead of overtaking it or starting a second task.
  chain->running = true;
  platform::spawnTask(deps_.executor, drain(chain));
}

// Static, and holding the chain by shared pointer: forgetSends may erase the map entry, or the
// executor may be destroyed, while a send is under way, and the drain still finishes on its own
// chain.
boost::asio::awaitable<void> InputEffectExecutor::drain(std::shared_ptr<SendChain> chain) {
  // Each send starts only once the one before it has finished.
  if (auto before = std::exchange(chain->handedOver, nullptr); before && !before->isCompleted()) {
    try {
      auto wait = before->wait();
      co_await std::move(wait);
    } catch (const std::exception&) {
      // A failed send does not stop the chain.
    }
  }
  // The queue is tested again after each send, so messages added during the wait are sent by this
  // same task. Each entry is taken out before the await, because the queue may change while the
  // task is suspended.
  while (!chain->pending.empty()) {
    auto line = std::move(chain->pending.front().first);
    auto message = std::move(chain->pending.front().second);
    chain->pending.pop_front();
    try {
      auto send = line->send(std::move(message));
      co_await std::move(send);
    } catch (const std::exception&) {
      // A failed send does not stop the chain.
    }
  }
  // No await lies between the last test of the queue and this line, so on the host thread no
  // message can slip in and be left without a task.
  chain->running = false;
}

void InputEffectExecutor::flushManualInputReport() {
  if (!gate_.pendingReport) return;
  // Passing no instant takes the report whatever time it was due. A timer still running later asks
  // for its own instant and finds nothing to deliver.
  execute(gate_.takePendingReport(std::nullopt), true);
}

void InputEffectExecutor::scheduleManualInputReport(input::Instant at) {
  // The old timer is cancelled before its handle is overwritten, so at most one scheduled report
  // is live.
  if (manualInputReport_) manualInputReport_.cancel();
  manualInputReport_ = platform::spawnTask(deps_.executor, runManualInputReport(alive_, deps_.timers, at));
}

boost::asio::awaitable<void> InputEffectExecutor::runManualInputReport(std::weak_ptr<InputEffectExecutor*> weak,
                                                                       platform::Timers& timers, input::Instant at) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timers.clock().uptimeNow().time_since_epoch()).count());
  // The comparison also guards the unsigned subtraction: with now 3,000 and at 5,000 the task
  // sleeps 2,000 ns, while an instant already past would wrap to a huge wait and is reported
  // without sleeping.
  if (now < at) {
    auto sleep = timers.sleepForUptime(std::chrono::nanoseconds(at - now));
    const auto slept = co_await std::move(sleep);
    if (slept == platform::SleepResult::cancelled) co_return;
  }
  // Asked separately because a task that did not sleep, or was cancelled just after waking, has
  // not learned of it from the sleep result.
  auto check = platform::isCancelled();
  const bool cancelled = co_await std::move(check);
  if (cancelled) co_return;
  // Locked only after the last await, since the executor may be destroyed during the sleep. The
  // token does not extend the executor's life, so no await may be added between here and the call
  // below.
  auto alive = weak.lock();
  if (!alive) co_return;
  auto* self = *alive;
  // A newer schedule or an agent message may have taken the report already.
  self->execute(self->gate_.takePendingReport(at), true);
}

input::HostInputGate::Facts InputEffectExecutor::inputGateFacts() {
  HostInputGate::Facts facts;
  if (deps_.activity) {
    facts.task = deps_.activity->macTaskAuthority();
    facts.activities = deps_.activity->activities();
  }
  const auto now = uptimeNanos();
  // The system probe is run at most about every half second. After a probe at 1.0 s, a call at 1.4
  // s reuses its answer and one at 1.6 s probes again; a clock reading earlier than the stamp also
  // probes again.
  if (now - lockFlag_.at > lockProbeInterval || now < lockFlag_.at) {
    lockFlag_ = {now, deps_.screenIsLocked ? deps_.screenIsLocked() : false};
  }
  auto host = host_.lock();
  // Either source is enough to count as locked. The notified flag takes effect at once, while the
  // probed one may be up to half a second old.
  facts.screenLocked = (host && host->screenLockedNotified()) || lockFlag_.locked;
  return facts;
}

input::DisplayLayout InputEffectExecutor::activeLayout() {
  auto layout = deps_.desktop.displays.displayLayout();
  if (!layout) return {};
  // Only the bounds are filtered: mainDisplay keeps its identifier even if that display's entry is
  // removed, so a lookup of it can find nothing.
  std::erase_if(layout->bounds, [](const auto& entry) { return entry.second.isNullOrEmpty(); });
  return std::move(*layout);
}

std::optional<input::DisplayRect> InputEffectExecutor::displayBounds(std::optional<std::uint32_t> display) {
  auto layout = deps_.desktop.displays.displayLayout();
  if (!layout) return std::nullopt;
  // No identifier means the main display. An identifier that is not in the layout gives none and
  // does not fall back to the main display.
  auto found = layout->bounds.find(display.value_or(layout->mainDisplay));
  if (found == layout->bounds.end() || found->second.isNullOrEmpty()) return std::nullopt;
  return found->second;
}

// The authority is read from the monitor on each call and not cached, so the answer follows the
// current task.
std::optional<Uuid> InputEffectExecutor::taskOwner() const {
  if (!deps_.activity) return std::nullopt;
  auto authority = deps_.activity->macTaskAuthority();
  if (!authority.task) return std::nullopt;
  return authority.task->owner;
}

std::optional<std::string> InputEffectExecutor::runningTaskID() const {
  if (!deps_.activity) return std::nullopt;
  auto authority = deps_.activity->macTaskAuthority();
  if (!authority.task) return std::nullopt;
  return authority.task->id;
}

// Cancels the running task by handing on a task.cancel message as though the phone had sent it.
// That happens only if this phone owns the task and still has a control connection to name as the
// source; otherwise nothing is sent.
void InputEffectExecutor::endWork(const Uuid& device) {
  if (!deps_.activity) return;
  auto authority = deps_.activity->macTaskAuthority();
  if (!authority.task || authority.task->owner != device) return;
  auto host = host_.lock();
  if (!host) return;
  auto connection = host->controlConnection(device);
  if (!connection) return;
  std::string text;
  try {
    nlohmann::json cancel = {{"type", "task.cancel"}, {"task_id", authority.task->id}};
    text = cancel.dump();
  } catch (const std::exception&) {
    return;  // a task identifier that is not UTF-8 cannot be named
  }
  host->forwardAgentMessage(protocol::Bytes(text.begin(), text.end()), device, *connection);
}

}  // namespace session
