#pragma once
// The Mac's side of the relay's control protocol: the presence handshake
// (hello, challenge, proof, ready), reading an offer (incoming) and the
// accept handshake of one offered session (accept, joined). Control
// messages are text messages holding one JSON object with a string "type".
// No line here ever logs a message: hello and refresh carry the token.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "anywhere/relay_socket.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace anywhere::RelayClient {

struct Failure {
  // `transport`: the socket's own error, passed on as it came.
  enum class Kind { refused, protocolError, closed, timeout, transport, signing };
  Kind kind = Kind::protocolError;
  std::string text;  // refused: the relay's code; protocolError: what was wrong
  std::error_code error;
  bool operator==(const Failure&) const = default;
  std::string description() const;
};

template <typename T>
using Result = std::expected<T, Failure>;

inline constexpr std::size_t controlMessageLimit = 8192;

struct Incoming {
  protocol::Uuid session;
  protocol::Bytes nonce;  // 32 bytes
  std::string channel;    // "control", "video" or "file"
  bool operator==(const Incoming&) const = default;
  // None when the message is not an offer.
  static std::optional<Incoming> fromControl(const nlohmann::json& control);
};

// String values only; members in any order.
std::string encodeControl(const std::map<std::string, std::string>& members);
Result<nlohmann::json> parseControl(const RelayMessage& message);
// The next control message when its type is `type`; refused when another
// type carries a string "code", else protocolError "expected <type>".
boost::asio::awaitable<Result<nlohmann::json>> expect(std::string type, RelaySocket& socket);

// Returns the "ready" message's "expires_at" (0 when absent or not an
// integer).
boost::asio::awaitable<Result<std::int64_t>> announcePresence(RelaySocket& socket, std::string token,
                                                              const security::crypto::Ed25519PrivateKey& key,
                                                              std::string audience, protocol::Uuid tokenID);
boost::asio::awaitable<Result<void>> accept(const Incoming& offer, RelaySocket& socket, std::string audience,
                                            const security::crypto::Ed25519PrivateKey& key);

// The "aud" and "jti" claims of a presence token (its middle piece, not
// verified: the token comes from the backend over HTTPS).
struct TokenClaims {
  std::string audience;
  protocol::Uuid tokenID;
};
std::optional<TokenClaims> readClaims(std::string_view token);

}  // namespace anywhere::RelayClient
