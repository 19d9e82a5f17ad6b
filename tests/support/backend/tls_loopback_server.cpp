/*
 * Accepts TLS connections on a loopback port chosen by the system and runs the given function for
 * each on a thread of its own. The accept thread and the connection threads share State, whose
 * mutex guards the socket set and the thread list. stop() sets the flag and shuts sockets to wake
 * blocked calls but joins nothing; the destructor calls it and then waits for the threads.
 */
#include "support/backend/tls_loopback_server.hpp"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace backend {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct TlsLoopbackServer::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  Serve serve;
  std::mutex mutex;
  std::set<int> openSockets;
  std::vector<std::thread> connections;
  std::thread acceptThread;

  void run(tcp::socket socket) {
    // An exception leaving a thread's function would end the whole process, so it stops here.
    try {
      Stream stream(std::move(socket), tls);
      stream.handshake(ssl::stream_base::server);
      serve(stream, stopping);
    } catch (const std::exception&) {
      // A client that went away, or a refused handshake.
    }
  }
};

TlsLoopbackServer::TlsLoopbackServer(const ServerCertificate& certificate, Serve serve)
    : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.serve = std::move(serve);
  s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  s.tls.use_certificate_chain_file(certificate.certificate.string());
  s.tls.use_private_key_file(certificate.key.string(), ssl::context::pem);
  // Port 0 lets the system pick a free one, which is read back after the bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.acceptThread = std::thread([state = state_.get()] {
    while (!state->stopping) {
      boost::system::error_code error;
      tcp::socket socket(state->io);
      state->acceptor.accept(socket, error);
      if (error || state->stopping) break;
      // Held until the thread is in the list, so the new thread cannot erase its socket entry
      // before this block is done.
      std::lock_guard lock(state->mutex);
      state->openSockets.insert(socket.native_handle());
      state->connections.emplace_back([state, socket = std::move(socket)]() mutable {
        // Taken before the move, which leaves the socket without a handle.
        const int fd = socket.native_handle();
        state->run(std::move(socket));
        std::lock_guard lock(state->mutex);
        state->openSockets.erase(fd);
      });
    }
  });
}

TlsLoopbackServer::~TlsLoopbackServer() {
  stop();
  // The accept thread goes first, so that no connection is added to the list after it is taken.
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    // The list is moved out and joined without the lock, because each connection thread needs that
    // lock to finish.
    threads.swap(state_->connections);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t TlsLoopbackServer::port() const { return state_->port; }

void TlsLoopbackServer::stop() {
  auto& s = *state_;
  // The exchange lets only the first call go on, so an explicit stop() followed by the destructor
  // is fine.
  if (s.stopping.exchange(true)) return;
  ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);
  std::lock_guard lock(s.mutex);
  for (int fd : s.openSockets) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace backend
