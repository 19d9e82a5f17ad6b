// An open relay socket's traffic: its messages both ways, its pings and
// their pongs, and its close.
#include <stdexcept>

#include "anywhere/beast_relay_stream.hpp"

namespace anywhere::beast_relay {

namespace {

// A dynamic buffer over the string a message is handed over in, whose room
// is left unfilled: the read writes it, and what it did not write is cut off
// at commit. Asio's string buffer zero-fills every room it makes, and Beast
// asks for room for the rest of the frame before each read of one TLS
// record, so a large message was zeroed many times over on its way in.
class UnfilledStringBuffer {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;
  UnfilledStringBuffer(std::string& text, std::size_t limit) : text_(text), size_(text.size()), limit_(limit) {}
  std::size_t size() const { return size_; }
  std::size_t max_size() const { return limit_; }
  std::size_t capacity() const { return std::min(text_.capacity(), limit_); }
  const_buffers_type data() const { return {text_.data(), size_}; }
  mutable_buffers_type prepare(std::size_t n) {
    if (size_ > limit_ || n > limit_ - size_) throw std::length_error("relay message over its limit");
    text_.resize_and_overwrite(size_ + n, [](char*, std::size_t room) { return room; });
    return {text_.data() + size_, n};
  }
  void commit(std::size_t n) {
    size_ += std::min(n, text_.size() - size_);
    text_.resize(size_);
  }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    text_.erase(0, n);
    size_ -= n;
  }

 private:
  std::string& text_;
  std::size_t size_;
  std::size_t limit_;
};

}  // namespace

asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::sendText(std::string text) {
  co_return co_await onStrand(strand_, write(shared_from_this(), true, std::move(text), {}));
}

asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::sendBinary(protocol::Bytes bytes) {
  co_return co_await onStrand(strand_, write(shared_from_this(), false, {}, std::move(bytes)));
}

