// The relay socket's opening: the TCP connection, the TLS handshake with
// its name checks and the WebSocket handshake; and the factory that hands
// out sockets once they are open.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <pthread.h>
#include <thread>

#include "anywhere/beast_relay_stream.hpp"

namespace anywhere {

namespace beast_relay {

namespace {

// Names the values of RelaySocketError, so they travel as std::error_code beside the Asio and
// OpenSSL errors that toStd converts.
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "relay socket"; }
  std::string message(int value) const override {
    switch (static_cast<RelaySocketError>(value)) {
      case RelaySocketError::notSecureURL: return "the relay address is not a wss:// address";
      case RelaySocketError::pingEnded: return "the socket ended before the pong";
    }
    // Reached only by a value outside the enum, since the switch has no default.
    return "relay socket error";
  }
};

// Tells an address literal from a DNS name by trying to parse it. The error_code overload makes a
// failed parse an answer rather than an exception.
bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// The stream is built from the other two members, so strand_ and tls_ must stay declared before
// ws_ in the class.
BeastRelaySocket::BeastRelaySocket(platform::Strand strand, std::shared_ptr<ssl::context> tls)
    : strand_(std::move(strand)), tls_(std::move(tls)), ws_(strand_, tls_->native_handle()) {}

// Moves the whole opening onto the socket's strand, where later reads, writes and the close also
// run.
asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::connect(RelayURL url) {
  co_return co_await onStrand(strand_, open(std::move(url)));
}

// Each step returns its own error at once and leaves the half-open connection as it is; the
// factory closes it.
asio::awaitable<std::expected<void, std::error_code>> BeastRelaySocket::open(RelayURL url) {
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
  // The peer's identity must be set before the handshake, which checks it. A DNS name is also sent
  // as SNI so the server can choose its certificate. SNI does not carry address literals, so an
  // address is only matched against the certificate's IP entries.
  if (!isIPAddress(url.host)) {
    SSL_set_tlsext_host_name(handle, url.host.c_str());
    SSL_set1_host(handle, url.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url.host.c_str());
  }
  // A wildcard must fill a whole label: "*.host" can match, "w*.host" cannot.
  SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  auto [tlsError] = co_await ws_.next_layer().async_handshake(awaitable);
  if (tlsError) co_return std::unexpected(toStd(tlsError));

  // The WebSocket stream keeps its own timers from here on. A deadline left on the TCP stream
  // would later cut off a healthy connection.
  tcpStream.expires_never();
  // Only handshakes are limited. With no idle limit and keep-alive pings off, a quiet relay is
  // noticed only through the caller's sendPing.
  ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  ws_.read_message_max(relayMessageLimit);
  ws_.auto_fragment(false);
  // A client masks what it sends, through a buffer of this size, and each
  // buffer's worth goes to the TLS stream as a write of its own: at
  // Beast's 4 KiB, a 64 KiB frame left as sixteen 4 KiB TLS records and as
  // many socket writes; at 64 KiB it leaves in full 16 KiB records. The
  // frame itself is unchanged: one frame, masked.
  ws_.write_buffer_bytes(outgoingMaskBufferBytes);
  // The callback is stored inside ws_, so a strong pointer would make the socket own itself and
  // never be destroyed. Beast calls it from within a read, so pongs are seen only while one is
  // under way.
  ws_.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    if (auto self = weak.lock()) self->pongArrived();
  });
  // The parser strips an IPv6 literal's brackets, and the Host header needs them back: "::1" with
  // port 8443 becomes "[::1]:8443". Port 443 is left out as the default for wss.
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != 443) host += ":" + std::to_string(url.port);
  auto [wsError] = co_await ws_.async_handshake(host, url.target, awaitable);
  if (wsError) co_return std::unexpected(toStd(wsError));
  co_return std::expected<void, std::error_code>{};
}

}  // namespace beast_relay

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using beast_relay::Category;

asio::any_io_executor relayIoExecutor() {
  // Never torn down: sockets on it may outlive anything that would own it,
  // and the process's end ends the thread.
  struct RelayIo {
    asio::io_context io{1};
    // Without the guard, run() would return as soon as no work was pending, and later sockets
    // would have no thread.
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

// Error categories compare by address, so every code must refer to this one instance.
const std::error_category& relaySocketCategory() {
  static const Category category;
  return category;
}

std::optional<RelayURL> RelayURL::parse(std::string_view text) {
  constexpr std::string_view scheme = "wss://";
  if (text.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return std::nullopt;
  // Spaces and control bytes, CR and LF among them, would break up the HTTP request line. The cast
  // keeps bytes above 0x7F from counting as negative and being refused here.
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
  // "[::1]:8443" gives host "::1" and port "8443"; anything but a colon after the bracket is
  // refused.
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
  // No port keeps the default, but a bare trailing colon, as in "host:", is refused.
  if (!port.empty() || authority.back() == ':') {
    // Five digits at most keep the sum within unsigned; 70000 passes here and fails the range
    // check below.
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

// All sockets from one factory share this TLS context, which the returned function keeps alive. A
// given trust anchor replaces the system's roots rather than adding to them.
RelaySocketFactory beastRelaySockets(asio::any_io_executor executor, std::optional<std::filesystem::path> trustAnchor) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  tls->set_verify_mode(ssl::verify_peer);
  if (trustAnchor) tls->load_verify_file(trustAnchor->string());
  else tls->set_default_verify_paths();
  return [executor, tls](std::string text) -> asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::error_code>> {
    auto url = RelayURL::parse(text);
    if (!url) co_return std::unexpected(make_error_code(RelaySocketError::notSecureURL));
    // Each socket gets a strand of its own, so its operations never overlap while sockets on the
    // same executor stay independent.
    auto socket = std::make_shared<beast_relay::BeastRelaySocket>(platform::makeStrand(executor), tls);
    auto opened = co_await socket->connect(*url);
    if (!opened) {
      // close() posts its work with a shared pointer, so the socket outlives this return until its
      // connection is shut.
      socket->close();
      co_return std::unexpected(opened.error());
    }
    // Reading starts only after the handshakes succeed; until then receive() has nothing to
    // deliver and no pong can be noticed.
    socket->startReading();
    co_return std::shared_ptr<RelaySocket>(socket);
  };
}

}  // namespace anywhere
