/*
 * Passes each new link through one private step, accept, which decides whether the link may go on
 * to the connection task. A raw socket first gets a peer address, a link class and a transport; a
 * ready-made link skips that part. The link class then selects the gate that must issue a ticket,
 * and a link that gets none is closed in a task of its own. Calls belong on the host thread, since
 * the gates and the log tallies are used here without a lock.
 */
#include "session/incoming_connections.hpp"

#include "anywhere/link_classifier.hpp"
#include "platform/log.hpp"
#include "protocol/transport/message_transport.hpp"

namespace asio = boost::asio;

namespace session {

namespace {

// The link is taken by value so that the coroutine itself keeps it alive until the close has
// finished; the caller has given up its own reference by then.
asio::awaitable<void> closeLink(std::shared_ptr<protocol::FrameLink> link) { co_await link->close(); }

}  // namespace

std::shared_ptr<IncomingConnections> IncomingConnections::make(Dependencies dependencies) {
  return std::make_shared<IncomingConnections>(std::move(dependencies));
}

IncomingConnections::IncomingConnections(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // Filled in once here, so listenerConnection can call the maker without testing it.
  if (!deps_.makeTransport)
    deps_.makeTransport = [](asio::ip::tcp::socket socket, protocol::LinkClass linkClass,
                             const std::optional<asio::ip::tcp::endpoint>& peer) {
      return std::shared_ptr<protocol::FrameLink>(
          protocol::MessageTransport::create(std::move(socket), linkClass, peer));
    };
}

void IncomingConnections::listenerConnection(asio::ip::tcp::socket socket,
                                             std::optional<asio::ip::tcp::endpoint> peer) {
  if (!peer) {
    boost::system::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    // A socket that can no longer name its remote end leaves the peer empty, and the connection
    // goes on to be classified without one.
    if (!ec) peer = endpoint;
  }
  auto linkClass = anywhere::LinkClassifier::classify(peer, deps_.interfaces);
  acceptConnection(deps_.makeTransport(std::move(socket), linkClass, peer));
}

void IncomingConnections::acceptConnection(std::shared_ptr<protocol::FrameLink> link) { accept(std::move(link), nullptr); }

void IncomingConnections::acceptRelayLink(std::shared_ptr<protocol::FrameLink> relayLink) {
  // The same link goes in twice: the second argument marks it as relayed, which skips the gate,
  // and is passed on to the connection task.
  accept(relayLink, relayLink);
}

void IncomingConnections::accept(std::shared_ptr<protocol::FrameLink> link,
                                 std::shared_ptr<protocol::FrameLink> relayLink) {
  const auto& log = platform::Logger::session();
  if (incomingLines_.admit())
    log.info("Incoming connection from %{public}s (link %{public}hhu)", link->peerDescription(),
             static_cast<std::uint8_t>(link->linkClass()));
  std::shared_ptr<pairing::PreAuthGate::Ticket> ticket;
  if (!relayLink) {
    auto& gate = link->linkClass() == protocol::LinkClass::lan ? deps_.lanPreAuth : deps_.internetPreAuth;
    // The gate may make room by closing a waiting connection. Only the counter shows that, so it
    // is read before and after: a step from 3 to 4 means this ticket displaced one.
    const auto displacedBefore = gate->displaced();
    ticket = gate->ticket(link);
    if (ticket && gate->displaced() != displacedBefore && displacedLines_.admit())
      log.notice("Closed a waiting connection that had not sent its hello, to make room for %{public}s",
                 link->peerDescription());
    if (!ticket) {
      if (refusedLines_.admit())
        log.notice("Refused a connection: %{public}ld unauthenticated connections of its kind are waiting already",
                   long(gate->maxPending()));
      platform::spawnTask(deps_.host, closeLink(std::move(link)));
      return;
    }
  }
  // A relayed link arrives here with a null ticket.
  if (deps_.connectionTask) deps_.connectionTask(std::move(ticket), std::move(link), std::move(relayLink));
}

}  // namespace session
