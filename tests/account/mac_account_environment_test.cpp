/*
 * Runs a MacAccountEnvironment on virtual timers, with a fake account service and a scripted HTTPS
 * client, and checks what it tells remote access, its account store and the notice about a
 * switched account. A test first puts its starting state into the defaults and the fixture, then
 * calls build(), usually listen(), and timers.runUntilIdle() to let the restore and its follow-up
 * work finish. The defaults carry the tag of the previous account and the marker of a refused
 * session, so they have to be written before build().
 */
#include <gtest/gtest.h>

#include "account/mac_account_environment.hpp"
#include "fake_account_service.hpp"
#include "remote_access_fixture.hpp"

namespace accounttest {
namespace {

using namespace std::chrono_literals;
using account::MacAccountEnvironment;

// Picture requests answered from a table; the size cap is the client's.
class ScriptedHttps final : public platform::HttpsClient {
 public:
  std::map<std::string, platform::HttpsResult> answers;
  std::vector<platform::HttpsRequest> requests;
  boost::asio::awaitable<platform::HttpsResult> send(platform::HttpsRequest request) override {
    // Noted before the lookup, so a request that ends in an error is counted too.
    requests.push_back(request);
    auto found = answers.find(request.url);
    // A URL without an entry fails like an unreachable host, so a test lists each picture it wants
    // delivered.
    if (found == answers.end()) co_return std::unexpected(platform::HttpsError{platform::HttpsErrorKind::cannotConnect, {}});
    // The entry may itself be an error, hence the check before its body is read. A body of exactly
    // maxBodyBytes still passes.
    if (found->second && found->second->body.size() > request.maxBodyBytes)
      co_return std::unexpected(platform::HttpsError{platform::HttpsErrorKind::bodyTooLarge, {}});
    co_return found->second;
  }
};

platform::HttpsResult answer(int status, std::string body) {
  platform::HttpsResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

const char* ownerID = "0F3E1C2A-1111-4222-8333-444455556666";

struct EnvironmentFixture : RemoteAccessFixture {
  // The fixture keeps its own reference, so a test can read the fake's counters and close its
  // stream after the environment has been given it.
  std::shared_ptr<FakeAccountService> service = std::make_shared<FakeAccountService>();
  std::shared_ptr<ScriptedHttps> https = std::make_shared<ScriptedHttps>();
  std::shared_ptr<MacAccountEnvironment> environment;
  std::vector<std::pair<account::RemoteAccessAccount, std::optional<protocol::Bytes>>> published;
  int renewals = 0;
  // The paired phones the composition root counts, handed in at make().
  std::function<int()> pairedPhones;

  ~EnvironmentFixture() override {
    // The stores' watchers end before the loop goes.
    environment.reset();
    // Closing the stream lets those still waiting for a session end finish. The run after it
    // drains them while the loop and the timers, which belong to the base class, still exist.
    service->ended.close();
    timers.runUntilIdle();
  }

  // Puts the stored account into the fake before make(), because a restore may read it there
  // already. Without configuration the service and the HTTPS client are still handed over, so the
  // missing configuration and backend are the only difference.
  void build(bool configured, std::optional<account::Account> stored = std::nullopt) {
    if (stored) service->stored = account::StoredAccount{*stored, false};
    // The list is positional: a dependency added in the middle shifts the ones after it. What the
    // tests care about is set by name below.
    MacAccountEnvironment::Dependencies deps{io.get_executor(), timers, defaults, {}, false, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    if (configured) {
      deps.configuration = account::AuthConfiguration{"https://backend.test/auth/v1", "key", 600};
      deps.backend = MacAccountEnvironment::Backend{
          []() -> boost::asio::awaitable<account::AuthResult<std::string>> { co_return std::string("token"); },
          [this]() -> boost::asio::awaitable<account::AuthResult<void>> {
            ++renewals;
            co_return account::AuthResult<void>{};
          },
          [] { return std::optional<platform::WallClock::time_point>(); }};
    }
    deps.service = service;
    deps.https = https;
    // Stands in for a decoder: "PNG-bytes" passes by its first letter, "not an image" does not.
    // The check for empty comes first because bytes[0] needs a byte.
    deps.isDecodableImage = [](protocol::ByteView bytes) { return !bytes.empty() && bytes[0] == 'P'; };
    deps.pairedIPhoneCount = pairedPhones;
    environment = MacAccountEnvironment::make(std::move(deps));
  }
  // Installing the handler delivers the current value at once, so a test that listens straight
  // after build() also sees the restoring state.
  void listen() {
    environment->setOnRemoteAccess([this](const account::RemoteAccessAccount& a, const std::optional<protocol::Bytes>& p) {
      published.emplace_back(a, p);
    });
  }
};

// The tests expect this id to give tagA, so a previous tag of tagB means that another account was
// here before.
account::Account owner(std::optional<std::string> avatar = std::nullopt) {
  auto a = makeAccount(ownerID);
  a.profile.name = "Ann";
  a.profile.avatarURL = std::move(avatar);
  return a;
}

TEST_F(EnvironmentFixture, WithoutConfigurationRemoteAccessIsUngatedFromTheStart) {
  // The sink has to be in place before build() to catch the line about the missing project.
  support::CapturingLogSink log;
  build(false);
  timers.runUntilIdle();
  ASSERT_TRUE(environment->lastRemoteAccess());
  EXPECT_EQ(environment->lastRemoteAccess()->first.kind, Kind::ungated);
  // A handler installed later hears the value at once.
  listen();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first.kind, Kind::ungated);
  EXPECT_FALSE(environment->isSignedIn());
  EXPECT_FALSE(environment->sessionVerifier());
  EXPECT_FALSE(environment->anywhereAccessToken());
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice,
                           "no Supabase project configured in this build; sign-in is unavailable"));
  // Remote access is settled as ungated, yet the store stays in restoring even after the timers
  // have run idle.
  EXPECT_EQ(environment->store().state().kind, account::AccountStore::State::Kind::restoring);
}

TEST_F(EnvironmentFixture, SignInPublishesTheTagAndAnotherAccountShowsTheSwitchNotice) {
  ASSERT_TRUE(defaults.setData("account.previousTag", tagB));
  build(true, owner());
  // Set after make() but before the timers run, which is early enough here: the restored account
  // is only published by the run below.
  environment->pairedIPhoneCount = [] { return 2; };
  listen();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first.kind, Kind::restoring);
  timers.runUntilIdle();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].first, signedIn(tagA));
  // The previous tag is the one before this sign-in; now it is ours.
  EXPECT_EQ(published[1].second, tagB);
  EXPECT_EQ(defaults.data("account.previousTag"), tagA);
  EXPECT_TRUE(environment->accountSwitchNotice());
  ASSERT_TRUE(environment->store().account());
  EXPECT_EQ(environment->store().account()->profile.name, "Ann");

  // The owner signs out: remote access hears it before the store changes.
  environment->signOut();
  EXPECT_EQ(published.back().first.kind, Kind::signedOut);
  // The sign-out of the service still waits for the loop, so the store shows the old state until
  // the timers run.
  EXPECT_EQ(environment->store().state().kind, account::AccountStore::State::Kind::signedIn);
  timers.runUntilIdle();
  EXPECT_EQ(environment->store().state().kind, account::AccountStore::State::Kind::signedOut);
  EXPECT_FALSE(environment->accountSwitchNotice());
  EXPECT_EQ(service->signOuts, 1);
}

