#pragma once
// The relay socket on Boost.Beast over OpenSSL, for its two files: the one
// that opens it (the TCP connection, the TLS and WebSocket handshakes) and
// the one that carries an open socket's messages, pings and close. All of a
// socket's work runs on its strand; sends and pings take turns through a
// first-come queue, and pongs are noticed by the reader, which reads a few
// messages ahead of the caller for as long as the socket is open. Each
// file compiles only its own operations of the stream.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <atomic>
#include <deque>
#include <set>
#include <vector>

#include "anywhere/relay_socket.hpp"
#include "anywhere/tls_stream.hpp"
#include "platform/async_queue.hpp"
#include "platform/executor.hpp"

namespace anywhere::beast_relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline constexpr auto awaitable = asio::as_tuple(asio::use_awaitable);
inline constexpr std::chrono::seconds closeLimit{2};

// Runs `work` on the socket's strand. The caller's cancellation is not
// passed in: a socket's operations end when it is closed, and Asio 1.81
// can touch a finished operation's signal when a cancellation crosses to
// another executor.
template <typename T>
asio::awaitable<T> onStrand(platform::Strand& strand, asio::awaitable<T> work) {
  auto result = co_await asio::co_spawn(strand, platform::detail::wrapOptional(std::move(work)),
                                        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return std::move(*result);
}

inline std::error_code toStd(const boost::system::error_code& ec) {
  return std::error_code(ec.value(), ec.category());
}

// Our own TLS stream rather than Asio's: it reads the socket in large
// pieces and hands a read as many decrypted records as it has room for.
// The socket never offers per-message compression, so the stream is built
// without it: the same handshake and frames, none of the deflate code.
inline constexpr std::size_t outgoingMaskBufferBytes = 64 * 1024;
using Stream = websocket::stream<TlsStream, false>;

class BeastRelaySocket final : public RelaySocket, public std::enable_shared_from_this<BeastRelaySocket> {
  using Inbox = platform::AsyncQueue<std::expected<RelayMessage, std::error_code>>;

 public:
  BeastRelaySocket(platform::Strand strand, std::shared_ptr<ssl::context> tls);

  asio::awaitable<std::expected<void, std::error_code>> connect(RelayURL url);

 private:
  asio::awaitable<std::expected<void, std::error_code>> open(RelayURL url);

 public:
  asio::awaitable<std::expected<void, std::error_code>> sendText(std::string text) override;
  asio::awaitable<std::expected<void, std::error_code>> sendBinary(protocol::Bytes bytes) override;
  // Messages are read ahead on the socket's strand, a few at a time, so the
  // caller (on the host thread) finds the next one decrypted and framed.
  // As before, a receive is not cut short by cancellation: closing the
  // socket ends it.
  asio::awaitable<std::expected<RelayMessage, std::error_code>> receive() override;
  asio::awaitable<std::expected<void, std::error_code>> sendPing() override;
  void close() override;
  ~BeastRelaySocket() override;

  // Once the connection is open.
  void startReading();

 private:
  // --- The turn queue of writers (strand only) ---
  asio::awaitable<void> takeTurn();
  void endTurn();

  // One of `text` and `binary` is the message; it is written from where it
  // lies.
  static asio::awaitable<std::expected<void, std::error_code>> write(std::shared_ptr<BeastRelaySocket> self, bool text,
                                                                     std::string textData, protocol::Bytes binary);
  // Takes a credit (room in the inbox) before each read; ends with the
  // first failure, which the inbox carries, or when the socket is gone.
  static asio::awaitable<void> readAhead(std::weak_ptr<BeastRelaySocket> weak, Inbox inbox,
                                         platform::AsyncQueue<bool> credits);
  static asio::awaitable<std::expected<RelayMessage, std::error_code>> read(std::shared_ptr<BeastRelaySocket> self);
  static asio::awaitable<std::expected<void, std::error_code>> ping(std::shared_ptr<BeastRelaySocket> self);

  // On the strand, from inside a read.
  void pongArrived();
  void failPings();

  static asio::awaitable<void> closeOnStrand(std::shared_ptr<BeastRelaySocket> self);

  platform::Strand strand_;
  std::shared_ptr<ssl::context> tls_;
  Stream ws_;
  // Enough to keep the reader a step ahead of the caller; few enough that a
  // phone not yet authenticated cannot make the socket hold much.
  static constexpr std::size_t readAheadMessages = 4;
  Inbox inbox_;
  platform::AsyncQueue<bool> credits_;
  std::atomic<bool> closeRequested_{false};
  std::size_t lastMessageBytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> turns_;
  std::vector<std::shared_ptr<asio::steady_timer>> pongWaiters_;
  std::set<void*> ponged_;
};

}  // namespace anywhere::beast_relay
