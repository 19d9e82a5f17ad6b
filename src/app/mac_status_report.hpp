#pragma once
// The facts behind the status message every phone gets and the payload
// derived from them; the session manager sends it when it changed.
#include <optional>

#include "app/mac_task_readiness.hpp"
#include "protocol/bytes.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"

namespace app {

// The facts the payload carries as they are, and what the rest of it is
// worked out from.
struct MacStatusReport : protocol::MacStatusFacts {
  std::optional<MacTaskReadinessInputs> readiness;  // none until an agent supervisor is bound
  bool displaysSleepNotified = false;
  bool mainDisplayAsleep = false;
  protocol::Bytes accountTag;
  bool lockScreenSignIn = false;
  bool operator==(const MacStatusReport&) const = default;
};

// Pure; never fails.
protocol::MacStatusPayload makeMacStatusPayload(const MacStatusReport& report);

}  // namespace app
