#pragma once
// The one seam between the account logic and the hosted backend, its
// stand-in for builds without a backend configuration, and the session
// storage the backend client keeps in the Keychain. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_model.hpp"
#include "platform/async_queue.hpp"
#include "protocol/bytes.hpp"
#include "security/keychain/keychain_store.hpp"

namespace account {

// One event each time the backend client's session ends.
struct SessionEnded {};
using SessionEndedStream = platform::AsyncQueue<SessionEnded>;

class AccountAuthService {
 public:
  virtual ~AccountAuthService() = default;

  // No network.
  virtual std::optional<StoredAccount> storedAccount() = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> refreshSession() = 0;
  virtual boost::asio::awaitable<AuthResult<void>> sendCode(std::string email) = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> verifyCode(std::string email, std::string code) = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> signInWithApple(std::string idToken, std::string nonce) = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> signInWithGoogle() = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> signInWithAppleOnWeb() = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> signIn(std::string email, std::string password) = 0;
  virtual boost::asio::awaitable<AuthResult<void>> sendPasswordReset(std::string email) = 0;
  virtual boost::asio::awaitable<AuthResult<void>> updatePassword(std::string password) = 0;
  virtual bool isAuthCallback(std::string_view url) = 0;
  virtual boost::asio::awaitable<AuthResult<Account>> completeSignIn(std::string url) = 0;
  // Never fails; the local session is gone afterwards.
  virtual boost::asio::awaitable<void> signOut() = 0;
  virtual SessionEndedStream sessionEnded() = 0;
};

// Every sign-in fails with notConfigured; no session is ever stored.
class UnavailableAccountAuthService final : public AccountAuthService {
 public:
  std::optional<StoredAccount> storedAccount() override { return std::nullopt; }
  boost::asio::awaitable<AuthResult<Account>> refreshSession() override;
  boost::asio::awaitable<AuthResult<void>> sendCode(std::string) override;
  boost::asio::awaitable<AuthResult<Account>> verifyCode(std::string, std::string) override;
  boost::asio::awaitable<AuthResult<Account>> signInWithApple(std::string, std::string) override;
  boost::asio::awaitable<AuthResult<Account>> signInWithGoogle() override;
  boost::asio::awaitable<AuthResult<Account>> signInWithAppleOnWeb() override;
  boost::asio::awaitable<AuthResult<Account>> signIn(std::string, std::string) override;
  boost::asio::awaitable<AuthResult<void>> sendPasswordReset(std::string) override;
  boost::asio::awaitable<AuthResult<void>> updatePassword(std::string) override;
  bool isAuthCallback(std::string_view) override { return false; }
  boost::asio::awaitable<AuthResult<Account>> completeSignIn(std::string) override;
  boost::asio::awaitable<void> signOut() override;
  // A new stream, already finished, on every read.
  SessionEndedStream sessionEnded() override;
};

// The backend client's session storage over one Keychain store.
class KeychainAuthStorage {
 public:
  using Error = security::KeychainStore::KeychainError;
  explicit KeychainAuthStorage(security::KeychainStore store) : store_(std::move(store)) {}
  // Keychain service "dev.tavrin.brennix.account" in the default access group.
  static KeychainAuthStorage standard();

  std::expected<void, Error> store(std::string_view key, protocol::ByteView value) const;
  std::expected<std::optional<protocol::Bytes>, Error> retrieve(std::string_view key) const;
  std::expected<void, Error> remove(std::string_view key) const;

 private:
  security::KeychainStore store_;
};

inline constexpr std::string_view accountKeychainService = "dev.tavrin.brennix.account";

}  // namespace account