asio::awaitable<std::expected<RelayMessage, std::error_code>> BeastRelaySocket::receive() {
  if (closeRequested_.load()) co_return std::unexpected(toStd(asio::error::not_connected));
  auto item = co_await inbox_.asyncPop(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (!item) co_return std::unexpected(toStd(asio::error::not_connected));
  if (*item) credits_.push(true);
  co_return std::move(*item);
}

asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::sendPing() {
  co_return co_await onStrand(strand_, ping(shared_from_this()));
}

void BeastRelaySocket::close() {
  closeRequested_.store(true);
  platform::spawnTask(strand_, closeOnStrand(shared_from_this()));
}

BeastRelaySocket::~BeastRelaySocket() {
  credits_.close();
  inbox_.close();
}

void BeastRelaySocket::startReading() {
  for (std::size_t i = 0; i < readAheadMessages; ++i) credits_.push(true);
  platform::spawnTask(strand_, readAhead(weak_from_this(), inbox_, credits_));
}

asio::awaitable<void> BeastRelaySocket::takeTurn() {
  if (!writing_) {
    writing_ = true;
    co_return;
  }
  auto waiter = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
  turns_.push_back(waiter);
  co_await waiter->async_wait(awaitable);
}

void BeastRelaySocket::endTurn() {
  if (turns_.empty()) {
    writing_ = false;
    return;
  }
  auto next = turns_.front();
  turns_.pop_front();
  next->cancel();
}

asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::write(std::shared_ptr<BeastRelaySocket> self,
                                                                              bool text, std::string textData,
                                                                              protocol::Bytes binary) {
  co_await self->takeTurn();
  if (self->closed_) {
    self->endTurn();
    co_return std::unexpected(toStd(asio::error::not_connected));
  }
  self->ws_.text(text);
  const auto data = text ? asio::const_buffer(asio::buffer(textData)) : asio::const_buffer(asio::buffer(binary));
  auto [ec, n] = co_await self->ws_.async_write(data, awaitable);
  (void)n;
  self->endTurn();
  if (ec) co_return std::unexpected(toStd(ec));
  co_return std::expected<void, std::error_code>{};
}

asio::awaitable<void> BeastRelaySocket::readAhead(std::weak_ptr<BeastRelaySocket> weak, Inbox inbox,
                                                  platform::AsyncQueue<bool> credits) {
  bool reading = true;
  while (reading) {
    auto credit = co_await credits.pop();
    auto self = weak.lock();
    if (!credit || !self) {
      reading = false;
    } else {
      auto message = co_await read(self);
      reading = message.has_value();
      inbox.push(std::move(message));
    }
  }
  inbox.close();
}

asio::awaitable<std::expected<RelayMessage, std::error_code>> BeastRelaySocket::read(
    std::shared_ptr<BeastRelaySocket> self) {
  // The message is read straight into the string it is handed over in,
  // not copied out of a buffer of the socket's; room for one like the
  // last is made at once, so it seldom grows on the way.
  RelayMessage message;
  message.data.reserve(std::min<std::size_t>(self->lastMessageBytes_, 256 * 1024));
  UnfilledStringBuffer buffer(message.data, relayMessageLimit);
  auto [ec, n] = co_await self->ws_.async_read(buffer, awaitable);
  (void)n;
  if (ec) {
    self->failPings();
    co_return std::unexpected(toStd(ec));
  }
  message.kind = self->ws_.got_text() ? RelayMessage::Kind::text : RelayMessage::Kind::binary;
  self->lastMessageBytes_ = message.data.size();
  co_return message;
}

asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::ping(std::shared_ptr<BeastRelaySocket> self) {
  co_await self->takeTurn();
  if (self->closed_) {
    self->endTurn();
    co_return std::unexpected(toStd(asio::error::not_connected));
  }
  auto waiter = std::make_shared<asio::steady_timer>(self->strand_, asio::steady_timer::time_point::max());
  self->pongWaiters_.push_back(waiter);
  auto [ec] = co_await self->ws_.async_ping({}, awaitable);
  self->endTurn();
  if (ec) {
    std::erase(self->pongWaiters_, waiter);
    co_return std::unexpected(toStd(ec));
  }
  co_await waiter->async_wait(awaitable);
  if (self->closed_ && !self->ponged_.contains(waiter.get()))
    co_return std::unexpected(make_error_code(RelaySocketError::pingEnded));
  self->ponged_.erase(waiter.get());
  co_return std::expected<void, std::error_code>{};
}

void BeastRelaySocket::pongArrived() {
  for (auto& waiter : pongWaiters_) {
    ponged_.insert(waiter.get());
    waiter->cancel();
  }
  pongWaiters_.clear();
}

void BeastRelaySocket::failPings() {
  closed_ = true;
  for (auto& waiter : pongWaiters_) waiter->cancel();
  pongWaiters_.clear();
}

asio::awaitable<void> BeastRelaySocket::closeOnStrand(std::shared_ptr<BeastRelaySocket> self) {
  if (self->closing_) co_return;
  self->closing_ = true;
  co_await self->takeTurn();
  if (!self->closed_ && self->ws_.is_open()) {
    // The close handshake gets a moment; the connection goes regardless.
    // The wait for the peer's close frame runs on the WebSocket's own
    // handshake timer (the TCP stream's expiry does not reach a read
    // already under way): left at the opening's 30 s, a relay that went
    // silent would hold the reconnect back long after its silence was
    // noticed.
    self->ws_.set_option(
        websocket::stream_base::timeout{closeLimit, websocket::stream_base::none(), false});
    beast::get_lowest_layer(self->ws_).expires_after(closeLimit);
    auto [ec] = co_await self->ws_.async_close(websocket::close_reason(websocket::close_code::normal), awaitable);
    (void)ec;
  }
  self->failPings();
  boost::system::error_code ignored;
  beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(self->ws_).close();
  // A reader waiting for room ends too.
  self->credits_.close();
  self->endTurn();
}

}  // namespace anywhere::beast_relay
