// An agent line may change both the Mac's task authority and a phone's
// task: authority is decided once, after both.
#include "session/input_authority.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "agent/agent_activity_monitor.hpp"
#include "agent/agent_device_authorizations.hpp"
#include "session/session_services.hpp"

namespace session {

using protocol::Uuid;

InputAuthority::InputAuthority(Needs needs, const LinkBook::ControlRoutes& routes)
    : needs_(std::move(needs)), routes_(routes), screenLocked_(needs_.screenLocked) {}

void InputAuthority::reevaluate() {
  if (deferring_ || !needs_.input) return;
  // The set is built afresh from the current routes, so a phone whose route or access has gone
  // drops out simply by not being inserted.
  std::set<Uuid> allowed;
  for (const auto& [device, route] : routes_.routes)
    if (needs_.remoteAccess->check(device)) allowed.insert(device);
  needs_.input->reevaluate(allowed);
}

void InputAuthority::screenLockChanged(bool locked) {
  if (screenLocked_ == locked) return;
  screenLocked_ = locked;
  reevaluate();
}

void InputAuthority::authorityChanged() {
  if (deferring_) {
    // Several changes during one deferral collapse into a single later call.
    pending_ = true;
    return;
  }
  reevaluate();
  needs_.remoteAccess->reconcileRunningTask();
}

void InputAuthority::agentActivityLine(const std::string& line) {
  auto& monitor = needs_.activity;
  if (!monitor) return;
  std::optional<security::PairedDeviceRecord> owner;
  // With exceptions turned off, malformed JSON gives a value that is not an object, so the line
  // continues without an owner.
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (const auto it = object.is_object() ? object.find("device_id") : object.end();
      it != object.end() && it->is_string()) {
    // The line names a device by an identifier derived from its public key, so each record's key
    // is converted for the comparison.
    for (const auto& record : needs_.trustedDevices->cachedRecords())
      if (agent::agentDeviceID(record.publicKey) == it->get_ref<const std::string&>()) owner = record;
  }
  setDeferring(true);
  pending_ = false;
  monitor->noteAgentLine(line, owner ? std::optional(owner->id) : std::nullopt);
  if (owner) monitor->update(owner->id, owner->name, monitor->agentLineStep(line));
  // Deferral must end before the pending change is replayed, or authorityChanged would only set
  // the flag again. The exchange clears it first, so one line replays at most once.
  setDeferring(false);
  if (std::exchange(pending_, false)) authorityChanged();
}

}  // namespace session
