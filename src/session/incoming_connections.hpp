#pragma once
// Where every phone link enters the session: an accepted TCP connection is
// classified, wrapped in a framed transport and, like a relayed link, handed
// to the connection task; before that a local link must get a
// pre-authentication ticket from the gate of its class.
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "anywhere/network_interfaces.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "platform/executor.hpp"
#include "platform/log.hpp"
#include "protocol/transport/frame_link.hpp"
#include "session/connection_task.hpp"

namespace session {

class IncomingConnections : public std::enable_shared_from_this<IncomingConnections> {
 public:
  // Makes the transport of an accepted socket, given its peer where known;
  // the default is MessageTransport.
  using TransportMaker = std::function<std::shared_ptr<protocol::FrameLink>(
      boost::asio::ip::tcp::socket, protocol::LinkClass, const std::optional<boost::asio::ip::tcp::endpoint>& peer)>;

  struct Dependencies {
    platform::Executor host;
    const anywhere::InterfaceList& interfaces;
    std::shared_ptr<pairing::PreAuthGate> lanPreAuth;
    std::shared_ptr<pairing::PreAuthGate> internetPreAuth;
    ConnectionTask connectionTask;
    TransportMaker makeTransport;  // unset: MessageTransport
  };

  static std::shared_ptr<IncomingConnections> make(Dependencies dependencies);
  explicit IncomingConnections(Dependencies dependencies);

  // All on the host thread.

  // A connection the listener accepted, with the peer the accept returned
  // (none: asked of the socket).
  void listenerConnection(boost::asio::ip::tcp::socket socket,
                          std::optional<boost::asio::ip::tcp::endpoint> peer = std::nullopt);
  void acceptConnection(std::shared_ptr<protocol::FrameLink> link);
  // A relayed link holds a place in Anywhere's own gate and takes no ticket.
  void acceptRelayLink(std::shared_ptr<protocol::FrameLink> relayLink);

 private:
  void accept(std::shared_ptr<protocol::FrameLink> link, std::shared_ptr<protocol::FrameLink> relayLink);

  Dependencies deps_;
  // Hostile peers can open connections at will; the log keeps a few lines of
  // each kind per interval and counts the rest.
  platform::LogTally incomingLines_{platform::Logger::session(), platform::LogLevel::info, "incoming connections", 16};
  platform::LogTally refusedLines_{platform::Logger::session(), platform::LogLevel::notice, "connections refused", 5};
  platform::LogTally displacedLines_{platform::Logger::session(), platform::LogLevel::notice,
                                     "waiting connections closed to make room", 5};
};

}  // namespace session
