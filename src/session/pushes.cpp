// What the Mac pushes to the phones allowed now: its status, its running
// applications and its clipboard (the last two over direct links only).
#include "session/host_session_manager.hpp"
#include "session/link_tasks.hpp"

namespace session {

using protocol::ProtocolMessage;
using protocol::Uuid;

std::vector<HostSessionManager::Route> HostSessionManager::authorizedRoutes() const {
  std::vector<Route> routes;
  for (const auto& [device, route] : links_.controlRoutes().routes)
    if (deps_.remoteAccess->check(device)) routes.push_back(route);
  return routes;
}

bool HostSessionManager::isDirectLink(const Uuid& connection) const { return links_.isDirect(connection); }

void HostSessionManager::push(std::shared_ptr<security::SecureChannel> channel, ProtocolMessage message) {
  platform::spawnTask(deps_.executor, sendIgnoringFailure(std::move(channel), std::move(message)));
}

void HostSessionManager::publishStatus(const protocol::MacStatusPayload& status) {
  if (macStatus_ == status) return;
  macStatus_ = status;
  for (const auto& route : authorizedRoutes()) push(route.channel, ProtocolMessage::macStatus(status));
}

void HostSessionManager::publishRunningApplications() {
  if (!deps_.services.pushes) return;
  deps_.services.pushes->applicationsChanged();
  std::vector<Route> direct;
  for (auto& route : authorizedRoutes())
    if (isDirectLink(route.connection)) direct.push_back(route);
  if (direct.empty()) return;
  auto list = deps_.services.pushes->runningApplications();
  for (const auto& route : direct) push(route.channel, ProtocolMessage::runningApplications(list));
}

std::optional<ProtocolMessage> HostSessionManager::runningApplicationsFor(const Uuid& device) {
  if (!deps_.services.pushes || !deps_.remoteAccess->check(device)) return std::nullopt;
  auto route = links_.controlRoutes().route(device);
  if (!route || !isDirectLink(route->connection)) return std::nullopt;
  return ProtocolMessage::runningApplications(deps_.services.pushes->runningApplications());
}

void HostSessionManager::sendRunningApplications(const Uuid& device) {
  auto route = links_.controlRoutes().route(device);
  if (!route) return;
  if (auto message = runningApplicationsFor(device)) push(route->channel, std::move(*message));
}

void HostSessionManager::broadcastClipboard(const std::string& text, bool syncEnabled) {
  if (!syncEnabled) return;
  for (const auto& route : authorizedRoutes()) {
    if (!isDirectLink(route.connection)) continue;
    push(route.channel, ProtocolMessage::clipboardUpdate(protocol::ClipboardPayload{text}));
  }
}

}  // namespace session
