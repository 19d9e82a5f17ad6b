/*
 * Signs a user in through the real account service against the fake backend, and writes the
 * settings that point a host at that backend. The sign-in runs as a coroutine on a local context,
 * which the calling thread drives until a result or the deadline. The service stores through the
 * caller's keychain, so the session can outlive the service.
 */
#include "e2e_account/signed_in_owner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "account/supabase_account_auth_service.hpp"
#include "platform/linux/curl/curl_https_client.hpp"

namespace e2e_account {

using namespace std::chrono_literals;

std::optional<OwnerSession> signInOwner(backend::FakeBackend& server,
                                        const std::shared_ptr<security::KeychainBackend>& keychain,
                                        const std::string& email, const std::string& password) {
  const auto id = server.addUser(email, password);
  // Before the service: its client's worker posts to the context.
  boost::asio::io_context io;
  platform::SystemClock clock;
  account::AuthConfiguration configuration;
  configuration.authURL = "https://" + server.host() + "/auth/v1";
  configuration.publishableKey = backend::FakeBackend::publishableKey;
  account::SupabaseAccountAuthService service(
      configuration,
      account::SupabaseAccountAuthService::Dependencies{
          io.get_executor(), clock, platform::curl::CurlHttpsClient::trustingOnly(server.caFile()),
          account::KeychainAuthStorage(
              security::KeychainStore(std::string(account::accountKeychainService), std::nullopt, keychain)),
          nullptr});
  std::optional<account::AuthResult<account::Account>> result;
  std::optional<account::AuthResult<std::string>> token;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto signIn = co_await service.signIn(email, password);
        if (signIn) token = co_await service.accessToken();
        // Set last, because the loop below ends as soon as it sees a result; by then the token has
        // been fetched too.
        result = std::move(signIn);
      },
      boost::asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!result && std::chrono::steady_clock::now() < deadline) {
    // A context that ran out of work stays stopped, and run_for would return at once; restarting
    // lets it take up what the client's worker posts later.
    io.restart();
    io.run_for(20ms);
  }
  // An unset result means the deadline passed; a set one can still hold a failure, hence both
  // checks on each.
  if (!result || !*result || !token || !*token) return std::nullopt;
  const auto uuid = protocol::Uuid::parse(id);
  if (!uuid) return std::nullopt;
  return OwnerSession{id, account::accountTag(*uuid), **token};
}

void configureBundle(const std::filesystem::path& info, backend::FakeBackend& server,
                     const backend::AccountAssertions& assertions, std::map<std::string, std::string>& environment) {
  nlohmann::json settings = nlohmann::json::object();
  if (std::ifstream in(info); in) settings = nlohmann::json::parse(in, nullptr, false);
  // A missing file, unreadable JSON and a non-object such as an array all end up as an empty
  // object here. Otherwise, keys not assigned below survive.
  if (!settings.is_object()) settings = nlohmann::json::object();
  if (!settings.contains("CFBundleName")) settings["CFBundleName"] = "MacTavrin";
  settings["MacTavrinSupabaseHost"] = server.host();
  settings["MacTavrinSupabasePublishableKey"] = backend::FakeBackend::publishableKey;
  settings["MacTavrinAccountVerifyKeys"] = assertions.verifyKeysJSON();
  settings["MacTavrinAccountIssuer"] = backend::AccountAssertions::issuer;
  std::filesystem::create_directories(info.parent_path());
  std::ofstream(info, std::ios::trunc) << settings.dump();
  environment["MACTAVRIN_TEST_TRUST_ANCHOR"] = server.caFile().string();
}

}  // namespace e2e_account
