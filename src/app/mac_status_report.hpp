#pragma once
// The facts behind the status message every phone gets, the payload derived
// from them, and the sending of that payload only when it changed.
#include <functional>
#include <optional>
#include <vector>

#include "app/mac_task_readiness.hpp"
#include "protocol/bytes.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"

namespace app {

struct MacStatusReport {
  std::optional<MacTaskReadinessInputs> readiness;  // none until an agent supervisor is bound
  bool screenRecording = false;
  bool accessibility = false;
  bool screenRecordingNeedsReopen = false;
  bool screenLocked = false;
  bool onBattery = false;
  bool goingToSleep = false;
  bool displaysSleepNotified = false;
  bool mainDisplayAsleep = false;
  protocol::MacStatusPayload::Wake wake = protocol::MacStatusPayload::Wake::unknown;
  protocol::MacStatusPayload::Login openAtLogin = protocol::MacStatusPayload::Login::unknown;
  protocol::Bytes accountTag;
  std::optional<protocol::MacAnywhereReport> anywhere;
  bool lockScreenSignIn = false;
  bool lidClosed = false;
  bool operator==(const MacStatusReport&) const = default;
};

// Pure; never fails.
protocol::MacStatusPayload makeMacStatusPayload(const MacStatusReport& report);

// Keeps the payload sent last and hands a new one to every phone with a
// control route only when it differs; a phone admitted later gets the kept one.
class MacStatusPublisher {
 public:
  // `routes` lists the phones with a control route now; `send` queues the
  // message for one of them (the caller runs each send as its own task).
  using Routes = std::function<std::vector<protocol::Uuid>()>;
  using Send = std::function<void(const protocol::Uuid&, const protocol::MacStatusPayload&)>;

  MacStatusPublisher(Routes routes, Send send) : routes_(std::move(routes)), send_(std::move(send)) {}

  void publishStatus(const protocol::MacStatusPayload& payload);
  void phoneAdmitted(const protocol::Uuid& phone);
  const std::optional<protocol::MacStatusPayload>& kept() const { return kept_; }

 private:
  Routes routes_;
  Send send_;
  std::optional<protocol::MacStatusPayload> kept_;
};

}  // namespace app
