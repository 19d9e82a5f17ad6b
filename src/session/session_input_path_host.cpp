/*
 * Answers the input path from the session manager, which each method locks for the length of one
 * call. Once the manager is gone, queries return null, false or no value and the forwarding calls
 * do nothing.
 */
#include "session/session_input_path_host.hpp"

#include "session/host_session_manager.hpp"

namespace session {

std::shared_ptr<PhoneLine> SessionInputPathHost::controlLine(const protocol::Uuid& device) {
  auto manager = manager_.lock();
  if (!manager) return nullptr;
  auto route = manager->controlRoutes().route(device);
  // A route without a channel gives no line, although controlConnection still reports its
  // connection.
  if (!route || !route->channel) return nullptr;
  // Wrapped anew on each call, so two lines for the same route are different pointers.
  return std::make_shared<SecureChannelLine>(route->channel);
}

bool SessionInputPathHost::screenLockedNotified() const {
  auto manager = manager_.lock();
  // False can also mean that the manager no longer exists.
  return manager && manager->screenLocked();
}

std::optional<protocol::Uuid> SessionInputPathHost::controlConnection(const protocol::Uuid& device) const {
  auto manager = manager_.lock();
  if (!manager) return std::nullopt;
  auto route = manager->controlRoutes().route(device);
  if (!route) return std::nullopt;
  return route->connection;
}

void SessionInputPathHost::logInputDelay(const std::string& summary, const protocol::Uuid& connection) {
  if (auto manager = manager_.lock()) manager->logInputDelay(summary, connection);
}

void SessionInputPathHost::publishRunningApplications() {
  if (auto manager = manager_.lock()) manager->publishRunningApplications();
}

void SessionInputPathHost::forwardAgentMessage(const protocol::Bytes& json, const protocol::Uuid& device,
                                               const protocol::Uuid& connection) {
  if (auto manager = manager_.lock()) manager->forwardAgentMessage(json, device, connection);
}

}  // namespace session
