#include "agent/agent_gateway_control_plane.hpp"

#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "protocol/payloads/base64url.hpp"
#include "protocol/random.hpp"

namespace agent {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "gateway");
  return logger;
}

void appendLabel(protocol::Bytes& out, std::string_view label) {
  out.insert(out.end(), label.begin(), label.end());
  out.push_back(0x00);
}

void appendBigEndian(protocol::Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append(protocol::Bytes& out, protocol::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

protocol::Bytes newRequestID() {
  protocol::Bytes id(16);
  protocol::secureRandomFill(id);
  return id;
}

AgentGatewayFailure failureFor(int status, const nlohmann::json& answer) {
  using Kind = AgentGatewayFailure::Kind;
  auto error = answer.find("error");
  const bool textual = error != answer.end() && error->is_string();
  switch (status) {
    case 401: return AgentGatewayFailure::of(Kind::unauthenticated);
    case 403:
      return AgentGatewayFailure::of(textual && error->get<std::string>() == "blocked" ? Kind::blocked
                                                                                       : Kind::notFound);
    case 404: return AgentGatewayFailure::of(Kind::notFound);
    case 409: return AgentGatewayFailure{Kind::conflict, textual ? error->get<std::string>() : std::string()};
    case 425: return AgentGatewayFailure::of(Kind::requestStale);
    case 429: return AgentGatewayFailure::of(Kind::rateLimited);
    default: return AgentGatewayFailure::of(Kind::unavailable);
  }
}

nlohmann::json objectOf(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

protocol::Bytes registerCanonicalBytes(const protocol::Uuid& account, protocol::ByteView publicKey,
                                       protocol::ByteView requestID, std::uint64_t issuedAt) {
  protocol::Bytes out;
  appendLabel(out, "MacTavrin-Agent-Register-v1");
  append(out, account.bytes);
  append(out, publicKey);
  append(out, requestID);
  appendBigEndian(out, issuedAt);
  return out;
}

protocol::Bytes tokenCanonicalBytes(const protocol::Uuid& macID, protocol::ByteView requestID, std::uint64_t issuedAt) {
  protocol::Bytes out;
  appendLabel(out, "MacTavrin-Agent-Token-v1");
  append(out, macID.bytes);
  append(out, requestID);
  appendBigEndian(out, issuedAt);
  return out;
}

AgentGatewayControlPlane::AgentGatewayControlPlane(std::string host, std::string publishableKey,
                                                   std::shared_ptr<platform::HttpsClient> client,
                                                   const platform::Clock& clock)
    : projectURL_("https://" + std::move(host)),
      publishableKey_(std::move(publishableKey)),
      client_(std::move(client)),
      clock_(clock) {}

std::uint64_t AgentGatewayControlPlane::issuedAt() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

boost::asio::awaitable<GatewayResult<std::string>> AgentGatewayControlPlane::post(std::string path, std::string body,
                                                                                  std::string accessToken) {
  platform::HttpsRequest request;
  request.method = "POST";
  request.url = projectURL_ + "/" + path;
  request.headers = {{"content-type", "application/json"},
                     {"apikey", publishableKey_},
                     {"authorization", "Bearer " + accessToken}};
  request.body = std::move(body);
  request.timeout = timeout;
  auto send = client_->send(std::move(request));
  auto answer = co_await std::move(send);
  const int status = answer ? answer->status : 0;
  log().info("control-plane %{public}s %{public}ld", path, static_cast<long>(status));
  if (!answer) co_return std::unexpected(AgentGatewayFailure::of(AgentGatewayFailure::Kind::unavailable));
  if (status == 200 || status == 204) co_return std::move(answer->body);
  co_return std::unexpected(failureFor(status, objectOf(answer->body)));
}

boost::asio::awaitable<GatewayResult<protocol::Uuid>> AgentGatewayControlPlane::registerKey(
    std::string accessToken, protocol::Uuid accountID, security::crypto::Ed25519PrivateKey key) {
  const auto requestID = newRequestID();
  const auto at = issuedAt();
  const auto& publicKey = key.publicKeyRaw();
  auto signature = key.sign(registerCanonicalBytes(accountID, publicKey, requestID, at));
  if (!signature) co_return std::unexpected(AgentGatewayFailure::of(AgentGatewayFailure::Kind::unavailable));
  const nlohmann::json body = {{"agent_public_key", protocol::base64URLEncode(publicKey)},
                               {"request_id", protocol::base64URLEncode(requestID)},
                               {"iat", at},
                               {"sig", protocol::base64URLEncode(*signature)}};
  auto request = post("functions/v1/agent-register", body.dump(), std::move(accessToken));
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto object = objectOf(*answer);
  auto macID = object.find("mac_id");
  if (macID == object.end() || !macID->is_string())
    co_return std::unexpected(AgentGatewayFailure::of(AgentGatewayFailure::Kind::unavailable));
  auto parsed = protocol::Uuid::parse(macID->get<std::string>());
  if (!parsed) co_return std::unexpected(AgentGatewayFailure::of(AgentGatewayFailure::Kind::unavailable));
  co_return *parsed;
}

boost::asio::awaitable<GatewayResult<AgentGatewayToken>> AgentGatewayControlPlane::token(
    std::string accessToken, protocol::Uuid macID, security::crypto::Ed25519PrivateKey key) {
  const auto requestID = newRequestID();
  const auto at = issuedAt();
  auto signature = key.sign(tokenCanonicalBytes(macID, requestID, at));
  if (!signature) co_return std::unexpected(AgentGatewayFailure::of(AgentGatewayFailure::Kind::unavailable));
  const nlohmann::json body = {{"mac_id", lowercaseUUID(macID)},
                               {"request_id", protocol::base64URLEncode(requestID)},
                               {"iat", at},
                               {"sig", protocol::base64URLEncode(*signature)}};
  auto request = post("functions/v1/agent-token", body.dump(), std::move(accessToken));
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto object = objectOf(*answer);
  auto token = object.find("token");
  auto expires = object.find("expires_at");
  if (token == object.end() || !token->is_string() || expires == object.end() || !expires->is_number_integer())
    co_return std::unexpected(AgentGatewayFailure::of(AgentGatewayFailure::Kind::unavailable));
  co_return AgentGatewayToken{token->get<std::string>(), expires->get<std::int64_t>()};
}

boost::asio::awaitable<GatewayResult<void>> AgentGatewayControlPlane::revoke(std::string accessToken,
                                                                             protocol::Uuid macID) {
  const nlohmann::json body = {{"p_mac_id", lowercaseUUID(macID)}, {"p_reason", "signed_out"}};
  auto request = post("rest/v1/rpc/agent_revoke_mac", body.dump(), std::move(accessToken));
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(answer.error());
  co_return GatewayResult<void>{};
}

}  // namespace agent
