#pragma once
// A stream layer under a TLS stream that reads the socket in large pieces.
// Asio's TLS stream asks its next layer for at most one TLS record's worth
// (17 KiB) at a time, so a fast stream through it costs a receive call, and
// often a wait in epoll, per 16 KiB record; through this layer one receive
// takes whatever has arrived, up to the buffer's size, and the records are
// handed on from memory. Writes go straight through.
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace anywhere {

template <typename Next, std::size_t BufferBytes>
class ReadAheadStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;
  // What Asio's TLS stream takes its executor from.
  using lowest_layer_type = std::remove_reference_t<decltype(boost::beast::get_lowest_layer(std::declval<Next&>()))>;

  // The next layer is made of `args`; the buffer is made at once.
  template <typename... Args>
  explicit ReadAheadStream(Args&&... args)
      : next_(std::forward<Args>(args)...), buffer_(new unsigned char[BufferBytes]) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  lowest_layer_type& lowest_layer() noexcept { return boost::beast::get_lowest_layer(next_); }

  // Bytes read from the socket and not yet handed on.
  std::size_t buffered() const noexcept { return end_ - begin_; }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, next_);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <typename MutableBuffers>
  struct ReadOp {
    ReadAheadStream& stream;
    MutableBuffers buffers;
    enum class Step { start, received, handOn } step = Step::start;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t received = 0) {
      switch (step) {
        case Step::start:
          // What is at hand (or nothing, for an empty read) is handed on
          // through the executor, never inside the call that asked for it.
          if (stream.buffered() > 0 || boost::asio::buffer_size(buffers) == 0) {
            step = Step::handOn;
            boost::asio::post(std::move(self));
            return;
          }
          step = Step::received;
          stream.next_.async_read_some(boost::asio::buffer(stream.buffer_.get(), BufferBytes), std::move(self));
          return;
        case Step::received:
          stream.begin_ = 0;
          stream.end_ = received;
          // A failure that came with bytes is met again by the next read.
          if (received == 0) {
            self.complete(ec, 0);
            return;
          }
          [[fallthrough]];
        case Step::handOn: {
          const auto copied = boost::asio::buffer_copy(
              buffers, boost::asio::buffer(stream.buffer_.get() + stream.begin_, stream.buffered()));
          stream.begin_ += copied;
          self.complete({}, copied);
          return;
        }
      }
    }
  };

  Next next_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A WebSocket's teardown over this layer is the next layer's.
template <typename Next, std::size_t BufferBytes>
void teardown(boost::beast::role_type role, ReadAheadStream<Next, BufferBytes>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <typename Next, std::size_t BufferBytes, typename Handler>
void async_teardown(boost::beast::role_type role, ReadAheadStream<Next, BufferBytes>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace anywhere
