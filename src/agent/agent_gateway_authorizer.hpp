#pragma once
// Keeps the agent supplied with a short-lived gateway token for the
// signed-in account: registers this Mac's agent key with the backend once
// per account, fetches a token, hands it to the agent through the private
// channel, renews it shortly before it expires, serves the agent's own
// requests for a credential, and follows sign-in, account change and
// sign-out. Host thread only; every wait runs on the injected timers.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_gateway_control_plane.hpp"
#include "agent/agent_gateway_keys.hpp"
#include "agent/agent_private_channel.hpp"
#include "app/mac_task_readiness.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"

namespace agent {

using AgentGatewayAuthorizerState = app::AgentGatewayState;

class AgentGatewayAuthorizer : public std::enable_shared_from_this<AgentGatewayAuthorizer> {
 public:
  using State = AgentGatewayAuthorizerState;
  enum class Renewal { renewed, refused, failed };
  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    std::shared_ptr<AgentGatewayService> service;
    std::shared_ptr<AgentGatewayKeyStore> keys;
    AgentCredentialSink& sink;
    // The current session's access token; none when it cannot be had now.
    std::function<boost::asio::awaitable<std::optional<std::string>>()> accessToken;
    // Forces a renewal of the account session; absent: a refused session
    // ends at once.
    std::function<boost::asio::awaitable<Renewal>()> renewSession;
  };

  static constexpr double renewalLead = 120;
  static constexpr double shortestRenewalWait = 30;
  static constexpr double resendMargin = 60;
  // The agent may make the host ask the backend at most this often.
  static constexpr auto agentRequestInterval = std::chrono::seconds(10);

  static std::shared_ptr<AgentGatewayAuthorizer> make(Dependencies dependencies);
  ~AgentGatewayAuthorizer();

  void start(const std::string& accountID);
  void stop();
  boost::asio::awaitable<void> signOut(bool revoke);
  void credentialNeeded(const std::string& reason);
  boost::asio::awaitable<std::optional<AgentSigningIdentity>> signingIdentity();

  const State& state() const { return state_; }
  const std::optional<protocol::Uuid>& owner() const { return owner_; }
  bool isRunning() const { return static_cast<bool>(loop_); }

  std::function<void(const State&)> onStateChange;
  std::function<void()> onSessionEnded;
  AgentMemoryKeySink* memoryKeys = nullptr;

 private:
  explicit AgentGatewayAuthorizer(Dependencies dependencies);
  void setState(State state);
  void deliver(const AgentGatewayToken& token);
  void reset(bool forget);
  void startLoop();
  bool isCurrent(std::uint64_t run, const protocol::Uuid& owner) const {
    return run == run_ && owner_ == owner;
  }
  double nowSeconds() const;
  static boost::asio::awaitable<void> runLoop(std::weak_ptr<AgentGatewayAuthorizer> weak, std::uint64_t run,
                                              protocol::Uuid owner);

  Dependencies deps_;
  State state_;
  std::optional<protocol::Uuid> owner_;
  std::optional<AgentGatewayToken> current_;
  platform::TaskHandle loop_;
  std::uint64_t run_ = 0;
  std::optional<platform::UptimeClock::time_point> lastAgentRun_;
};

}  // namespace agent
