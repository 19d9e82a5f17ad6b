// The relay socket on Boost.Beast over OpenSSL. All of a socket's work runs
// on its strand; sends and pings take turns through a first-come queue, and
// pongs are noticed by the reader, which reads a few messages ahead of the
// caller for as long as the socket is open.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "anywhere/relay_socket.hpp"
#include "anywhere/tls_stream.hpp"
#include "platform/async_queue.hpp"
#include "platform/executor.hpp"

namespace anywhere {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds closeLimit{2};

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

std::error_code toStd(const boost::system::error_code& ec) { return std::error_code(ec.value(), ec.category()); }

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "relay socket"; }
  std::string message(int value) const override {
    switch (static_cast<RelaySocketError>(value)) {
      case RelaySocketError::notSecureURL: return "the relay address is not a wss:// address";
      case RelaySocketError::pingEnded: return "the socket ended before the pong";
    }
    return "relay socket error";
  }
};

bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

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

// Our own TLS stream rather than Asio's: it reads the socket in large
// pieces and hands a read as many decrypted records as it has room for.
constexpr std::size_t outgoingMaskBufferBytes = 64 * 1024;
using Stream = websocket::stream<TlsStream>;

class BeastRelaySocket final : public RelaySocket, public std::enable_shared_from_this<BeastRelaySocket> {
  using Inbox = platform::AsyncQueue<std::expected<RelayMessage, std::error_code>>;

 public:
  BeastRelaySocket(platform::Strand strand, std::shared_ptr<ssl::context> tls)
      : strand_(std::move(strand)), tls_(std::move(tls)), ws_(strand_, tls_->native_handle()) {}

  asio::awaitable<std::expected<void, std::error_code>> connect(RelayURL url) {
    co_return co_await onStrand(strand_, open(std::move(url)));
  }

 private:
  asio::awaitable<std::expected<void, std::error_code>> open(RelayURL url) {
    tcp::resolver resolver(strand_);
    auto [resolveError, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port), awaitable);
    if (resolveError) co_return std::unexpected(toStd(resolveError));
    auto& tcpStream = beast::get_lowest_layer(ws_);
    tcpStream.expires_after(std::chrono::seconds(30));
    auto [connectError, endpoint] = co_await tcpStream.async_connect(endpoints, awaitable);
    (void)endpoint;
    if (connectError) co_return std::unexpected(toStd(connectError));
    tcpStream.socket().set_option(tcp::no_delay(true));

    SSL* handle = ws_.next_layer().native_handle();
    if (!isIPAddress(url.host)) {
      SSL_set_tlsext_host_name(handle, url.host.c_str());
      SSL_set1_host(handle, url.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url.host.c_str());
    }
    SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    auto [tlsError] = co_await ws_.next_layer().async_handshake(awaitable);
    if (tlsError) co_return std::unexpected(toStd(tlsError));

