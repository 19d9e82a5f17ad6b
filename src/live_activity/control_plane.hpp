#pragma once
// The client of the backend's "liveactivity-push" function: each push body
// signed with the Mac's agent key, posted, and its answer reduced to one
// outcome for the sender. Holds no state between requests.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "live_activity/push_service.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/clock.hpp"
#include "platform/https_client.hpp"

namespace live_activity {

inline constexpr std::string_view pushSignatureLabel = "MacTavrin-LiveActivity-Push-v1";

class LiveActivityPushControlPlane final : public LiveActivityPushService {
 public:
  static constexpr std::chrono::seconds timeout{15};

  LiveActivityPushControlPlane(std::string projectURL, std::string publishableKey,
                               std::shared_ptr<platform::HttpsClient> client, const platform::Clock& clock);
  // From the bundle's backend host and publishable key; none without them.
  // Requests are signed and timed on `clock`'s wall time, which outlives the plane.
  static std::optional<LiveActivityPushControlPlane> fromBundle(const platform::BundleSettings& bundle,
                                                                std::shared_ptr<platform::HttpsClient> client,
                                                                const platform::Clock& clock);

  boost::asio::awaitable<LiveActivityPushOutcome> send(std::string body, agent::AgentSigningIdentity identity) override;

  // The JSON request body; fails only when the key cannot sign.
  static std::expected<std::string, std::string> signedRequest(std::string_view push,
                                                                const agent::AgentSigningIdentity& identity,
                                                                protocol::ByteView requestID, std::uint64_t iat);
  static LiveActivityPushOutcome outcome(int status, const std::optional<std::string>& errorCode);

 private:
  std::string projectURL_;
  std::string publishableKey_;
  std::shared_ptr<platform::HttpsClient> client_;
  const platform::Clock& clock_;
};

// Server text fit for a log line: control characters removed, at most 64
// bytes, never cut inside a character.
std::string loggableServerText(std::string_view text);

}  // namespace live_activity