// The count given at make() holds from the first account state, which a
// restore may already bring before make() returns.
TEST_F(EnvironmentFixture, ThePhonesCountedFromTheStartDecideTheNoticeOfTheRestoredAccount) {
  ASSERT_TRUE(defaults.setData("account.previousTag", tagB));
  // Has to be set before build(), which copies the function into the dependencies.
  pairedPhones = [] { return 1; };
  build(true, owner());
  timers.runUntilIdle();
  EXPECT_TRUE(environment->accountSwitchNotice());
  EXPECT_EQ(defaults.data("account.previousTag"), tagA);
}

TEST_F(EnvironmentFixture, AnotherAccountOnAMacWithoutPhonesGivesNoNoticeButIsRecorded) {
  ASSERT_TRUE(defaults.setData("account.previousTag", tagB));
  build(true, owner());
  timers.runUntilIdle();
  // pairedPhones was left empty, so no phone is counted. The notice depends on the count;
  // recording the new tag does not.
  EXPECT_FALSE(environment->accountSwitchNotice());
  EXPECT_EQ(defaults.data("account.previousTag"), tagA);
}

TEST_F(EnvironmentFixture, ARefusedAccountStaysSignedOutForRemoteAccessUntilItsSessionIsConfirmed) {
  environment.reset();
  account::RefusedSessionMarker(&defaults).mark(tagA);
  build(true, owner());
  listen();
  timers.runUntilIdle();
  EXPECT_EQ(environment->store().state().kind, account::AccountStore::State::Kind::signedIn);
  // The two views differ on purpose: the store shows the account as signed in while the marker
  // keeps remote access closed.
  EXPECT_EQ(published.back().first.kind, Kind::signedOut);
  // The network comes back: one forced check, whose valid renewal clears
  // the marker and publishes the account.
  environment->networkChanged(true);
  timers.runUntilIdle();
  // Being told of a working network without a loss before it starts no check; the step from false
  // to true below does.
  EXPECT_EQ(renewals, 0);
  environment->networkChanged(false);
  environment->networkChanged(true);
  timers.runUntilIdle();
  EXPECT_EQ(renewals, 1);
  EXPECT_EQ(published.back().first, signedIn(tagA));
  EXPECT_EQ(account::RefusedSessionMarker(&defaults).refusedTag(), std::nullopt);
}

