/*
 * Builds the function that gathers what a review window registrar works from: the control plane,
 * whether the stored registration may serve, its identifier, and readers for the signing key and
 * access token. The registration is judged once per call, while key and token are read only when
 * their own callbacks run. The returned function refers to the bundle, which must outlive it.
 */
#include "host/review_services.hpp"

#include "account/mac_account_environment.hpp"
#include "anywhere/mac_registration.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/https_client.hpp"

namespace host {

namespace {

using TokenSource = std::function<boost::asio::awaitable<account::AuthResult<std::string>>()>;

// Takes the token function by value so that the coroutine owns it while suspended. A refusal
// becomes a text carrying the error's case name.
boost::asio::awaitable<std::expected<std::string, std::string>> bearerOf(TokenSource token) {
  auto asking = token();
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected("no access token (" + std::string(account::caseName(answer.error())) + ")");
  co_return std::move(*answer);
}

}  // namespace

review::ReviewWindowService::RegistrarSource storedRegistrationSource(
    const platform::BundleSettings& bundle, std::shared_ptr<platform::HttpsClient> https,
    std::function<account::MacAccountEnvironment*()> environment) {
  return [&bundle, https = std::move(https), environment = std::move(environment)] {
    review::HostReviewWindowRegistrar::Source source;
    source.controlPlane = anywhere::AnywhereControlPlane::fromBundle(bundle, https);
    const auto& stores = anywhere::AnywhereStores::standard();
    const auto registration = anywhere::AnywhereMacRegistration::stored(stores);
    source.canServe = registration && !anywhere::AnywhereMacRegistration::pendingRelease(stores);
    if (registration) source.macCloudID = registration->macCloudID;
    source.signingKey = [&stores]() -> std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string> {
      auto key = anywhere::AnywhereMacRegistration::signingKey(stores.key);
      if (!key) return std::unexpected(security::describe(key.error()));
      return std::move(*key);
    };
    auto* live = environment ? environment() : nullptr;
    // Without a live environment the token function is empty, so accessToken stays unset instead
    // of becoming a callback that fails.
    if (auto token = live ? live->anywhereAccessToken() : TokenSource()) {
      source.accessToken = [token] { return bearerOf(token); };
    }
    return source;
  };
}

}  // namespace host
