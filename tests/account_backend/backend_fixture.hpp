/*
 * Gives each test its own event loop, TLS server, HTTPS client and Keychain, all kept under one
 * temporary folder. A test builds a service over them and passes its coroutines to runToEnd, which
 * drives the loop on the calling thread until the result arrives or the limit passes. Services
 * made from the same fixture share the Keychain, so one sees the session another stored. The loop
 * moves only while a helper or the test runs it.
 */
#pragma once
// A fake backend over TLS, a client that trusts only its test authority, the
// backend service over a file Keychain in a folder of the test, and a way to
// run one coroutine to its end in real time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "account/supabase_account_auth_service.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "security/keychain/file_keychain.hpp"
#include "support/backend/fake_backend.hpp"

namespace backendtest {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X's, so it needs a writable buffer of our own.
    std::string pattern = (fs::temp_directory_path() / "mactavrin-backend-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code a failed removal is ignored instead of thrown out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An empty result means the work did not finish in time or threw. Callers whose T is itself a
// result therefore check twice: `r` for finished, `*r` for succeeded.
template <typename T>
std::optional<T> runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> work,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<T> result;
  bool done = false;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    result.emplace(co_await std::move(work));
    done = true;
  }, boost::asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  return result;
}

// Wraps the work so that finishing yields true; running out of time yields false. It says nothing
// of whether the work succeeded.
inline bool runToEnd(boost::asio::io_context& io, boost::asio::awaitable<void> work,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto wrapped = [](boost::asio::awaitable<void> w) -> boost::asio::awaitable<bool> {
    co_await std::move(w);
    co_return true;
  };
  return runToEnd<bool>(io, wrapped(std::move(work)), limit).value_or(false);
}

// Runs only handlers that are ready and never waits, so it cannot carry a network exchange to its
// end.
inline void drain(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Member order matters: the folder comes first and so is removed last, and the server must exist
// before the client reads its CA file.
struct BackendFixture : ::testing::Test {
  TempFolder folder;
  boost::asio::io_context io;
  platform::SystemClock clock;
  std::unique_ptr<backend::FakeBackend> server =
      std::make_unique<backend::FakeBackend>(folder.path() / "tls");
  std::shared_ptr<platform::curl::CurlHttpsClient> https =
      platform::curl::CurlHttpsClient::trustingOnly(server->caFile());
  std::shared_ptr<security::FileKeychain> keychain =
      std::make_shared<security::FileKeychain>(folder.path() / "keychain");

  account::KeychainAuthStorage storage() const {
    return account::KeychainAuthStorage(
        security::KeychainStore(std::string(account::accountKeychainService), std::nullopt, keychain));
  }
  account::AuthConfiguration configuration() const {
    account::AuthConfiguration c;
    c.authURL = "https://" + server->host() + "/auth/v1";
    c.publishableKey = backend::FakeBackend::publishableKey;
    return c;
  }
  std::unique_ptr<account::SupabaseAccountAuthService> makeService(
      std::shared_ptr<account::WebAuthenticationSession> web = nullptr) {
    return std::make_unique<account::SupabaseAccountAuthService>(
        configuration(),
        account::SupabaseAccountAuthService::Dependencies{io.get_executor(), clock, https, storage(), std::move(web)});
  }
};

}  // namespace backendtest
