// A phone's agent messages, forwarded through the agent relay of its current
// route.
#include "agent/agent_activity_monitor.hpp"
#include "agent/agent_relay.hpp"
#include "agent/agent_socket.hpp"
#include "platform/log.hpp"
#include "session/host_session_manager.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::Uuid;

void HostSessionManager::attachRelay(const Uuid& device, const Uuid& connection,
                                     std::shared_ptr<AgentRelayConnection> relay) {
  auto found = links_.controlRoutes().routes.find(device);
  // A relay is kept only by the route of the connection it was made for. If that connection has
  // been replaced or is gone, nothing would own the relay, so it is closed here.
  if (found == links_.controlRoutes().routes.end() || found->second.connection != connection) {
    if (relay) relay->close();
    return;
  }
  found->second.relay = std::move(relay);
}

namespace {

// The agent relay of one route, as the route keeps it.
class RouteAgentRelay final : public AgentRelayConnection {
 public:
  explicit RouteAgentRelay(std::shared_ptr<agent::AgentRelay> relay) : relay_(std::move(relay)) {}
  void forward(const protocol::Bytes& json) override { relay_->forward(json); }
  void close() override { relay_->close(); }

 private:
  std::shared_ptr<agent::AgentRelay> relay_;
};

}  // namespace

// Picks the connection that should carry the message, makes that route's relay if needed, records
// the activity and then forwards.
void HostSessionManager::forwardAgentMessage(const protocol::Bytes& json, const Uuid& device,
                                             const Uuid& connection) {
  const std::string_view line(reinterpret_cast<const char*>(json.data()), json.size());
  Uuid through = connection;
  // A message may still arrive on a link that a newer one replaced. If link A gave way to B, a
  // line from A goes through B's relay, unless the takeover order marks it as superseded, in which
  // case it is dropped.
  if (links_.controlRoutes().isReplaced(device, connection)) {
    const Uuid current = links_.controlRoutes().routes.at(device).connection;
    if (links_.takeoverOrder().isLateSuperseded(line, device, current)) {
      platform::Logger::session().notice("agent_late_superseded");
      return;
    }
    platform::Logger::session().notice("agent_forwarded_from_replaced");
    through = current;
  } else if (links_.controlRoutes().route(device, connection) && TakeoverOrder::isTakeoverLine(line)) {
    // Takeover lines on the current link are noted so that late lines from a replaced link can be
    // judged against them.
    links_.takeoverOrder().note(device, connection);
  }
  auto found = links_.controlRoutes().routes.find(device);
  // Drops messages from a connection that is neither the current one nor known as replaced.
  if (found == links_.controlRoutes().routes.end() || found->second.connection != through) return;
  auto& route = found->second;
  if (!route.relay) {
    // The route owns both channel and relay, so a strong pointer in the relay's callback would let
    // the relay keep the channel alive after the link's end.
    std::weak_ptr<security::SecureChannel> channel = route.channel;
    const auto socket =
        deps_.services.agentSocketPath.empty() ? agent::agentSocketPath().string() : deps_.services.agentSocketPath;
    auto relay = agent::AgentRelay::make(
        deps_.executor, route.agentDeviceID, socket, deps_.services.agentAppIcon,
        [channel](protocol::Bytes bytes) -> boost::asio::awaitable<void> {
          // A failed send is the link's end, which closes the relay.
          auto c = channel.lock();
          if (!c) co_return;
          auto message = protocol::ProtocolMessage::agentMessage({std::move(bytes)});
          auto send = c->send(std::move(message));
          (void)co_await std::move(send);
        });
    // Set before the relay is put into the route and sees its first message.
    relay->onFlood = deps_.services.agentFlooded;
    route.relay = std::make_shared<RouteAgentRelay>(std::move(relay));
  }
  // The own pointer keeps the relay alive through the calls below, even if one of them changes the
  // route.
  auto relay = route.relay;
  // Comes before the activity update and the forwarding, so input already made is reported ahead
  // of this message.
  if (deps_.services.input) deps_.services.input->flushManualInputReport();
  if (auto& monitor = deps_.services.activity) {
    std::optional<std::string> name;
    for (const auto& peer : published_->connectedPeers())
      if (peer.id == device) name = peer.name;
    // A phone not among the published peers is entered under the default name.
    monitor->update(device, name.value_or(std::string(agent::AgentActivityMonitor::defaultDeviceName)),
                    agent::AgentActivityMonitor::requestStep(std::string(line)));
  }
  relay->forward(json);
}

}  // namespace session
