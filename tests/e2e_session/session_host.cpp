/*
 * Runs a real session manager, with in-memory doubles for trust and remote access, for phones that
 * connect over loopback TCP. Each accept handler hands its socket to the manager, or to the gates
 * in front of it when the host is gated, and then arms the next accept. Nothing is accepted or
 * answered unless the io_context is run, which pumpUntil does on the caller's thread. A phone
 * therefore has to work on another thread meanwhile, and its identity must come from
 * trustedIdentity before it connects.
 */
#include "session_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>

#include "protocol/transport/message_transport.hpp"

namespace e2e_session {

namespace asio = boost::asio;

// Port 0 lets the system choose a free port, which is read back for the phones. The second
// acceptor is opened only for a gated host; otherwise lanPort() stays 0.
SessionHost::SessionHost(Options options)
    : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
      lanAcceptor_(io_),
      identity_{protocol::Uuid::random(), security::crypto::Ed25519PrivateKey::generate(), "Test Mac", "Linux"} {
  port_ = acceptor_.local_endpoint().port();
  session::HostSessionManager::Dependencies deps{io_.get_executor(), timers_, trust_, nullptr, nullptr, nullptr,
                                                 nullptr, access_, {}, {}};
  deps.identity = [identity = identity_]() -> std::expected<security::LocalIdentity, security::IdentityError> {
    return identity;
  };
  manager_ = session::HostSessionManager::make(std::move(deps));
  if (options.gated) {
    // The gates keep this callback, so it holds the manager weakly and doesn't prolong its life.
    // Once the manager is gone, a connection is not passed on.
    std::weak_ptr<session::HostSessionManager> weak = manager_;
    incoming_ = session::IncomingConnections::make(
        {io_.get_executor(), interfaces_, pairing::makeLanGate(timers_, io_.get_executor()),
         pairing::makeInternetGate(timers_, io_.get_executor()),
         [weak](auto ticket, auto link, auto relay) {
           if (auto manager = weak.lock()) manager->handleConnection(ticket, link, relay);
         },
         nullptr});
    asio::ip::tcp::endpoint any{asio::ip::make_address("127.0.0.1"), 0};
    lanAcceptor_.open(any.protocol());
    lanAcceptor_.bind(any);
    lanAcceptor_.listen();
    lanPort_ = lanAcceptor_.local_endpoint().port();
    acceptNextLan();
  }
  acceptNext();
}

SessionHost::~SessionHost() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  lanAcceptor_.close(ignored);
  for (auto& link : access_->allLiveLinks()) {
    // co_spawn only queues the closes. They have to run in the call below, while the members they
    // use still exist.
    asio::co_spawn(io_, link->close(), asio::detached);
  }
  timers_.runUntilIdle();
}

void SessionHost::acceptNext() {
  acceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error. Returning here without
    // arming another one ends the loop.
    if (error) return;
    if (incoming_) {
      incoming_->listenerConnection(std::move(socket));
    } else {
      auto link = protocol::MessageTransport::create(std::move(socket), protocol::LinkClass::remote);
      manager_->handleConnection(nullptr, link, nullptr);
    }
    acceptNext();
  });
}

void SessionHost::acceptNextLan() {
  lanAcceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
    if (error) return;
    incoming_->acceptConnection(protocol::MessageTransport::create(std::move(socket), protocol::LinkClass::lan));
    acceptNextLan();
  });
}

phone::KnownMac SessionHost::mac() const { return {identity_.deviceID, identity_.publicKey()}; }

phone::TestPhone::Identity SessionHost::trustedIdentity(std::string name) {
  phone::TestPhone::Identity identity;
  identity.name = std::move(name);
  trust_->trust(identity.deviceID, identity.key.publicKeyRaw(), identity.name);
  return identity;
}

bool SessionHost::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested between slices of 2 ms, on the thread that runs the handlers, so it
  // may read the host's state without a lock. It comes before the time check, so one that already
  // holds succeeds at any limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // run_for leaves the io_context stopped when it runs out of work, and without restart() the
    // next run_for would return at once.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(2));
  }
  timers_.runUntilIdle();
  return true;
}

bool SessionHost::isConnected(const protocol::Uuid& id) const {
  for (const auto& peer : manager_->connectedPeers())
    if (peer.id == id) return true;
  return false;
}

}  // namespace e2e_session
