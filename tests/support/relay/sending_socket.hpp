#pragma once
// A TCP socket for the fake relay's TLS WebSockets whose sending can run on
// a thread of its own. A relay of its own encrypts on one core and leaves
// the network's work to others; on one machine, the TLS stream's one write
// per 16 KiB record, each carried through the loopback to the Mac's socket
// in the writer's own time, would otherwise stay on the thread that
// encrypts. Once sending is started, a write copies its bytes into a
// bounded queue and returns; the thread sends what has gathered, in order,
// in writes of up to 1 MiB. Reads stay on the caller's executor.
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace relay {

class SendingSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using lowest_layer_type = socket_type;

  explicit SendingSocket(socket_type socket);
  ~SendingSocket();
  SendingSocket(SendingSocket&&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  // For Asio's TLS stream, which takes its executor from here. Closing goes
  // through close() or abort(), never through the socket itself.
  socket_type& lowest_layer() noexcept { return socket_; }

  // From now on writes go through the sending thread. Call with no write
  // under way.
  void startSending();
  // Stops the sending thread at once; what was queued is dropped.
  void dropSending();
  // An abortive close: the peer sees a reset; what was queued is dropped.
  void abort();
  // Closes at once; what was queued is dropped.
  void close();

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{*this, buffers}, token, socket_);
  }

  // Until everything queued has been sent, for at most two seconds (a peer
  // that reads no more would hold it for ever); polled on the caller's
  // executor.
  template <typename Token>
  auto async_drain(Token&& token) {
    return boost::asio::async_compose<Token, void()>(DrainOp{*this}, token, socket_);
  }

 private:
  struct Shared;

  // Bytes taken, or the sending's failure; 0 without a failure: no room.
  std::size_t queue(boost::asio::const_buffer bytes, boost::system::error_code& failure);
  bool drained() const;

  template <typename ConstBuffers>
  struct WriteOp {
    SendingSocket& socket;
    ConstBuffers buffers;
    enum class Step { start, direct, queued } step = Step::start;
    boost::system::error_code failure{};
    std::size_t taken = 0;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t written = 0) {
      switch (step) {
        case Step::direct:
          self.complete(ec, written);
          return;
        case Step::queued:
          self.complete(failure, taken);
          return;
        case Step::start:
          break;
      }
      if (!socket.shared_) {
        // Not started: the socket writes itself.
        step = Step::direct;
        socket.socket_.async_write_some(buffers, std::move(self));
        return;
      }
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::const_buffer piece(*it);
        if (piece.size() == 0) continue;
        taken = socket.queue(piece, failure);
        break;  // one piece per call, as a write_some may
      }
      if (taken == 0 && !failure && boost::asio::buffer_size(buffers) > 0) {
        // Full: look again in a moment.
        socket.writeRetry_.expires_after(std::chrono::microseconds(200));
        socket.writeRetry_.async_wait([self = std::move(self)](boost::system::error_code) mutable { self(); });
        return;
      }
      step = Step::queued;
      boost::asio::post(std::move(self));
    }
  };

  struct DrainOp {
    SendingSocket& socket;
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    template <typename Self>
    void operator()(Self& self, boost::system::error_code = {}) {
      if (socket.drained() || std::chrono::steady_clock::now() > end) {
        self.complete();
        return;
      }
      socket.drainRetry_.expires_after(std::chrono::microseconds(500));
      socket.drainRetry_.async_wait(std::move(self));
    }
  };

  socket_type socket_;
  boost::asio::steady_timer writeRetry_;
  boost::asio::steady_timer drainRetry_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// A WebSocket's teardown: what was queued goes first (its close frame and
// the TLS close among it), then the socket's own teardown.
void teardown(boost::beast::role_type role, SendingSocket& socket, boost::system::error_code& ec);

template <typename Handler>
void async_teardown(boost::beast::role_type role, SendingSocket& socket, Handler&& handler) {
  socket.async_drain([&socket, role, handler = std::forward<Handler>(handler)]() mutable {
    socket.dropSending();
    using boost::beast::websocket::async_teardown;
    async_teardown(role, socket.lowest_layer(), std::move(handler));
  });
}

// Beast closes a WebSocket's lowest layer through this.
void beast_close_socket(SendingSocket& socket);

}  // namespace relay
