// Running applications and the clipboard stay off relayed links.
#include "session/pushes.hpp"

#include "platform/executor.hpp"
#include "protocol/message.hpp"
#include "session/link_tasks.hpp"
#include "session/session_services.hpp"

namespace session {

using protocol::ProtocolMessage;
using protocol::Uuid;
using Route = LinkBook::Route;

Pushes::Pushes(Needs needs, const LinkBook& links) : needs_(std::move(needs)), links_(links) {}

std::vector<Route> Pushes::authorizedRoutes() const {
  std::vector<Route> routes;
  for (const auto& [device, route] : links_.controlRoutes().routes)
    if (needs_.remoteAccess->check(device)) routes.push_back(route);
  return routes;
}

void Pushes::push(std::shared_ptr<security::SecureChannel> channel, ProtocolMessage message) {
  platform::spawnTask(needs_.executor, sendIgnoringFailure(std::move(channel), std::move(message)));
}

bool Pushes::replaceAnywhereReport(const std::optional<protocol::MacAnywhereReport>& report) {
  if (!macStatus_ || !report || report == macStatus_->anywhere) return false;
  macStatus_->anywhere = report;
  return true;
}

void Pushes::publishStatus(const protocol::MacStatusPayload& status) {
  if (macStatus_ == status) return;
  macStatus_ = status;
  for (const auto& route : authorizedRoutes()) push(route.channel, ProtocolMessage::macStatus(status));
}

void Pushes::publishRunningApplications() {
  if (!needs_.sources) return;
  needs_.sources->applicationsChanged();
  std::vector<Route> direct;
  for (auto& route : authorizedRoutes())
    if (links_.isDirect(route.connection)) direct.push_back(route);
  if (direct.empty()) return;
  auto list = needs_.sources->runningApplications();
  for (const auto& route : direct) push(route.channel, ProtocolMessage::runningApplications(list));
}

std::optional<ProtocolMessage> Pushes::runningApplicationsFor(const Uuid& device) {
  if (!needs_.sources || !needs_.remoteAccess->check(device)) return std::nullopt;
  auto route = links_.controlRoutes().route(device);
  if (!route || !links_.isDirect(route->connection)) return std::nullopt;
  return ProtocolMessage::runningApplications(needs_.sources->runningApplications());
}

void Pushes::sendRunningApplications(const Uuid& device) {
  auto route = links_.controlRoutes().route(device);
  if (!route) return;
  if (auto message = runningApplicationsFor(device)) push(route->channel, std::move(*message));
}

void Pushes::broadcastClipboard(const std::string& text, bool syncEnabled) {
  if (!syncEnabled) return;
  for (const auto& route : authorizedRoutes()) {
    if (!links_.isDirect(route.connection)) continue;
    push(route.channel, ProtocolMessage::clipboardUpdate(protocol::ClipboardPayload{text}));
  }
}

}  // namespace session
