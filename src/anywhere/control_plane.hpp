#pragma once
// The Mac's client of the backend's Anywhere functions and of its devices
// table: signed JSON bodies, a short time limit with at most one retry on a
// fresh connection, and the backend's answers mapped to Failure.
//
// A request that may be retried gives up after `attemptLimit` (6 s) of the
// whole exchange, connection included, and is sent once more when the
// connection was lost or timed out; the retry is built anew, so a signed
// body carries a new request id, iat and signature.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "anywhere/canonical.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/https_client.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace anywhere {

// The connections control-plane requests share. Renewing means the next
// request opens a new connection; concurrent failures on one generation
// renew it once.
class ControlPlaneConnections {
 public:
  static ControlPlaneConnections& shared();

  std::uint64_t current() const;
  // The generation to use after a failure on `failed` (none: a network
  // change).
  std::uint64_t renew(std::optional<std::uint64_t> failed);

 private:
  mutable std::mutex lock_;
  std::uint64_t current_ = 0;
};

class AnywhereControlPlane {
 public:
  struct Failure {
    enum class Kind {
      conflict,
      registeredElsewhere,
      invalidRequest,
      server,
      unauthenticated,
      notFound,
      signatureInvalid,
      challengeInvalid,
      requestStale,
      rateLimited,
      network,
    };
    Kind kind = Kind::network;
    // The backend's code (conflict, invalidRequest) or device
    // (registeredElsewhere).
    std::string text;
    int status = 0;  // server
    bool operator==(const Failure&) const = default;
    std::string description() const;
  };
  // A body that could not be signed.
  struct SigningFailed {
    bool operator==(const SigningFailed&) const = default;
  };
  using Error = std::variant<Failure, SigningFailed>;
  template <typename T>
  using Result = std::expected<T, Error>;

  struct Presence {
    std::string token;
    std::string relayURL;
    std::int64_t expiresAt = 0;
    bool operator==(const Presence&) const = default;
  };

  struct ReviewWindowStatus {
    bool reviewAccount = false;
    bool reviewMac = false;
    std::optional<std::int64_t> flagExpiresAt;
    std::optional<std::int64_t> windowExpiresAt;
    bool operator==(const ReviewWindowStatus&) const = default;
    static std::optional<ReviewWindowStatus> fromJSON(const nlohmann::json& json);
  };

  enum class RegistrationOwnership { owned, revoked, notOwned };
  using DeviceAction = AnywhereCanonical::DeviceAction;
  using Body = nlohmann::json;  // an object
  using BodyBuilder = std::function<Result<Body>()>;

  using Now = std::function<std::chrono::system_clock::time_point()>;

  AnywhereControlPlane(std::string projectURL, std::string publishableKey, std::shared_ptr<platform::HttpsClient> client,
                       Now now = [] { return std::chrono::system_clock::now(); });
  // From the bundle's MacTavrinSupabaseHost and MacTavrinSupabasePublishableKey;
  // none when either is unset or the host holds a "/".
  static std::optional<AnywhereControlPlane> fromBundle(const platform::BundleSettings& bundle,
                                                        std::shared_ptr<platform::HttpsClient> client);

  const std::string& projectURL() const { return projectURL_; }

  boost::asio::awaitable<Result<nlohmann::json>> call(std::string function, std::optional<std::string> bearer,
                                                      bool retriesOnce, BodyBuilder body) const;
  boost::asio::awaitable<Result<nlohmann::json>> select(std::string table, std::string columns,
                                                        std::vector<std::pair<std::string, std::string>> filters,
                                                        std::string bearer) const;

  boost::asio::awaitable<Result<Presence>> presence(protocol::Uuid macCloudID,
                                                    security::crypto::Ed25519PrivateKey key) const;
  // Unlink (with the phone's identity key) or disable; the answer is not read.
  boost::asio::awaitable<Result<void>> deviceRequest(protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key,
                                                     DeviceAction action, protocol::Bytes target) const;
  boost::asio::awaitable<Result<RegistrationOwnership>> registrationOwnership(protocol::Uuid macCloudID,
                                                                              protocol::Bytes accountTag,
                                                                              std::string bearer) const;
  // Opening (a secret and an expiry) and closing (neither) wait 15 s and
  // are not retried.
  boost::asio::awaitable<Result<void>> reviewWindow(protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key,
                                                    protocol::Bytes secret, std::int64_t expiresAt,
                                                    std::string bearer) const;
  // None when the answer lacks either flag.
  boost::asio::awaitable<Result<std::optional<ReviewWindowStatus>>> reviewWindowStatus(
      protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key, std::string bearer) const;

  Result<Body> deviceRequestBody(const security::crypto::Ed25519PrivateKey& key, const protocol::Uuid& macCloudID,
                                 DeviceAction action, protocol::ByteView target) const;
  Result<Body> reviewWindowBody(const security::crypto::Ed25519PrivateKey& key, const protocol::Uuid& macCloudID,
                                protocol::ByteView secret, std::int64_t expiresAt) const;
  Result<Body> reviewWindowStatusBody(const security::crypto::Ed25519PrivateKey& key,
                                      const protocol::Uuid& macCloudID) const;

  // For tests: a shorter limit than 6 s per retried attempt, and
  // connections of their own.
  std::chrono::milliseconds attemptLimit{6000};
  ControlPlaneConnections* connections = nullptr;

  // The status of a function call's answer mapped; 200 gives the object.
  static std::expected<nlohmann::json, Failure> mapFunctionAnswer(int status, const std::string& body);

 private:
  struct Sent {
    int status = 0;
    std::string body;
  };
  using RequestBuilder = std::function<Result<platform::HttpsRequest>()>;
  boost::asio::awaitable<Result<Sent>> send(std::string label, bool retriesOnce, RequestBuilder build) const;
  Result<platform::HttpsRequest> functionRequest(const std::string& function, const std::optional<std::string>& bearer,
                                                 const BodyBuilder& body) const;
  std::int64_t unixNow() const;

  std::string projectURL_;
  std::string publishableKey_;
  std::shared_ptr<platform::HttpsClient> client_;
  Now now_;
};

// "scheme://authority[/path]" with an authority and nothing odd in it.
bool isValidURL(std::string_view text);

// `base` with one path component appended: exactly one "/" between them.
std::string appendPathComponent(std::string_view base, std::string_view component);

}  // namespace anywhere
