#pragma once
// Carries out what the input gate decided: injects admitted input on the
// desktop, answers keyboard items, tells phones their input authority and
// refusals in per-phone order, lifts held buttons and keys, and delivers the
// owner's manual-input report to the agent. Host thread only; it never
// awaits, it only starts tasks.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/agent_activity.hpp"
#include "agent/mac_task_authority.hpp"
#include "input/clipboard_sync.hpp"
#include "input/input_gate.hpp"
#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "input/keyboard_stream_ledger.hpp"
#include "input/pointer_injection.hpp"
#include "input/running_applications.hpp"
#include "input/system_commands.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/message.hpp"
#include "protocol/uuid.hpp"
#include "security/secure_channel.hpp"

namespace session {

// One phone's control line as the ordered sends use it.
class PhoneLine {
 public:
  virtual ~PhoneLine() = default;
  // A failed send is ignored by the caller; it must not throw.
  virtual boost::asio::awaitable<void> send(protocol::ProtocolMessage message) = 0;
  // The same without a task, where the line can: hands the message to the
  // link now and gives the receipt of its write (null when it was not sent,
  // which counts as a failed send). None: the line cannot, `message` is
  // left as it was and goes through `send`.
  virtual std::optional<std::shared_ptr<protocol::SendReceipt>> handOver(protocol::ProtocolMessage& message) {
    (void)message;
    return std::nullopt;
  }
};

// The line of a control route's secure channel.
class SecureChannelLine final : public PhoneLine {
 public:
  explicit SecureChannelLine(std::shared_ptr<security::SecureChannel> channel) : channel_(std::move(channel)) {}
  boost::asio::awaitable<void> send(protocol::ProtocolMessage message) override;
  std::optional<std::shared_ptr<protocol::SendReceipt>> handOver(protocol::ProtocolMessage& message) override;

 private:
  std::shared_ptr<security::SecureChannel> channel_;
};

// What remote input needs of the session manager. Held weakly: once the
// session manager is gone every call that would need it does nothing.
class InputPathHost {
 public:
  virtual ~InputPathHost() = default;
  // The remote-access authority's check.
  virtual bool accessAllowed(const protocol::Uuid& device) const = 0;
  // The line of the phone's current control route; null when it has none.
  virtual std::shared_ptr<PhoneLine> controlLine(const protocol::Uuid& device) = 0;
  // The screen-locked flag that the lock and unlock notifications keep.
  virtual bool screenLockedNotified() const = 0;
  // The connection of the phone's current control route.
  virtual std::optional<protocol::Uuid> controlConnection(const protocol::Uuid& device) const = 0;
  // Whether the trust store still holds a record for the phone.
  virtual bool isTrusted(const protocol::Uuid& device) const = 0;
  // The "input_delay link=…" line of a connection.
  virtual void logInputDelay(const std::string& summary, const protocol::Uuid& connection) = 0;
  virtual void publishRunningApplications() = 0;
  // Hands a phone's agent message on as if the phone had sent it on the
  // connection.
  virtual void forwardAgentMessage(const protocol::Bytes& json, const protocol::Uuid& device,
                                   const protocol::Uuid& connection) = 0;
};

// The agent activity monitor as far as input needs it.
class AgentActivitySource {
 public:
  virtual ~AgentActivitySource() = default;
  virtual agent::MacTaskAuthority macTaskAuthority() const = 0;
  // The published activity of every phone that has one.
  virtual std::map<protocol::Uuid, agent::AgentActivity> activities() const = 0;
  // A phone that is waiting after a paused task is shown controlling again.
  virtual void notePhoneInput(const protocol::Uuid& device) = 0;
};

// The active displays with their identifiers and the main one; none when
// the display list cannot be read.
class DisplayLayoutSource {
 public:
  virtual ~DisplayLayoutSource() = default;
  virtual std::optional<input::DisplayLayout> displayLayout() = 0;
};

// The desktop's injectors and services, owned by the composition root.
struct DesktopInput {
  input::PointerInjector& pointer;
  input::KeyboardInjector& keyboard;
  input::KeyRepeater& keyRepeater;
  input::SystemActions& system;
  input::RunningApplicationsSource& applications;
  DisplayLayoutSource& displays;
  input::ClipboardMonitor* clipboard = nullptr;  // none: clipboard text is dropped
};

struct InputDependencies {
  platform::Executor executor;
  platform::Timers& timers;  // and its clock
  DesktopInput desktop;
  std::shared_ptr<AgentActivitySource> activity;  // none: no task, no activities
  std::function<bool()> screenIsLocked;           // the system's probe; none reads unlocked
  input::InputLedger* ledger = &input::InputLedger::shared();
};

const char* caseName(input::RefusalReason reason);
const char* caseName(input::AuthorityState state);

class InputEffectExecutor {
 public:
  using Effects = input::HostInputGate::Effects;