TEST_F(EnvironmentFixture, ThePictureIsTakenOnlyOverHttpsWithStatus200AndBelowTheCap) {
  const std::string image = "PNG-bytes";
  https->answers["https://img.test/ok.png"] = answer(200, image);
  https->answers["https://img.test/empty.png"] = answer(204, "");
  // One 'P' and 2,000,000 more bytes make 2,000,001, above the cap of 1,999,999. The leading 'P'
  // would satisfy the decoder, so the size alone decides this case.
  https->answers["https://img.test/huge.png"] = answer(200, "P" + std::string(2'000'000, 'x'));
  https->answers["https://img.test/text.png"] = answer(200, "not an image");
  struct Case {
    const char* url;
    bool taken;
  };
  // The plain http address has no entry in the table, so a missing picture alone would prove
  // little; the request count of 0 shows that it was not asked for.
  for (const auto& c : {Case{"http://img.test/ok.png", false}, Case{"https://img.test/empty.png", false},
                        Case{"https://img.test/huge.png", false}, Case{"https://img.test/text.png", false},
                        Case{"https://img.test/ok.png", true}}) {
    SCOPED_TRACE(c.url);
    // The old environment goes before the list is cleared, so each case counts only its own
    // requests.
    environment.reset();
    https->requests.clear();
    build(true, owner(c.url));
    timers.runUntilIdle();
    EXPECT_EQ(environment->avatar().has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(*environment->avatar(), protocol::Bytes(image.begin(), image.end()));
    }
    // Plain http is never asked for; every request reads at most the cap.
    EXPECT_EQ(https->requests.size(), std::string_view(c.url).starts_with("https") ? 1u : 0u);
    for (const auto& r : https->requests) EXPECT_EQ(r.maxBodyBytes, 1'999'999u);
  }
}

TEST(GatewayRenewal, OnlyARefusedSessionAsksForANewSignIn) {
  using Renewal = agent::AgentGatewayAuthorizer::Renewal;
  // Empty braces make a default result, which holds success.
  EXPECT_EQ(account::gatewayRenewal({}), Renewal::renewed);
  EXPECT_EQ(account::gatewayRenewal(std::unexpected(account::AuthFailure::sessionInvalid)), Renewal::refused);
  EXPECT_EQ(account::gatewayRenewal(std::unexpected(account::AuthFailure::offline)), Renewal::failed);
}

}  // namespace
}  // namespace accounttest
