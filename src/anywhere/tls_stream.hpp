#pragma once
// A TLS client stream over TCP for the relay socket, driving OpenSSL
// directly, for Beast's WebSocket to run on.
//
// Asio's TLS stream moves every byte through fixed 17 KiB buffers and a BIO
// pair, and yields at most one TLS record per read: a relayed stream cost a
// full composed operation and a post per 16 KiB. Here OpenSSL reads through
// a BIO of our own from one large receive buffer filled by big socket
// reads; a read decrypts as many records as the caller has room for while
// they are at hand; a write encrypts all of the caller's buffers (small
// leading pieces, such as a WebSocket header, share a record with what
// follows) and sends the records with one write.
//
// One read and one write may be outstanding at a time, as with any stream;
// the handshake and the shutdown run alone. Every operation completes
// through its handler's executor, never inside the call that starts it.
// The SSL object is made from the caller's context and keeps its
// verification settings; name checks are set on `native_handle()` before
// the handshake.
#include <openssl/ssl.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace anywhere {

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  // The most bytes one socket read takes.
  static constexpr std::size_t receiveBufferBytes = 256 * 1024;

  TlsStream(executor_type executor, SSL_CTX* context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  SSL* native_handle() noexcept { return ssl_; }

  // The client's handshake, verification included.
  template <typename Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        ExchangeOp{*this, Exchange::handshake}, token, next_);
  }

  // Sends close_notify and waits for the peer's.
  template <typename Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        ExchangeOp{*this, Exchange::shutdown}, token, next_);
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, next_);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{*this, buffers}, token, next_);
  }

 private:
  enum class Exchange { handshake, shutdown };
  // What a step of OpenSSL left to do.
  enum class Need { nothing, input, failed };

  // Decrypts into `room` while whole records are at hand; adds what it
  // wrote to `filled`.
  Need decrypt(boost::asio::mutable_buffer room, std::size_t& filled, boost::system::error_code& ec);
  bool canDecryptAtOnce() const;
  // Encrypts up to a bounded amount of `pieces` into the output; returns
  // how much of them it took.
  std::size_t encrypt(const boost::asio::const_buffer* pieces, std::size_t count, boost::system::error_code& ec);
  // One step of the handshake or shutdown.
  Need exchange(Exchange which, boost::system::error_code& ec);
  // A socket read's outcome: its bytes join the receive buffer.
  void received(std::size_t bytes) { receiveEnd_ += bytes; }
  boost::asio::mutable_buffer receiveRoom();
  // What a failed socket read means at the TLS level.
  boost::system::error_code socketEnded(boost::system::error_code ec) const;
  bool hasOutput() const { return !output_.empty(); }
  // Hands what is waiting to go out to a send; what OpenSSL writes while it
  // is under way waits for the next.
  boost::asio::const_buffer startSending() {
    output_.swap(sending_);
    output_.clear();
    return boost::asio::buffer(sending_);
  }
  void sent() { sending_.clear(); }

  static int bioRead(BIO* bio, char* data, std::size_t size, std::size_t* read);
  static int bioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written);
  static long bioControl(BIO* bio, int command, long number, void* pointer);
  static BIO_METHOD* bioMethod();

  template <typename MutableBuffers>
  struct ReadOp {
    TlsStream& stream;
    MutableBuffers buffers;
    enum class Step { start, decrypt, received, deliver } step = Step::start;
    std::size_t filled = 0;
    boost::system::error_code result{};

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t bytes = 0) {
      switch (step) {
        case Step::start:
          if (boost::asio::buffer_size(buffers) == 0) {
            step = Step::deliver;
            boost::asio::post(std::move(self));
            return;
          }
          if (stream.canDecryptAtOnce()) {
            // Never inside the call that asked.
            step = Step::decrypt;
            boost::asio::post(std::move(self));
            return;
          }
          readSocket(self);
          return;
        case Step::received:
          if (ec) {
            self.complete(stream.socketEnded(ec), 0);
            return;
          }
          stream.received(bytes);
          [[fallthrough]];
        case Step::decrypt: {
          Need need = Need::nothing;
          for (auto it = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
               it != end && need == Need::nothing; ++it)
            need = stream.decrypt(*it, filled, result);
          if (need == Need::input && filled == 0) {
            readSocket(self);
            return;
          }
          // A failure after some bytes is met again by the next read.
          if (filled > 0) result = {};
          self.complete(result, filled);
          return;
        }
        case Step::deliver:
          self.complete(result, filled);
          return;
      }
    }

    template <typename Self>
    void readSocket(Self& self) {
      step = Step::received;
      stream.next_.async_read_some(stream.receiveRoom(), std::move(self));
    }
  };

  template <typename ConstBuffers>
  struct WriteOp {
    TlsStream& stream;
    ConstBuffers buffers;
    enum class Step { start, sent, deliver } step = Step::start;
    std::size_t taken = 0;
    boost::system::error_code result{};

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      switch (step) {
        case Step::start: {
          // OpenSSL has no gathered write: the pieces are handed over
          // together so that records are not cut at their seams.
          constexpr std::size_t most = 16;
          boost::asio::const_buffer pieces[most];
          std::size_t count = 0;
          for (auto it = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
               it != end && count < most; ++it)
            if (boost::asio::const_buffer piece(*it); piece.size() > 0) pieces[count++] = piece;
          if (count > 0) taken = stream.encrypt(pieces, count, result);
          if (result || !stream.hasOutput()) {
            step = Step::deliver;
            boost::asio::post(std::move(self));
            return;
          }
          step = Step::sent;
          boost::asio::async_write(stream.next_, stream.startSending(), std::move(self));
          return;
        }
        case Step::sent:
          stream.sent();
          self.complete(ec, ec ? 0 : taken);
          return;
        case Step::deliver:
          self.complete(result, result ? 0 : taken);
          return;
      }
    }
  };

  struct ExchangeOp {
    TlsStream& stream;
    Exchange which;
    enum class Step { start, sent, received } step = Step::start;
    bool finished = false;
    boost::system::error_code result{};

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t bytes = 0) {
      switch (step) {
        case Step::start:
          break;
        case Step::sent:
          stream.sent();
          if (ec) {
            self.complete(result ? result : ec);
            return;
          }
          if (finished) {
            self.complete(result);
            return;
          }
          break;
        case Step::received:
          if (ec) {
            self.complete(stream.socketEnded(ec));
            return;
          }
          stream.received(bytes);
          break;
      }
      const Need need = stream.exchange(which, result);
      finished = need != Need::input;
      // What OpenSSL wrote goes out first, an alert before a failure too.
      if (stream.hasOutput()) {
        step = Step::sent;
        boost::asio::async_write(stream.next_, stream.startSending(), std::move(self));
        return;
      }
      if (!finished) {
        step = Step::received;
        stream.next_.async_read_some(stream.receiveRoom(), std::move(self));
        return;
      }
      if (step == Step::start) {
        step = Step::sent;  // completes on the next entry
        boost::asio::post(std::move(self));
        return;
      }
      self.complete(result);
    }
  };

  next_layer_type next_;
  SSL* ssl_ = nullptr;
  std::unique_ptr<unsigned char[]> receive_;
  std::size_t receiveBegin_ = 0;
  std::size_t receiveEnd_ = 0;
  std::vector<unsigned char> output_;
  std::vector<unsigned char> sending_;
  std::unique_ptr<unsigned char[]> staging_;
  // A failure met after some bytes were delivered, for the next read.
  boost::system::error_code pendingReadError_{};
};

// A WebSocket's teardown: close_notify both ways, then the TCP stream's.
template <typename Handler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, Handler&& handler);

namespace detail {
struct TlsTeardownOp {
  TlsStream& stream;
  boost::beast::role_type role;
  int stage = 0;
  boost::system::error_code result{};

  template <typename Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    switch (stage++) {
      case 0:
        stream.async_shutdown(std::move(self));
        return;
      case 1: {
        result = ec;
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(self));
        return;
      }
      default:
        self.complete(result ? result : ec);
        return;
    }
  }
};
}  // namespace detail

template <typename Handler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, Handler&& handler) {
  boost::asio::async_compose<Handler, void(boost::system::error_code)>(detail::TlsTeardownOp{stream, role}, handler,
                                                                       stream.next_layer());
}

}  // namespace anywhere
