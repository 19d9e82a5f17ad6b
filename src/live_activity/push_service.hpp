#pragma once
// What the sender needs of the backend: one signed push posted, its answer
// reduced to what to do next.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agent/agent_gateway_keys.hpp"

namespace live_activity {

struct LiveActivityPushOutcome {
  enum class Kind { delivered, gone, refused, notConfigured, retry };
  Kind kind = Kind::retry;
  std::optional<double> retryAfter;  // seconds; none: the sender's own back-off

  static LiveActivityPushOutcome delivered() { return {Kind::delivered, std::nullopt}; }
  static LiveActivityPushOutcome gone() { return {Kind::gone, std::nullopt}; }
  static LiveActivityPushOutcome refused() { return {Kind::refused, std::nullopt}; }
  static LiveActivityPushOutcome notConfigured() { return {Kind::notConfigured, std::nullopt}; }
  static LiveActivityPushOutcome retry(std::optional<double> after = std::nullopt) { return {Kind::retry, after}; }
  bool operator==(const LiveActivityPushOutcome&) const = default;
};

class LiveActivityPushService {
 public:
  virtual ~LiveActivityPushService() = default;
  // Never throws: every failure is an outcome.
  virtual boost::asio::awaitable<LiveActivityPushOutcome> send(std::string body,
                                                              agent::AgentSigningIdentity identity) = 0;
};

}  // namespace live_activity
