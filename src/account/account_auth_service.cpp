/*
 * Provides the account service for builds without a backend, and a thin adapter that keeps session
 * data in the Keychain. The service's failing calls all take one turn through the executor and
 * then return notConfigured, while signing out succeeds at once and the stream of ended sessions
 * arrives closed. The adapter holds no state beyond its store and passes Keychain errors on
 * unchanged.
 */
#include "account/account_auth_service.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace account {

namespace asio = boost::asio;

namespace {
// Failures reach callers after a turn of the host thread, as the real
// service's answers do.
asio::awaitable<void> hop() {
  // asio::post never runs the continuation inline, so the coroutine really suspends and resumes
  // from the queue of its own executor. Without this, a caller would see the failure within the
  // same turn as its call.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}
}  // namespace

asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::refreshSession() {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<void>> UnavailableAccountAuthService::sendCode(std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::verifyCode(std::string, std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::signInWithApple(std::string, std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::signInWithGoogle() {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::signInWithAppleOnWeb() {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::signIn(std::string, std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<void>> UnavailableAccountAuthService::sendPasswordReset(std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<void>> UnavailableAccountAuthService::updatePassword(std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
asio::awaitable<AuthResult<Account>> UnavailableAccountAuthService::completeSignIn(std::string) {
  co_await hop();
  co_return std::unexpected(AuthFailure::notConfigured);
}
// Skips the hop, as there is no session to end and no failure to deliver.
asio::awaitable<void> UnavailableAccountAuthService::signOut() { co_return; }

SessionEndedStream UnavailableAccountAuthService::sessionEnded() {
  SessionEndedStream stream;
  // Nothing here ever pushes an event, so a stream left open would keep its reader waiting.
  stream.close();
  return stream;
}

KeychainAuthStorage KeychainAuthStorage::standard() {
  // Keychain items are found by service and access group, so changing either leaves sessions
  // stored earlier out of reach.
  return KeychainAuthStorage(security::KeychainStore(std::string(accountKeychainService),
                                                     security::KeychainStore::defaultAccessGroup(),
                                                     security::KeychainStore::systemKeychain()));
}

std::expected<void, KeychainAuthStorage::Error> KeychainAuthStorage::store(std::string_view key,
                                                                          protocol::ByteView value) const {
  // The order flips here: this class takes the key first, the store takes the value first.
  return store_.save(value, key);
}

std::expected<std::optional<protocol::Bytes>, KeychainAuthStorage::Error> KeychainAuthStorage::retrieve(
    std::string_view key) const {
  // Callers have two things to test: the outer result for a Keychain error, and the optional
  // inside it for a value.
  return store_.read(key);
}

std::expected<void, KeychainAuthStorage::Error> KeychainAuthStorage::remove(std::string_view key) const {
  return store_.deleteItem(key);
}

}  // namespace account
