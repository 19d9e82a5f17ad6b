/*
 * Gives the remote-access tests an account authority, phone bindings and signed tokens that share
 * one virtual clock. makeAuthority has to run first, as bind, accept and admit use the objects it
 * sets. Tokens start at the clock's present time, so advancing the timers ages them and can expire
 * them.
 */
#pragma once
// An authority over a bindings file in a temporary folder, on virtual time,
// with the backend's assertion key, for the remote-access tests.
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "account/account_model.hpp"
#include "account/account_access_authority.hpp"
#include "platform/executor.hpp"
#include "platform/user_defaults.hpp"
#include "security/account_claim.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace accounttest {

using Kind = account::RemoteAccessAccount::Kind;
using security::HandshakeRejection;

inline protocol::Bytes tagOf(const char* uuid) { return account::accountTag(*protocol::Uuid::parse(uuid)); }
inline const protocol::Bytes tagA = tagOf("0F3E1C2A-1111-4222-8333-444455556666");
inline const protocol::Bytes tagB = tagOf("9A8B7C6D-1111-4222-8333-444455556666");

inline account::RemoteAccessAccount signedIn(const protocol::Bytes& tag) { return {Kind::signedIn, tag}; }
inline account::RemoteAccessAccount state(Kind kind) { return {kind, {}}; }

struct RemoteAccessFixture : ::testing::Test {
  // Declared first because file and defaults are built from it, and members are initialized in the
  // order of their declaration.
  std::filesystem::path folder = [] {
    // mkdtemp writes the folder's final name over the X's, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/remote-access-XXXXXX";
    return std::filesystem::path(::mkdtemp(name));
  }();
  std::filesystem::path file = folder / "dev.tavrin.brennix.host" / "remote-access.json";
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  platform::UserDefaults defaults{folder / "defaults.json"};
  backend::AccountAssertions backend;
  std::shared_ptr<account::RemoteAccessBindings> bindings;
  std::shared_ptr<account::RemoteAccessAuthority> authority;

  ~RemoteAccessFixture() override {
    // With an error code remove_all reports a failure instead of throwing, and an exception must
    // not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A new authority over the file as it is now.
  void makeAuthority(bool withKeys = true, account::RemoteAccessAccount initial = state(Kind::restoring)) {
    bindings = std::make_shared<account::RemoteAccessBindings>(file);
    std::optional<security::AccountAssertion::VerifyKeys> keys;
    // Without keys the authority gets an empty optional; the enforcer then starts no sweep.
    if (withKeys) keys = security::AccountAssertion::VerifyKeys::parse(backend.verifyKeysJSON(), backend.issuer);
    authority = std::make_shared<account::RemoteAccessAuthority>(account::RemoteAccessAuthority::Dependencies{
        bindings, std::make_shared<account::LegacyPairingSettlement>(&defaults), keys, timers, initial});
  }
  void bind(const protocol::Uuid& device, const protocol::Bytes& tag) {
    // The lock is held for the whole bind and released at the end of the function.
    std::lock_guard guard(bindings->lock());
    // ASSERT leaves only this helper: the test itself runs on with the phone unbound.
    ASSERT_TRUE(bindings->bind({device}, tag));
  }
  // A token of `tag` for `key`, valid from now for `lifetime`.
  protocol::Bytes token(const protocol::Bytes& tag, const protocol::Bytes& key,
                        std::chrono::seconds lifetime = std::chrono::seconds(600)) const {
    return backend.issue(tag, key, clock.wallNow(), lifetime);
  }
  std::optional<HandshakeRejection> accept(const protocol::Uuid& device, const protocol::Bytes& token,
                                           const protocol::Bytes& key) {
    // No value means the token was accepted.
    return authority->acceptAssertion(device, security::AccountAssertionEvidence::makeToken(token), key, true);
  }
  // Runs `admit` to its end on virtual time; false when it did not end.
  bool admit(const protocol::Uuid& device, account::RemoteAccessIntent intent, bool known,
             std::optional<pairing::ClaimEvidence> claim, std::optional<HandshakeRejection>& answer,
             std::chrono::milliseconds within = std::chrono::seconds(10)) {
    bool done = false;
    // The coroutine takes what it needs as parameters, which live in its frame. The lambda object
    // is gone when this statement ends, so captures would dangle once the coroutine runs.
    platform::spawnTask(io.get_executor(), [](std::shared_ptr<account::RemoteAccessAuthority> a, protocol::Uuid d,
                                              account::RemoteAccessIntent i, bool k,
                                              std::optional<pairing::ClaimEvidence> c,
                                              std::optional<HandshakeRejection>& out,
                                              bool& finished) -> boost::asio::awaitable<void> {
      out = co_await a->admit(d, i, k, std::move(c));
      finished = true;
    }(authority, device, intent, known, std::move(claim), answer, done));
    // What is ready now runs without moving the clock. Then time goes on in 10 ms steps, at most
    // 1000 for the default 10 s, and stops once the answer is there.
    timers.runUntilIdle();
    for (auto step = std::chrono::milliseconds(0); !done && step < within; step += std::chrono::milliseconds(10))
      timers.advance(std::chrono::milliseconds(10));
    return done;
  }
};

inline pairing::ClaimEvidence claimFor(const protocol::Bytes& tag) {
  // The same bytes go into the tag and beside it, so the two parts of the evidence belong
  // together.
  protocol::Bytes ephemeral(32, 0x5a);
  return {security::AccountClaim::tag(tag, ephemeral), ephemeral};
}

}  // namespace accounttest
