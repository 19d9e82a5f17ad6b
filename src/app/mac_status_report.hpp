#pragma once
// The facts behind the status message every phone gets and the payload
// derived from them; the session manager sends it when it changed.
#include <optional>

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

}  // namespace app
