#pragma once
// The TCP listener of the local network with its DNS-SD advertisement: one
// object that is set up, started, reports its state and hands on accepted
// connections, and is cancelled as a whole.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "anywhere/local_network_info.hpp"
#include "platform/executor.hpp"
#include "protocol/uuid.hpp"
#include "session/service_advertiser.hpp"

namespace session {

inline constexpr std::uint16_t listenerPort = 53511;
inline constexpr const char* bonjourServiceType = "_sorvell._tcp";

struct ListenerError {
  bool addressInUse = false;  // the port is taken (EADDRINUSE)
  std::string description;

  bool operator==(const ListenerError&) const = default;
};

struct ListenerState {
  enum class Kind { setup, waiting, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::optional<ListenerError> error;  // for waiting and failed
  std::optional<std::uint16_t> port = std::nullopt;  // for ready: the port listened on

  bool operator==(const ListenerState&) const = default;
};

// Handlers run serially on the listener's executor (a strand of its own
// unless one thread runs the context); none runs once cancel() has returned.
class HostListener {
 public:
  using StateHandler = std::function<void(ListenerState)>;
  // An accepted socket and its peer's address, as the accept gave it.
  using ConnectionHandler = std::function<void(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint)>;
  virtual ~HostListener() = default;
  // The advertised service; its port is the listener's own.
  virtual void setService(ServiceRegistration service) = 0;
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
};

class ListenerFactory {
 public:
  virtual ~ListenerFactory() = default;
  // An error text when no listener can be made.
  virtual std::expected<std::unique_ptr<HostListener>, std::string> makeListener() = 0;
};

struct LanListenerConfig {
  std::uint16_t port = listenerPort;
  // None: every address, IPv6 and IPv4 on one socket where the system
  // allows, else IPv4 only. Tests bind loopback.
  std::optional<boost::asio::ip::address> bindAddress;
};

// Listeners on an Asio acceptor: ready once the socket listens and the
// advertisement is established; a taken port, a missing daemon or a name
// collision make it fail. Socket options are left to the transport made
// over the accepted socket.
class AsioListenerFactory final : public ListenerFactory {
 public:
  // `discovery` must outlive every listener made here.
  AsioListenerFactory(platform::Executor executor, ServiceDiscovery& discovery, LanListenerConfig config = {});
  std::expected<std::unique_ptr<HostListener>, std::string> makeListener() override;

 private:
  platform::Executor executor_;
  ServiceDiscovery& discovery_;
  LanListenerConfig config_;
};

// A DNS-SD instance name is one DNS label of at most 63 bytes: longer names
// are cut on a UTF-8 character boundary, so registration can succeed.
inline constexpr std::size_t serviceInstanceNameLimit = 63;
std::string serviceInstanceName(std::string name);

// The TXT record of the advertisement, keys in this order: "name", "model",
// "ver", "id", then "ip", "broadcast" and "wake" from the primary interface
// where it has them.
TxtRecord bonjourTXTRecord(const std::string& name, const std::string& model, const protocol::Uuid& deviceID,
                           const std::optional<anywhere::LocalNetworkInfo::InterfaceDetails>& primary);

}  // namespace session
