// The host program with a backend configuration, signed in to the fake
// backend: a phone of the account with a valid account assertion comes in,
// a phone of another account is refused, and when the backend ends the
// account's session the admitted phone hears that the Mac signed out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/supabase_account_auth_service.hpp"
#include "e2e_account/configured_host.hpp"
#include "e2e_input/host_fixture.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "support/agent_line_server.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/backend/fake_billing.hpp"
#include "support/phone/test_phone.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using phone::TestPhone;
using protocol::MessageKind;

constexpr const char* ownerEmail = "owner@example.com";
constexpr const char* ownerPassword = "correct horse battery";

class AccountHost : public e2e_input::HostFixture {
 protected:
  backend::FakeBackend server{root_ / "backend"};
  backend::AccountAssertions assertions;
  fs::path bundle = root_ / "MacTavrin.app";
  std::optional<fs::path> program;

  // The owner signs in once, as the window would: the session lands in the
  // host's Keychain, where the host restores it at start.
  std::optional<protocol::Bytes> signInOwner() {
    auto id = e2e_input::signInAt(server, keychain_, ownerEmail, ownerPassword);
    if (!id) return std::nullopt;
    return account::accountTag(*id);
  }

  // The host program in a bundle of its own whose settings name the fake
  // backend and its assertion key.
  std::unique_ptr<e2e_input::HostChild> startConfigured() {
    const nlohmann::json info = {
        {"CFBundleName", "MacTavrin"},
        {"MacTavrinSupabaseHost", server.host()},
        {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey},
        {"MacTavrinAccountVerifyKeys", assertions.verifyKeysJSON()},
        {"MacTavrinAccountIssuer", backend::AccountAssertions::issuer},
    };
    // Made once: a test may start the host again.
    if (!program) program = e2e_input::bundledProgram(bundle, info);
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server.caFile().string();
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program->string()}, environment_,
                                                  root_ / "host.log");
  }

  bool logShows(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The first message of `kind`, reading past the others.
  static std::optional<protocol::ProtocolMessage> next(TestPhone& phone, MessageKind kind,
                                                       std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = phone.receiveSealed(500ms);
      if (message && message->kind == kind) return message;
      if (phone.isClosed()) return std::nullopt;
    }
    return std::nullopt;
  }
};

