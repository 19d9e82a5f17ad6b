#pragma once
// The backend's three operations behind the agent's gateway credential:
// register this Mac's agent key for the signed-in account, obtain a gateway
// token, and revoke the registration at sign-out. The first two are signed
// with the account's agent key over canonical bytes, so the backend can tell
// the holder of the registered key asked. A request is never repeated here.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "agent/agent_gateway_keys.hpp"
#include "platform/clock.hpp"
#include "platform/https_client.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace agent {

struct AgentGatewayFailure {
  enum class Kind { conflict, unauthenticated, notFound, blocked, rateLimited, requestStale, unavailable };
  Kind kind = Kind::unavailable;
  std::string conflict;  // the 409 answer's "error" text
  bool operator==(const AgentGatewayFailure&) const = default;
  static AgentGatewayFailure of(Kind kind) { return {kind, {}}; }
};

template <typename T>
using GatewayResult = std::expected<T, AgentGatewayFailure>;

// The byte strings the two signed requests sign.
protocol::Bytes registerCanonicalBytes(const protocol::Uuid& account, protocol::ByteView publicKey,
                                       protocol::ByteView requestID, std::uint64_t issuedAt);
protocol::Bytes tokenCanonicalBytes(const protocol::Uuid& macID, protocol::ByteView requestID, std::uint64_t issuedAt);

class AgentGatewayService {
 public:
  virtual ~AgentGatewayService() = default;
  virtual boost::asio::awaitable<GatewayResult<protocol::Uuid>> registerKey(
      std::string accessToken, protocol::Uuid accountID, security::crypto::Ed25519PrivateKey key) = 0;
  virtual boost::asio::awaitable<GatewayResult<AgentGatewayToken>> token(
      std::string accessToken, protocol::Uuid macID, security::crypto::Ed25519PrivateKey key) = 0;
  virtual boost::asio::awaitable<GatewayResult<void>> revoke(std::string accessToken, protocol::Uuid macID) = 0;
};

class AgentGatewayControlPlane final : public AgentGatewayService {
 public:
  static constexpr std::chrono::milliseconds timeout{15'000};

  // `host` is the bundle's backend host ("example.net" or "127.0.0.1:8443");
  // requests are issued at `clock`'s wall time, which outlives the plane.
  AgentGatewayControlPlane(std::string host, std::string publishableKey, std::shared_ptr<platform::HttpsClient> client,
                           const platform::Clock& clock);

  boost::asio::awaitable<GatewayResult<protocol::Uuid>> registerKey(
      std::string accessToken, protocol::Uuid accountID, security::crypto::Ed25519PrivateKey key) override;
  boost::asio::awaitable<GatewayResult<AgentGatewayToken>> token(
      std::string accessToken, protocol::Uuid macID, security::crypto::Ed25519PrivateKey key) override;
  boost::asio::awaitable<GatewayResult<void>> revoke(std::string accessToken, protocol::Uuid macID) override;

 private:
  boost::asio::awaitable<GatewayResult<std::string>> post(std::string path, std::string body,
                                                          std::string accessToken);
  std::uint64_t issuedAt() const;

  std::string projectURL_;
  std::string publishableKey_;
  std::shared_ptr<platform::HttpsClient> client_;
  const platform::Clock& clock_;
};

}  // namespace agent