  static constexpr std::uint64_t lockProbeInterval = 500'000'000;
  static constexpr std::int64_t refusalLogInterval = 50;

  InputEffectExecutor(InputDependencies dependencies, input::HostInputGate& gate,
                      input::KeyboardStreamLedger& keyboardStreams);
  ~InputEffectExecutor();
  InputEffectExecutor(const InputEffectExecutor&) = delete;
  InputEffectExecutor& operator=(const InputEffectExecutor&) = delete;

  void attach(std::weak_ptr<InputPathHost> host) { host_ = std::move(host); }

  // Effects in order; `noteAnchor` false only for a synthesised drag movement.
  void execute(const Effects& effects, bool noteAnchor);
  input::HostInputGate::Facts inputGateFacts();
  // Never fails; the send happens later, after the phone's previous one.
  void sendInOrder(protocol::ProtocolMessage message, const protocol::Uuid& device);
  // The phone's session ended: later sends start a new chain.
  void forgetSends(const protocol::Uuid& device) { presenceSends_.erase(device); }
  // Injection of a message the gate let through.
  // False for text that nothing on this desktop could type.
  bool applyInput(const protocol::ProtocolMessage& message, std::optional<input::DisplayRect> display);

  // The active displays without those whose bounds are null or empty.
  input::DisplayLayout activeLayout();
  std::optional<input::DisplayRect> displayBounds(std::optional<std::uint32_t> display);

  // The remote-access enforcer's hooks.
  std::optional<protocol::Uuid> taskOwner() const;
  std::optional<std::string> runningTaskID() const;
  void endWork(const protocol::Uuid& device);

  std::uint64_t uptimeNanos() const;
  std::uint64_t monotonicNanos() const;

  void countRefusedInput() { ++refusedInput_; }
  std::int64_t refusedInput() const { return refusedInput_; }
  std::optional<platform::WallClock::time_point> lastRemoteInputApplied() const { return lastRemoteInputApplied_; }
  bool hasPendingSends(const protocol::Uuid& device) const { return presenceSends_.contains(device); }
  bool hasManualInputReport() const { return static_cast<bool>(manualInputReport_); }
  // Sends a pending manual-input report at once; the timer then finds none.
  void flushManualInputReport();

  const DesktopInput& desktop() const { return deps_.desktop; }

  // The agent is told of the owner's manual input (task identifier, generation).
  std::function<void(const std::string&, std::int64_t)> onManualInput;

 private:
  struct SendChain {
    std::deque<std::pair<std::shared_ptr<PhoneLine>, protocol::ProtocolMessage>> pending;
    bool running = false;
    // The write of the message handed over last in the caller, while no
    // task ran; the next message waits for it to leave.
    std::shared_ptr<protocol::SendReceipt> handedOver;
  };
  static boost::asio::awaitable<void> drain(std::shared_ptr<SendChain> chain);
  static boost::asio::awaitable<void> runManualInputReport(std::weak_ptr<InputEffectExecutor*> weak,
                                                           platform::Timers& timers, input::Instant at);

  void executeOne(const input::HostInputGate::Effect& effect, bool noteAnchor);
  void release(const input::HostInputGate::Release& release);
  void answerKeyboard(const protocol::ProtocolMessage& message, const protocol::Uuid& device,
                      const input::KeyboardStreamLedger::Outcome& outcome);
  void scheduleManualInputReport(input::Instant at);
  void applicationActivationFinished(bool success, const std::string& identifier);
  bool accessAllowed(const protocol::Uuid& device) const;

  InputDependencies deps_;
  input::HostInputGate& gate_;
  input::KeyboardStreamLedger& keyboardStreams_;
  std::weak_ptr<InputPathHost> host_;

  std::map<protocol::Uuid, std::shared_ptr<SendChain>> presenceSends_;
  platform::TaskHandle manualInputReport_;
  std::int64_t refusedInput_ = 0;
  std::optional<platform::WallClock::time_point> lastRemoteInputApplied_;
  struct LockFlag {
    std::uint64_t at = 0;
    bool locked = false;
  } lockFlag_;
  std::shared_ptr<InputEffectExecutor*> alive_;
};

}  // namespace session
