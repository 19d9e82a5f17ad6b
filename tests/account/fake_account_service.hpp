/*
 * Logs each call by name, then holds it on a queue kept under that name until the test pushes an
 * Answer through answer(). The calls that wait share one path: record() stores the arguments,
 * next() logs the name and pops the queue, and accountCall() or voidCall() turns the Answer into
 * the result type. signOut() and the synchronous methods skip the queues and finish without an
 * answer. The awaitables start lazily, so a call shows up in the lists once it is awaited, not
 * when it is created.
 */
#pragma once
// An account service whose answers the test gives: each call waits for the
// next answer queued under its name, so a test can hold a call open and
// answer it later (or first queue the answer and then call).
#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "account/account_auth_service.hpp"

namespace accounttest {

using account::Account;
using account::AuthFailure;
using account::AuthResult;

// ok() carries no account: a call that returns one then gives makeAccount() with its defaults,
// while a void call simply succeeds.
struct Answer {
  std::variant<std::monostate, Account, AuthFailure> value;
  static Answer ok() { return {std::monostate{}}; }
  static Answer with(Account a) { return {std::move(a)}; }
  static Answer fail(AuthFailure f) { return {f}; }
};

inline Account makeAccount(std::string id = "0F3E1C2A-1111-4222-8333-444455556666", std::string email = "ann@example.com") {
  Account a;
  a.id = std::move(id);
  a.email = std::move(email);
  return a;
}

class FakeAccountService final : public account::AccountAuthService {
 public:
  std::optional<account::StoredAccount> stored;
  std::vector<std::string> calls;
  // signOut() adds a name to calls but no entry here, so the indexes of the two lists match only
  // up to the first signOut().
  std::vector<std::vector<std::string>> arguments;
  int signOuts = 0;
  // With false, signOut() is still counted and logged, but no session end goes into the stream;
  // the test can then push one itself.
  bool endOnSignOut = true;
  account::SessionEndedStream ended;

  void answer(const std::string& name, Answer a) { queue(name).push(std::move(a)); }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }

  std::optional<account::StoredAccount> storedAccount() override { return stored; }
  boost::asio::awaitable<AuthResult<Account>> refreshSession() override { record({});
    co_return co_await accountCall("refreshSession"); }
  boost::asio::awaitable<AuthResult<void>> sendCode(std::string email) override { record({email});
    co_return co_await voidCall("sendCode"); }
  boost::asio::awaitable<AuthResult<Account>> verifyCode(std::string email, std::string code) override {
    record({email, code});
    co_return co_await accountCall("verifyCode");
  }
  boost::asio::awaitable<AuthResult<Account>> signInWithApple(std::string token, std::string nonce) override {
    record({token, nonce});
    co_return co_await accountCall("signInWithApple");
  }
  boost::asio::awaitable<AuthResult<Account>> signInWithGoogle() override { record({});
    co_return co_await accountCall("signInWithGoogle"); }
  boost::asio::awaitable<AuthResult<Account>> signInWithAppleOnWeb() override {
    record({});
    co_return co_await accountCall("signInWithAppleOnWeb");
  }
  boost::asio::awaitable<AuthResult<Account>> signIn(std::string email, std::string password) override {
    record({email, password});
    co_return co_await accountCall("signIn");
  }
  boost::asio::awaitable<AuthResult<void>> sendPasswordReset(std::string email) override {
    record({email});
    co_return co_await voidCall("sendPasswordReset");
  }
  boost::asio::awaitable<AuthResult<void>> updatePassword(std::string password) override {
    record({password});
    co_return co_await voidCall("updatePassword");
  }
  bool isAuthCallback(std::string_view url) override { return url.starts_with("mactavrin://auth-callback"); }
  boost::asio::awaitable<AuthResult<Account>> completeSignIn(std::string url) override {
    record({url});
    co_return co_await accountCall("completeSignIn");
  }
  boost::asio::awaitable<void> signOut() override {
    ++signOuts;
    calls.push_back("signOut");
    if (endOnSignOut) ended.push({});
    co_return;
  }
  account::SessionEndedStream sessionEnded() override { return ended; }

 private:
  platform::AsyncQueue<Answer>& queue(const std::string& name) { return queues_[name]; }
  void record(std::vector<std::string> args) { arguments.push_back(std::move(args)); }
  boost::asio::awaitable<Answer> next(std::string name) {
    calls.push_back(name);
    // The pop runs on a copy while answer() pushes to the map's entry, so this relies on copies of
    // a queue sharing their items.
    auto q = queue(name);
    auto a = co_await q.pop();
    // An empty pop ends the call as cancelled instead of dereferencing nothing.
    co_return a ? *a : Answer::fail(AuthFailure::cancelled);
  }
  boost::asio::awaitable<AuthResult<Account>> accountCall(std::string name) {
    auto a = co_await next(std::move(name));
    if (auto* f = std::get_if<AuthFailure>(&a.value)) co_return std::unexpected(*f);
    if (auto* acc = std::get_if<Account>(&a.value)) co_return *acc;
    co_return makeAccount();
  }
  boost::asio::awaitable<AuthResult<void>> voidCall(std::string name) {
    auto a = co_await next(std::move(name));
    // Only an AuthFailure fails a void call; an Account queued for it counts as success.
    if (auto* f = std::get_if<AuthFailure>(&a.value)) co_return std::unexpected(*f);
    co_return AuthResult<void>{};
  }
  std::map<std::string, platform::AsyncQueue<Answer>> queues_;
};

}  // namespace accounttest
