#include "e2e_account/configured_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>

#include "account/supabase_account_auth_service.hpp"
#include "platform/linux/curl/curl_https_client.hpp"

namespace e2e_input {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<protocol::Uuid> signInAt(backend::FakeBackend& server,
                                       const std::shared_ptr<security::KeychainBackend>& keychain,
                                       const std::string& email, const std::string& password) {
  const auto id = server.addUser(email, password);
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
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result = co_await service.signIn(email, password); },
      boost::asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!result && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(20ms);
  }
  if (!result || !*result) return std::nullopt;
  return protocol::Uuid::parse(id);
}

fs::path bundledProgram(const fs::path& bundle, const nlohmann::json& settings) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  const auto program = bundle / "Contents" / "MacOS" / "mactavrin";
  std::error_code error;
  fs::create_hard_link(MACTAVRIN_PATH, program, error);
  if (error) fs::copy_file(MACTAVRIN_PATH, program, fs::copy_options::overwrite_existing);
  std::ofstream(bundle / "Contents" / "Info.json") << settings.dump();
  return program;
}

}  // namespace e2e_input
