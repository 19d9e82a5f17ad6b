#pragma once
// One WebSocket connection to the relay, and the relay's address.
//
// Only wss:// is ever dialled: the presence token travels on this socket,
// so an address of any other scheme is refused before a connection opens.
// The server is verified against the system trust store (a test may name
// the one authority it trusts instead), host name included, over TLS 1.2
// or later. Every close is code 1000 with no reason.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "protocol/bytes.hpp"

namespace anywhere {

struct RelayMessage {
  enum class Kind { text, binary };
  Kind kind = Kind::text;
  std::string data;  // UTF-8 text or the binary bytes
  bool operator==(const RelayMessage&) const = default;
};

// Every message of a relay socket is at most this long.
inline constexpr std::size_t relayMessageLimit = 1'048'576;

class RelaySocket {
 public:
  virtual ~RelaySocket() = default;
  // A socket may be used from several coroutines at once: one receiving
  // while others send or ping; sends and pings go out in call order.
  virtual boost::asio::awaitable<std::expected<void, std::error_code>> sendText(std::string text) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::error_code>> sendBinary(protocol::Bytes bytes) = 0;
  virtual boost::asio::awaitable<std::expected<RelayMessage, std::error_code>> receive() = 0;
  // Ends the connection (close code 1000, no reason); from any thread.
  virtual void close() = 0;
  // Returns once the pong has come; the caller bounds the wait.
  virtual boost::asio::awaitable<std::expected<void, std::error_code>> sendPing() = 0;
};

struct RelayURL {
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 443;
  std::string target = "/";  // path and query
  // wss:// only; no user information.
  static std::optional<RelayURL> parse(std::string_view text);
};

// Opens a socket: TCP, TLS and the WebSocket upgrade. Failures, and an
// address that is not wss://, come back as the error.
using RelaySocketFactory = std::function<boost::asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::error_code>>(
    std::string url)>;

enum class RelaySocketError { notSecureURL = 1, pingEnded };
const std::error_category& relaySocketCategory();
inline std::error_code make_error_code(RelaySocketError e) { return {static_cast<int>(e), relaySocketCategory()}; }

// Beast over OpenSSL; sockets run on their own strands of `executor`.
// `trustAnchor`: tests only, the one authority to trust.
RelaySocketFactory beastRelaySockets(boost::asio::any_io_executor executor,
                                     std::optional<std::filesystem::path> trustAnchor = std::nullopt);

// One thread of the process for the relay sockets' TLS and WebSocket work:
// given to beastRelaySockets, decrypting a relayed stream and reading ahead
// of the session run beside the host thread rather than on it. Started on
// first use; it lasts as long as the process.
boost::asio::any_io_executor relayIoExecutor();

}  // namespace anywhere

template <>
struct std::is_error_code_enum<anywhere::RelaySocketError> : std::true_type {};
