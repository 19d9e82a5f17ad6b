// Which phones may give input, decided again when a route, the screen lock
// or the agent's task authority changes.
#include <nlohmann/json.hpp>
#include <utility>

#include "agent/agent_device_authorizations.hpp"
#include "session/host_session_manager.hpp"

namespace session {

using protocol::Uuid;

void HostSessionManager::reevaluateInputAuthority() {
  if (deferringAuthority_ || !deps_.services.input) return;
  std::set<Uuid> allowed;
  for (const auto& [device, route] : links_.controlRoutes().routes)
    if (deps_.remoteAccess->check(device)) allowed.insert(device);
  deps_.services.input->reevaluate(allowed);
}

void HostSessionManager::setDeferringAuthority(bool deferring) { deferringAuthority_ = deferring; }

void HostSessionManager::screenLockChanged(bool locked) {
  if (locked && onScreenLocked) onScreenLocked();
  if (screenLocked_ == locked) return;
  screenLocked_ = locked;
  reevaluateInputAuthority();
}

void HostSessionManager::authorityChanged() {
  if (deferringAuthority_) {
    authorityPending_ = true;
    return;
  }
  reevaluateInputAuthority();
  deps_.remoteAccess->reconcileRunningTask();
}

void HostSessionManager::agentActivityLine(const std::string& line) {
  auto& monitor = deps_.services.activity;
  if (!monitor) return;
  std::optional<security::PairedDeviceRecord> owner;
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (const auto it = object.is_object() ? object.find("device_id") : object.end();
      it != object.end() && it->is_string()) {
    for (const auto& record : deps_.trustedDevices->cachedRecords())
      if (agent::agentDeviceID(record.publicKey) == it->get_ref<const std::string&>()) owner = record;
  }
  setDeferringAuthority(true);
  authorityPending_ = false;
  monitor->noteAgentLine(line, owner ? std::optional(owner->id) : std::nullopt);
  if (owner) monitor->update(owner->id, owner->name, monitor->agentLineStep(line));
  setDeferringAuthority(false);
  if (std::exchange(authorityPending_, false)) authorityChanged();
}

}  // namespace session