    tcpStream.expires_never();
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_.read_message_max(relayMessageLimit);
    ws_.auto_fragment(false);
    // A client masks what it sends, through a buffer of this size, and each
    // buffer's worth goes to the TLS stream as a write of its own: at
    // Beast's 4 KiB, a 64 KiB frame left as sixteen 4 KiB TLS records and as
    // many socket writes; at 64 KiB it leaves in full 16 KiB records. The
    // frame itself is unchanged: one frame, masked.
    ws_.write_buffer_bytes(outgoingMaskBufferBytes);
    ws_.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto self = weak.lock()) self->pongArrived();
    });
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != 443) host += ":" + std::to_string(url.port);
    auto [wsError] = co_await ws_.async_handshake(host, url.target, awaitable);
    if (wsError) co_return std::unexpected(toStd(wsError));
    co_return std::expected<void, std::error_code>{};
  }

 public:
  asio::awaitable<std::expected<void, std::error_code>> sendText(std::string text) override {
    co_return co_await onStrand(strand_, write(shared_from_this(), true, std::move(text), {}));
  }
  asio::awaitable<std::expected<void, std::error_code>> sendBinary(protocol::Bytes bytes) override {
    co_return co_await onStrand(strand_, write(shared_from_this(), false, {}, std::move(bytes)));
  }
  // Messages are read ahead on the socket's strand, a few at a time, so the
  // caller (on the host thread) finds the next one decrypted and framed.
  // As before, a receive is not cut short by cancellation: closing the
  // socket ends it.
  asio::awaitable<std::expected<RelayMessage, std::error_code>> receive() override {
    if (closeRequested_.load()) co_return std::unexpected(toStd(asio::error::not_connected));
    auto item = co_await inbox_.asyncPop(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    if (!item) co_return std::unexpected(toStd(asio::error::not_connected));
    if (*item) credits_.push(true);
    co_return std::move(*item);
  }
  asio::awaitable<std::expected<void, std::error_code>> sendPing() override {
    co_return co_await onStrand(strand_, ping(shared_from_this()));
  }
  void close() override {
    closeRequested_.store(true);
    platform::spawnTask(strand_, closeOnStrand(shared_from_this()));
  }
  ~BeastRelaySocket() override {
    credits_.close();
    inbox_.close();
  }

  // Once the connection is open.
  void startReading() {
    for (std::size_t i = 0; i < readAheadMessages; ++i) credits_.push(true);
    platform::spawnTask(strand_, readAhead(weak_from_this(), inbox_, credits_));
  }

 private:
  // --- The turn queue of writers (strand only) ---
  asio::awaitable<void> takeTurn() {
    if (!writing_) {
      writing_ = true;
      co_return;
    }
    auto waiter = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    turns_.push_back(waiter);
    co_await waiter->async_wait(awaitable);
  }
  void endTurn() {
    if (turns_.empty()) {
      writing_ = false;
      return;
    }
    auto next = turns_.front();
    turns_.pop_front();
    next->cancel();
  }

  // One of `text` and `binary` is the message; it is written from where it
  // lies.
  static asio::awaitable<std::expected<void, std::error_code>> write(std::shared_ptr<BeastRelaySocket> self, bool text,
                                                                     std::string textData, protocol::Bytes binary) {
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

  // Takes a credit (room in the inbox) before each read; ends with the
  // first failure, which the inbox carries, or when the socket is gone.
  static asio::awaitable<void> readAhead(std::weak_ptr<BeastRelaySocket> weak, Inbox inbox,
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

  static asio::awaitable<std::expected<RelayMessage, std::error_code>> read(std::shared_ptr<BeastRelaySocket> self) {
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

  static asio::awaitable<std::expected<void, std::error_code>> ping(std::shared_ptr<BeastRelaySocket> self) {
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

  // On the strand, from inside a read.
  void pongArrived() {
    for (auto& waiter : pongWaiters_) {
      ponged_.insert(waiter.get());
      waiter->cancel();
    }
    pongWaiters_.clear();
  }
  void failPings() {
    closed_ = true;
    for (auto& waiter : pongWaiters_) waiter->cancel();
    pongWaiters_.clear();
  }

  static asio::awaitable<void> closeOnStrand(std::shared_ptr<BeastRelaySocket> self) {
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

}  // namespace

asio::any_io_executor relayIoExecutor() {
  // Never torn down: sockets on it may outlive anything that would own it,
  // and the process's end ends the thread.
  struct RelayIo {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    RelayIo() {
      std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "relay-io");
        io.run();
      }).detach();
    }
  };
  static auto* shared = new RelayIo();
  return shared->io.get_executor();
}

const std::error_category& relaySocketCategory() {
  static const Category category;
  return category;
}

std::optional<RelayURL> RelayURL::parse(std::string_view text) {
  constexpr std::string_view scheme = "wss://";
  if (text.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  auto rest = text.substr(scheme.size());
  auto slash = rest.find_first_of("/?#");
  auto authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  RelayURL url;
  std::string_view port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::nullopt;
  if (!port.empty() || authority.back() == ':') {
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  url.target = target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return url;
}

RelaySocketFactory beastRelaySockets(asio::any_io_executor executor, std::optional<std::filesystem::path> trustAnchor) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  tls->set_verify_mode(ssl::verify_peer);
  if (trustAnchor) tls->load_verify_file(trustAnchor->string());
  else tls->set_default_verify_paths();
  return [executor, tls](std::string text) -> asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::error_code>> {
    auto url = RelayURL::parse(text);
    if (!url) co_return std::unexpected(make_error_code(RelaySocketError::notSecureURL));
    auto socket = std::make_shared<BeastRelaySocket>(platform::makeStrand(executor), tls);
    auto opened = co_await socket->connect(*url);
    if (!opened) {
      socket->close();
      co_return std::unexpected(opened.error());
    }
    socket->startReading();
    co_return std::shared_ptr<RelaySocket>(socket);
  };
}

}  // namespace anywhere
