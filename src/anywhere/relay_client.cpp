/*
 * Runs the relay handshakes as send-then-expect exchanges over a socket the caller passes in.
 * encodeControl() builds what goes out, and replies pass through expect() and parseControl(),
 * which turn socket errors, bad JSON and refusals into a Failure; a handshake stops at its first
 * one. announcePresence() and accept() both prove possession of the key by signing a nonce the
 * relay chose. No state is kept between calls, no time limit is set and the socket is not closed
 * here, so deadlines and cleanup are up to the caller.
 */
#include "anywhere/relay_client.hpp"

#include <algorithm>
#include <vector>

#include "anywhere/canonical.hpp"
#include "protocol/payloads/base64url.hpp"

namespace anywhere::RelayClient {

namespace {

using json = nlohmann::json;

Failure protocolError(std::string text) { return Failure{Failure::Kind::protocolError, std::move(text), {}}; }

std::string lowerUuid(const protocol::Uuid& id) {
  auto text = id.uuidString();
  // tolower() is undefined for negative values, so each char is taken as unsigned.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A missing, non-string, undecodable or wrongly sized nonce all give nullopt, so the handshakes
// sign exactly 32 decoded bytes or nothing.
std::optional<protocol::Bytes> nonceOf(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto bytes = protocol::base64URLDecode(it->get<std::string>());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

}  // namespace

std::string Failure::description() const {
  switch (kind) {
    case Kind::refused: return "refused(" + text + ")";
    case Kind::protocolError: return "protocolError(" + text + ")";
    case Kind::closed: return "closed";
    case Kind::timeout: return "timeout";
    case Kind::transport: return error.message();
    case Kind::signing: return "signing failed";
  }
  return "unknown";
}

std::optional<Incoming> Incoming::fromControl(const json& control) {
  auto type = control.find("type");
  // On JSON that is not an object find() returns end(), so arrays and numbers leave here too. A
  // "type" that is not a string simply compares unequal.
  if (type == control.end() || *type != "incoming") return std::nullopt;
  auto channel = control.find("channel");
  if (channel == control.end() || !channel->is_string()) return std::nullopt;
  static const std::vector<std::string> channels{"control", "video", "file"};
  const auto name = channel->get<std::string>();
  if (std::find(channels.begin(), channels.end(), name) == channels.end()) return std::nullopt;
  auto session = control.find("session");
  if (session == control.end() || !session->is_string()) return std::nullopt;
  auto id = protocol::Uuid::parse(session->get<std::string>());
  if (!id) return std::nullopt;
  auto nonce = nonceOf(control, "nonce");
  if (!nonce) return std::nullopt;
  return Incoming{*id, std::move(*nonce), name};
}

std::string encodeControl(const std::map<std::string, std::string>& members) {
  json object = json::object();
  for (const auto& [name, value] : members) object[name] = value;
  try {
    // dump() throws on invalid UTF-8. The empty result cannot be mistaken for a message, because
    // even an empty map encodes to "{}".
    return object.dump();
  } catch (const json::exception&) {
    // Text that is not UTF-8.
    return {};
  }
}

Result<json> parseControl(const RelayMessage& message) {
  // The size is checked before parsing, so an oversized message costs no parsing: 8192 bytes pass,
  // 8193 do not.
  if (message.kind != RelayMessage::Kind::text || message.data.size() > controlMessageLimit)
    return std::unexpected(protocolError("control"));
  // With exceptions turned off, malformed text yields a discarded value, which the is_object()
  // test below rejects along with arrays and scalars.
  auto parsed = json::parse(message.data, nullptr, false);
  if (!parsed.is_object()) return std::unexpected(protocolError("control"));
  auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) return std::unexpected(protocolError("control"));
  return parsed;
}

// The type is taken by value so that the coroutine owns it across the wait; the socket is a
// reference and must outlive the call.
boost::asio::awaitable<Result<json>> expect(std::string type, RelaySocket& socket) {
  auto message = co_await socket.receive();
  if (!message) co_return std::unexpected(Failure{Failure::Kind::transport, {}, message.error()});
  auto control = parseControl(*message);
  if (!control) co_return std::unexpected(control.error());
  // parseControl() has made sure "type" exists, so this operator[] inserts nothing. The type is
  // compared before "code" is looked at: while waiting for "ready", a "ready" with a code still
  // succeeds, and another type with code "busy" becomes refused(busy).
  if ((*control)["type"] == type) co_return std::move(*control);
  if (auto code = control->find("code"); code != control->end() && code->is_string())
    co_return std::unexpected(Failure{Failure::Kind::refused, code->get<std::string>(), {}});
  co_return std::unexpected(protocolError("expected " + type));
}

boost::asio::awaitable<Result<std::int64_t>> announcePresence(RelaySocket& socket, std::string token,
                                                              const security::crypto::Ed25519PrivateKey& key,
                                                              std::string audience, protocol::Uuid tokenID) {
  std::map<std::string, std::string> members;
  members["type"] = "hello";
  members["presence"] = std::move(token);
  auto sent = co_await socket.sendText(encodeControl(members));
  if (!sent) co_return std::unexpected(Failure{Failure::Kind::transport, {}, sent.error()});
  auto challenge = co_await expect("challenge", socket);
  if (!challenge) co_return std::unexpected(challenge.error());
  auto nonce = nonceOf(*challenge, "nonce");
  if (!nonce) co_return std::unexpected(protocolError("nonce"));
  auto signature = key.sign(AnywhereCanonical::relayProofMessage(audience, *nonce, tokenID));
  if (!signature) co_return std::unexpected(Failure{Failure::Kind::signing, {}, {}});
  // The map is used again for the proof; without clearing it the token would be sent a second time
  // under "presence".
  members.clear();
  members["type"] = "proof";
  members["sig"] = protocol::base64URLEncode(*signature);
  sent = co_await socket.sendText(encodeControl(members));
  if (!sent) co_return std::unexpected(Failure{Failure::Kind::transport, {}, sent.error()});
  auto ready = co_await expect("ready", socket);
  if (!ready) co_return std::unexpected(ready.error());
  auto expires = ready->find("expires_at");
  // The relay has already said "ready", so an unusable expiry does not fail the handshake: 12.5 or
  // a string gives 0, which callers must not read as a real time.
  if (expires == ready->end() || !expires->is_number_integer()) co_return std::int64_t{0};
  co_return expires->get<std::int64_t>();
}

boost::asio::awaitable<Result<void>> accept(const Incoming& offer, RelaySocket& socket, std::string audience,
                                            const security::crypto::Ed25519PrivateKey& key) {
  // The offer already carries its nonce, so unlike the presence handshake this one needs no
  // challenge round before signing.
  auto signature = key.sign(AnywhereCanonical::relayAcceptMessage(audience, offer.session, offer.nonce));
  if (!signature) co_return std::unexpected(Failure{Failure::Kind::signing, {}, {}});
  std::map<std::string, std::string> members;
  members["type"] = "accept";
  members["session"] = lowerUuid(offer.session);
  members["sig"] = protocol::base64URLEncode(*signature);
  auto sent = co_await socket.sendText(encodeControl(members));
  if (!sent) co_return std::unexpected(Failure{Failure::Kind::transport, {}, sent.error()});
  auto joined = co_await expect("joined", socket);
  if (!joined) co_return std::unexpected(joined.error());
  co_return Result<void>{};
}

std::optional<TokenClaims> readClaims(std::string_view token) {
  std::vector<std::string_view> pieces;
  // Empty pieces are dropped before the count: "a.b." gives two and is refused, while "a..b.c"
  // gives three, with b as the middle one.
  while (!token.empty()) {
    auto dot = token.find('.');
    auto piece = token.substr(0, dot);
    if (!piece.empty()) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    token.remove_prefix(dot + 1);
  }
  if (pieces.size() != 3) return std::nullopt;
  auto middle = protocol::base64URLDecode(pieces[1]);
  if (!middle) return std::nullopt;
  auto claims = json::parse(middle->begin(), middle->end(), nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  auto aud = claims.find("aud");
  auto jti = claims.find("jti");
  // Both claims must be strings, and "jti" must also parse as a UUID; otherwise the whole token is
  // unreadable and no partial claims are returned.
  if (aud == claims.end() || !aud->is_string() || jti == claims.end() || !jti->is_string()) return std::nullopt;
  auto id = protocol::Uuid::parse(jti->get<std::string>());
  if (!id) return std::nullopt;
  return TokenClaims{aud->get<std::string>(), *id};
}

}  // namespace anywhere::RelayClient
