#pragma once
// A TLS server on 127.0.0.1 for the fakes of hosted services: one thread
// accepts, one thread serves each connection through the fake's own function,
// and stopping shuts every open socket so that blocked reads end at once.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "support/backend/test_certificates.hpp"

namespace backend {

class TlsLoopbackServer {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  // Runs on the connection's own thread after the handshake; `stopping`
  // turns true when the server stops. Exceptions count as a client gone.
  using Serve = std::function<void(Stream&, const std::atomic<bool>& stopping)>;

  TlsLoopbackServer(const ServerCertificate& certificate, Serve serve);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  std::uint16_t port() const;
  // Ends the accept loop and every open connection; idempotent.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace backend