TEST_F(AccountHost, OnlyTheAccountsPhoneComesInAndHearsWhenTheMacSignsOut) {
  const auto tag = signInOwner();
  ASSERT_TRUE(tag);
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  TestPhone::Identity ours, theirs;
  ASSERT_TRUE(trust(ours));
  ASSERT_TRUE(trust(theirs));
  // The agent's socket, so that the agent can ask for its credential.
  const auto agentFolder = root_ / "home" / "Library" / "Application Support" / "Brennix";
  fs::create_directories(agentFolder);
  testsupport::AgentLineServer agent((agentFolder / "agent.sock").string());
  ASSERT_TRUE(agent.listening());

  const auto port = listenOnFreePort();
  host_ = startConfigured();
  // The first sign-in binds the phones paired before it to the account.
  ASSERT_TRUE(logShows("remote access: 2 earlier pairing(s) bound to this account")) << log();
  ASSERT_TRUE(logShows("remote access: signed in (same account)")) << log();

  // Our phone claims the account and shows its assertion.
  auto phone = connectWhenListening(port, ours);
  ASSERT_TRUE(phone) << log();
  TestPhone::SessionOptions options;
  options.claimAccountTag = *tag;
  options.accountAssertion = assertions.issue(*tag, ours.key.publicKeyRaw(), std::chrono::system_clock::now());
  auto exchange = phone->authenticateSession(*mac, options);
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();
  ASSERT_TRUE(next(*phone, MessageKind::macStatus)) << log();

  // The other phone is of another account.
  auto stranger = TestPhone::connect(port, theirs);
  ASSERT_TRUE(stranger);
  TestPhone::SessionOptions strangerOptions;
  const auto otherTag = account::accountTag(protocol::Uuid::random());
  strangerOptions.claimAccountTag = otherTag;
  strangerOptions.accountAssertion =
      assertions.issue(otherTag, theirs.key.publicKeyRaw(), std::chrono::system_clock::now());
  auto refused = stranger->authenticateSession(*mac, strangerOptions);
  EXPECT_FALSE(refused.authenticated());
  EXPECT_EQ(refused.reason(), "v2.account_mismatch") << log();
  EXPECT_TRUE(stranger->waitForClose());

  // The backend ends the account's session: the next call the Mac makes for
  // the agent is refused, the session cannot be renewed, and the Mac signs
  // out.
  const auto connected = std::chrono::steady_clock::now() + 10s;
  while (agent.connectionCount() == 0 && std::chrono::steady_clock::now() < connected) std::this_thread::sleep_for(50ms);
  ASSERT_GT(agent.connectionCount(), 0u) << log();
  // Signed in, the Mac's agent gateway asked the backend for this Mac's
  // registration.
  const auto registered = std::chrono::steady_clock::now() + 5s;
  while (server.requestCount("/functions/v1/agent-register") == 0 && std::chrono::steady_clock::now() < registered)
    std::this_thread::sleep_for(50ms);
  EXPECT_GT(server.requestCount("/functions/v1/agent-register"), 0u) << log();
  server.revokeSessions(ownerEmail);
  server.script("POST", "/functions/v1/agent-register", backend::Answer::error(401, "unauthorized"), 5);
  server.script("POST", "/functions/v1/agent-token", backend::Answer::error(401, "unauthorized"), 5);
  ASSERT_TRUE(agent.write(0, "{\"type\":\"gateway.credential.needed\",\"reason\":\"rejected\"}\n"));

  auto ended = next(*phone, MessageKind::remoteAccessEnded, 15s);
  ASSERT_TRUE(ended) << log();
  EXPECT_EQ(ended->payloadAs<protocol::RemoteAccessEndedPayload>()->reason,
            protocol::RemoteAccessEndedPayload::Reason::macSignedOut);
  EXPECT_TRUE(phone->waitForClose(3s)) << log();
  EXPECT_TRUE(logShows("remote access: signed out")) << log();
  EXPECT_TRUE(logShows("remote access ended for 1 iPhone(s)")) << log();
  // The agent's running task stops with the account.
  auto stopped = [&] {
    for (const auto& line : agent.lines(0)) {
      auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_object() && json.value("type", "") == "agent.stop" && json.value("v", 0) == 1) return true;
    }
    return false;
  };
  const auto stopDeadline = std::chrono::steady_clock::now() + 5s;
  while (!stopped() && std::chrono::steady_clock::now() < stopDeadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(stopped()) << log();

  // Signed out, the Mac lets no phone in, ours included.
  auto again = connectWhenListening(port, ours);
  ASSERT_TRUE(again);
  auto afterwards = again->authenticateSession(*mac, options);
  EXPECT_FALSE(afterwards.authenticated());
  EXPECT_EQ(afterwards.reason(), "v2.mac_signed_out") << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace

namespace {

// The signed-in host builds billing: it asks the backend for the account's
// billing status with the account's token as soon as the session is back.
TEST_F(AccountHost, TheSignedInHostAsksForTheAccountsBillingStatus) {
  backend::FakeBilling billing(server);
  ASSERT_TRUE(signInOwner());
  listenOnFreePort();
  host_ = startConfigured();
  ASSERT_TRUE(logShows("remote access: signed in")) << log();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.requestCount(backend::FakeBilling::statusPath) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const auto requests = server.requests(backend::FakeBilling::statusPath);
  ASSERT_FALSE(requests.empty()) << log();
  EXPECT_TRUE(requests.front().bearer().has_value());
  EXPECT_EQ(requests.front().json()["purchase_store"], "dodo");
}

// The owner's session is renewed while the host is killed at random moments
// around each renewal: before the request, while the backend turns the
// refresh token over, before or while the answer is saved. The backend, as
// the hosted one does, answers a just-used refresh token once more for a
// short while; no restart ends signed out.
TEST_F(AccountHost, KillsAroundEachRenewalNeverSignTheComputerOut) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Kills are timed around a renewal as a normal build makes it; a checked
  // host (thread or address) saves the answer long after, so kill after kill
  // lands before the save, one refresh token is reused round after round, and
  // the rig would only measure the backend's reuse window.
  GTEST_SKIP() << "kill timing needs a build at normal speed";
#endif
  server.setSessionLifetime(10s);
  server.setRefreshReuseWindow(10s);
  ASSERT_TRUE(signInOwner());
  listenOnFreePort();
  auto renewalsAsked = [this] {
    std::size_t count = 0;
    for (const auto& request : server.requests("/auth/v1/token"))
      if (request.queryValue("grant_type") == std::optional<std::string>("refresh_token")) ++count;
    return count;
  };
  auto waitFor = [](auto done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return done();
  };
  std::mt19937 random(53);
  int rounds = 0;
  for (; rounds < 50; ++rounds) {
    const auto asked = renewalsAsked();
    host_ = startConfigured();
    // A 10-s session is always inside the expiry margin: every start renews
    // at once. A host that signed out asks for no renewal.
    if (!waitFor([&] { return renewalsAsked() > asked; }, 10s)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    host_->signal(SIGKILL);
    ASSERT_TRUE(host_->wait(5s));
  }
  EXPECT_EQ(rounds, 50) << "signed out after " << rounds << " kills\n" << log();

  // The start after the last kill renews and stays signed in.
  const auto renewed = server.refreshCount();
  host_ = startConfigured();
  EXPECT_TRUE(waitFor([&] { return server.refreshCount() > renewed; }, 10s)) << log();
  EXPECT_TRUE(logShows("remote access: signed in")) << log();
  EXPECT_EQ(log().find("sessionInvalid"), std::string::npos) << log();
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s));
}

}  // namespace
