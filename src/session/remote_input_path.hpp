#pragma once
// The road of a phone's input from the decoded message to the desktop:
// stale-input checks per connection, keyboard stream sequencing, admission
// by the input gate and execution of its effects, with the delay statistics
// of each connection. Also the phone's profile, Live Activity token and
// agent messages, which arrive the same way. Host thread only.
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "input/input_delay_monitor.hpp"
#include "input/input_gate.hpp"
#include "input/keyboard_stream_ledger.hpp"
#include "input/press_origins.hpp"
#include "protocol/message.hpp"
#include "protocol/payloads/agent.hpp"
#include "protocol/payloads/profile.hpp"
#include "session/input_effects.hpp"
#include "session/session_services.hpp"

namespace session {

class RemoteInputPath final : public InputSession {
 public:
  explicit RemoteInputPath(InputDependencies dependencies);

  // The session manager, once it exists.
  void attach(std::weak_ptr<InputPathHost> host);

  // InputSession.
  void handleSessionMessage(const protocol::ProtocolMessage& message, const protocol::Uuid& device,
                            const protocol::Uuid& connection) override;
  void controlLinkAdmitted(const protocol::Uuid& device) override;
  void reevaluate(const std::set<protocol::Uuid>& allowedDevices) override;
  void controlLinkEnded(const protocol::Uuid& device, const protocol::Uuid& connection, bool current) override;
  void sessionEnded(const protocol::Uuid& device, bool lastRoute) override;
  void videoLinkEnded(const protocol::Uuid& device, const protocol::Uuid& linkID) override;

  void endInput(const protocol::Uuid& device) override;
  void flushManualInputReport() override { effects_.flushManualInputReport(); }
  // A video link of the phone now shows this display in this capture generation.
  void noteVideoRun(const protocol::Uuid& device, const protocol::Uuid& link, std::uint32_t display,
                    std::uint32_t generation);

  InputEffectExecutor& effects() { return effects_; }
  const input::HostInputGate& gate() const { return gate_; }
  input::HostInputGate& gate() { return gate_; }
  const input::KeyboardStreamLedger& keyboardStreams() const { return keyboardStreams_; }
  const input::PressOrigins& pressOrigins() const { return pressOrigins_; }
  const std::map<protocol::Uuid, input::InputDelayMonitor>& inputDelays() const { return inputDelays_; }
  const std::map<protocol::Uuid, input::StaleDrag>& staleDrags() const { return staleDrags_; }
  std::int64_t refusedInput() const { return effects_.refusedInput(); }

  // Set by the composition root; only called for phones the trust store holds.
  std::function<void(const protocol::PeerProfilePayload&, const protocol::Uuid&, platform::WallClock::time_point)>
      applyProfile;
  std::function<void(const protocol::Uuid&, const protocol::LiveActivityTokenPayload&)> onLiveActivityToken;

 private:
  void handleInput(const protocol::ProtocolMessage& message, const protocol::Uuid& device,
                   const protocol::Uuid& connection);
  // True when the keyboard item goes on to the gate.
  bool admitKeyboardItem(const protocol::ProtocolMessage& message, const protocol::Uuid& device);
  void logInputDelayIfDue(const protocol::Uuid& connection, std::uint64_t now);
  std::shared_ptr<InputPathHost> host() const { return host_.lock(); }

  input::HostInputGate gate_;
  input::KeyboardStreamLedger keyboardStreams_;
  input::PressOrigins pressOrigins_;
  std::map<protocol::Uuid, input::InputDelayMonitor> inputDelays_;
  std::map<protocol::Uuid, input::StaleDrag> staleDrags_;
  input::InputLedger* ledger_;
  const platform::Clock& clock_;
  std::weak_ptr<InputPathHost> host_;
  InputEffectExecutor effects_;
};

// The messages that travel the input path (the rest of what the handler
// takes is the profile, Live Activity and agent groups).
bool isRemoteInput(protocol::MessageKind kind);

}  // namespace session
