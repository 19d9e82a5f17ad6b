// The host's Anywhere coordinator on virtual time, with a recording presence
// and a scripted backend behind a real control plane: going online, the
// presence states it shows, relayed-link admission and its own gate,
// network paths, account changes and the 600-s re-check; then the linking
// flows: answering, committing, turning on, waiting to be turned on and
// unlinking a forgotten phone.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <map>

#include <nlohmann/json.hpp>

#include "account/account_model.hpp"
#include "anywhere/canonical.hpp"
#include "anywhere/host_anywhere.hpp"
#include "platform/async_queue.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/memory_keychain.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace anywhere;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Status = HostAnywhere::Status;
using State = AnywherePresence::State;
using Kind = State::Kind;
using Pref = AnywherePreferenceRead;
using platform::LogLevel;

// The scripted backend writes owner ids in lower case and the tests compare `device_id` in that
// form, so uuidString() is lowered first. The cast to unsigned char matters because std::tolower
// is undefined for a negative char.
std::string lower(const protocol::Uuid& id) {
  auto text = id.uuidString();
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The backend as the control plane sees it: the devices table answers with
// the owner of `owner` or an error status; every function call is recorded
// and answered with `functionStatus`.
class ScriptedBackend final : public platform::HttpsClient {
 public:
  // An empty request body is kept as JSON null; any other body has to be valid JSON, since it is
  // parsed on arrival.
  struct Request {
    std::string url;
    nlohmann::json body;
  };
  std::vector<Request> requests;
  // While unset, a devices query that succeeds answers an empty array: the read worked, but found
  // no row.
  std::optional<protocol::Uuid> owner;
  int ownershipStatus = 200;
  int functionStatus = 200;
  std::string functionError = "server";

  // The request is recorded before the answer is chosen, so calls that end in an error are counted
  // too. The tests rely on this when they count ownership queries that answer 500 or 503.
  asio::awaitable<platform::HttpsResult> send(platform::HttpsRequest request) override {
    requests.push_back({request.url, request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body)});
    // Ownership reads and function calls fail independently: `ownershipStatus` is looked at only
    // for this URL, `functionStatus` only for the others.
    if (request.url.find("/rest/v1/devices") != std::string::npos) {
      if (ownershipStatus != 200) co_return platform::HttpsResponse{ownershipStatus, R"({"error":"x"})", {}};
      nlohmann::json rows = nlohmann::json::array();
      if (owner) rows.push_back({{"id", "x"}, {"owner_id", lower(*owner)}, {"revoked_at", nullptr}});
      co_return platform::HttpsResponse{200, rows.dump(), {}};
    }
    if (functionStatus != 200)
      co_return platform::HttpsResponse{functionStatus, nlohmann::json{{"error", functionError}}.dump(), {}};
    co_return platform::HttpsResponse{200, "{}", {}};
  }
  // Counts by substring, each comparison adding 0 or 1, so a path fragment is enough and the query
  // part of the URL doesn't matter.
  std::size_t count(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.url.find(part) != std::string::npos;
    return n;
  }
};

// The presence as the coordinator drives it; the test reports its states.
struct RecordingPresence final : HostAnywhere::PresenceConnection {
  // Each start is kept in order: the size tells how often the coordinator started this presence,
  // and back() which registration it used last. A restart of the same object adds an entry.
  std::vector<AnywhereMacRegistration> starts;
  int stops = 0;
  int networkBacks = 0;
  // Filled in by the factory in build(), so a test can speak back to the coordinator through the
  // callbacks it handed over.
  std::function<void(State)> onState;
  std::function<void(std::shared_ptr<RelayFrameLink>)> onLink;
  void start(AnywhereMacRegistration registration) override { starts.push_back(std::move(registration)); }
  void stop() override { ++stops; }
  void networkBack(bool) override { ++networkBacks; }
};

// A keychain whose writes fail while `failWrites` is set.
struct WriteFailingKeychain final : security::KeychainBackend {
  // Reads and removals go to `inner` whatever `failWrites` says, so a test can still look at what
  // is stored while saving fails, and see that a failed save left it alone.
  testsupport::MemoryKeychain inner;
  bool failWrites = false;
  security::KeychainStatus add(const security::KeychainQuery& q) override {
    return failWrites ? security::keychain_status::ioError : inner.add(q);
  }
  security::KeychainStatus copyMatching(const security::KeychainQuery& q, security::KeychainResult& r) override {
    return inner.copyMatching(q, r);
  }
  security::KeychainStatus update(const security::KeychainQuery& q, const security::KeychainChanges& c) override {
    return failWrites ? security::keychain_status::ioError : inner.update(q, c);
  }
  security::KeychainStatus remove(const security::KeychainQuery& q) override { return inner.remove(q); }
};

// The coordinator, the backend, the keychain and the links share one io_context and one virtual
// clock. Nothing runs until a test calls settle() or advances the timers, so after each step the
// outcome has to be let through before it is read.
class HostAnywhereTest : public ::testing::Test {
 protected:
  HostAnywhereTest() { clock_.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))); }
  // The order matters. Going dormant ends the coordinator's waits, and closing the gates lets each
  // link's pending connect return. The first run finishes those coroutines while their objects
  // still exist. Only then are the links and the coordinator dropped, and the second run handles
  // whatever dropping them posted.
  ~HostAnywhereTest() override {
    if (anywhere_) anywhere_->goDormant();
    for (auto& gate : linkGates_) gate.close();
    timers_->runUntilIdle();
    links_.clear();
    anywhere_.reset();
    timers_->runUntilIdle();
  }

  // May be called several times in one test. Each call replaces the coordinator but keeps
  // `stores_`, so saved registrations, keys and preferences carry over unless the test forgets
  // them. `presencesMade_` keeps counting, and `presence_` stays on the old object until the new
  // coordinator makes one.
  std::shared_ptr<HostAnywhere> build(bool withControlPlane = true, std::optional<std::string> version = "1.4.2") {
    HostAnywhere::Dependencies deps{io_.get_executor(), timers_, stores_, {}, std::move(version),
                                    [this]() -> std::expected<security::LocalIdentity, security::IdentityError> {
                                      return identity_;
                                    },
                                    [this](AnywherePresence::Dependencies, auto onLink, auto onState) {
                                      // Called when the coordinator first needs a presence, not in
                                      // build() itself. That is why tests assert `presence_`
                                      // before they use it and can take `presencesMade_ == 0` as
                                      // proof that nothing came up.
                                      auto presence = std::make_shared<RecordingPresence>();
                                      presence->onLink = onLink;
                                      presence->onState = onState;
                                      presence_ = presence;
                                      ++presencesMade_;
                                      return std::shared_ptr<HostAnywhere::PresenceConnection>(presence);
                                    }};
    std::optional<AnywhereControlPlane> plane;
    if (withControlPlane) plane.emplace("https://backend.test", "publishable", backend_);
    anywhere_ = HostAnywhere::make(std::move(plane),
                                   [this](std::shared_ptr<RelayFrameLink> link) { admitted_.push_back(link); }, deps);
    // Every token request succeeds at once, which leaves the backend's scripted statuses as the
    // way for a check to fail.
    anywhere_->accessToken = []() -> asio::awaitable<std::expected<std::string, std::string>> { co_return "token"; };
    return anywhere_;
  }

  // Writes to the store only and tells the coordinator nothing; it finds the registration when it
  // next reads the store. An ASSERT in a helper such as this one returns from the helper, not from
  // the test, though the test is still marked failed.
  void storeRegistration() { ASSERT_TRUE(registration_.save(stores_)); }
  void storeKey() { ASSERT_TRUE(AnywhereMacRegistration::loadOrCreateSigningKey(stores_.key)); }
  // Runs the work that is ready without sitting through long waits: a 600-s re-check stays pending
  // after it. Passing time takes timers_->advance().
  void settle() { timers_->runUntilIdle(); }
  // A state as the presence reports it: posted to the host thread.
  void report(State state) {
    // A state can only be reported once the coordinator has made a presence, so tests call
    // goOnline() or signIn() with a servable registration first.
    ASSERT_TRUE(presence_);
    presence_->onState(state);
    settle();
  }
  // Makes a link that stays unconnected for the whole test. Its index is its place in `links_`,
  // counted from 0 over the test, and closed() takes that index: the fifth offer is closed(4).
  std::shared_ptr<RelayFrameLink> offer(std::string channel = "control") {
    RelayFrameLink::Options options;
    options.declaredChannel = std::move(channel);
    auto ended = ended_;
    const auto index = links_.size();
    // The callback holds the set itself and not the fixture, so a link that ends late in the
    // teardown still has somewhere to write.
    options.onEnd = [ended, index](const std::string&) { ended->insert(index); };
    // Each link waits for its own end of the test to connect.
    platform::AsyncQueue<int> gate;
    // The stored queue and the one captured below have to share their state: the destructor closes
    // the stored one to wake the connect waiting on the other.
    linkGates_.push_back(gate);
    auto link = RelayFrameLink::create(io_.get_executor(), options,
                                       [gate]() -> asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::string>> {
                                         (void)co_await gate.pop();
                                         co_return std::unexpected(std::string("test over"));
                                       });
    links_.push_back(link);
    return link;
  }
  bool closed(std::size_t index) const { return ended_->contains(index); }
  // Signs in the account `owner` and lets its check come back.
  void signIn(const protocol::Uuid& account) {
    // The coordinator learns only the account's tag, never the id. Its ownership query runs as a
    // coroutine, so without settle() the caller would still see the state from before the answer.
    anywhere_->accountSignedIn(account::accountTag(account));
    settle();
  }
  std::size_t ownershipQueries() const { return backend_->count("/rest/v1/devices"); }
  std::size_t deviceCalls() const { return backend_->count("/functions/v1/anywhere-device"); }

  support::CapturingLogSink log_;
  asio::io_context io_;
  support::VirtualClock clock_;
  // Built from `io_` and `clock_`, so it has to be declared after them: members are initialized in
  // the order of their declaration.
  std::shared_ptr<support::VirtualTimers> timers_ = std::make_shared<support::VirtualTimers>(io_, clock_);
  std::shared_ptr<WriteFailingKeychain> keychain_ = std::make_shared<WriteFailingKeychain>();
  // Both stores sit on the same keychain object, so `failWrites` stops registration, preference
  // and key writes together.
  AnywhereStores stores_{security::KeychainStore(std::string(anywhereStateService), std::nullopt, keychain_),
                         security::KeychainStore(std::string(anywhereKeyService), std::nullopt, keychain_)};
  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  security::LocalIdentity identity_{protocol::Uuid::random(), security::crypto::Ed25519PrivateKey::generate(), "Mac",
                                    "Model"};
  AnywhereMacRegistration registration_{protocol::Uuid::random(), "wss://relay.test/base"};
  const protocol::Uuid owner_ = protocol::Uuid::random();
  const protocol::Uuid other_ = protocol::Uuid::random();
  std::shared_ptr<RecordingPresence> presence_;
  int presencesMade_ = 0;
  std::vector<platform::AsyncQueue<int>> linkGates_;
  std::vector<std::shared_ptr<RelayFrameLink>> links_;
  std::shared_ptr<std::set<std::size_t>> ended_ = std::make_shared<std::set<std::size_t>>();
  std::vector<std::shared_ptr<RelayFrameLink>> admitted_;
  // Declared last and therefore destroyed first, while the executor, timers and stores it was
  // given still exist.
  std::shared_ptr<HostAnywhere> anywhere_;
};

// Registration, key and a matching owner are all in place, so the missing control plane alone is
// what holds every entry point back.
TEST_F(HostAnywhereTest, WithoutAControlPlaneNothingEverComesUp) {
  storeRegistration();
  storeKey();
  build(false);
  EXPECT_EQ(anywhere_->status().value(), Status::unavailable);
  EXPECT_EQ(anywhere_->report(), std::nullopt);
  anywhere_->goOnline(registration_);
  anywhere_->goDormant();
  anywhere_->resume();
  backend_->owner = owner_;
  signIn(owner_);
  anywhere_->turnOn();
  anywhere_->commitLink({registration_.macCloudID, registration_.relayURL});
  anywhere_->unlinkPhone(protocol::Bytes(32, 9));
  settle();
  EXPECT_EQ(presencesMade_, 0);
  EXPECT_EQ(anywhere_->status().value(), Status::unavailable);
  EXPECT_EQ(deviceCalls(), 0u);
}

TEST_F(HostAnywhereTest, PresenceStatesShowAsTheStatus) {
  struct Row {
    const char* name;
    bool registered;
    bool dormant;
    State state;
    Status shown;
  };
  // Any fixed time will do: the online row compares only the status, not the time it carries.
  const auto since = std::chrono::system_clock::time_point(1s);
  const Row rows[] = {
      {"online", true, false, State::online(since), Status::online},
      {"retrying", true, false, State::retrying(4), Status::retrying},
      {"connecting", true, false, State::of(Kind::connecting), Status::connecting},
      {"unlinked", true, false, State::of(Kind::unlinked), Status::unlinked},
      {"off while linked", true, false, State::of(Kind::off), Status::connecting},
      {"off once forgotten", false, false, State::of(Kind::off), Status::off},
      // Nobody signed in: nothing will connect, so it must not say it does.
      {"off while dormant and linked", true, true, State::of(Kind::off), Status::off},
  };
  // Every row starts from the same stored registration and a new coordinator, so no state leaks
  // from the row before.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AnywhereMacRegistration::forget(stores_);
    storeRegistration();
    build();
    anywhere_->goOnline(registration_);
    ASSERT_TRUE(presence_);
    // Forgotten behind the coordinator's back and only after goOnline(), because a presence must
    // exist to report Off. The same Off then shows as off and not connecting, since the stored
    // registration is what makes the difference.
    if (!row.registered) AnywhereMacRegistration::forget(stores_);
    if (row.dormant) anywhere_->goDormant();
    report(row.state);
    EXPECT_EQ(anywhere_->status().value(), row.shown);
  }
}

TEST_F(HostAnywhereTest, ComingOnlineClearsTheErrorAndTheLinkingPhone) {
  storeRegistration();
  storeKey();
  build();
  ASSERT_TRUE(anywhere_->answerLinkRequest({protocol::Bytes(32, 1), owner_, protocol::Bytes(32, 2)},
                                           protocol::Uuid::random(), protocol::Bytes(32, 3), "Ann's phone"));
  // Set after the link answer, so that the error and the linking phone are both present when the
  // presence comes online.
  anywhere_->setLastError(std::string("The Anywhere registration didn't save."));
  ASSERT_TRUE(anywhere_->linking().value());
  EXPECT_EQ(anywhere_->linking().value()->deviceName, "Ann's phone");
  std::vector<Status> seen;
  auto watch = anywhere_->status().subscribe([&](const Status& s) { seen.push_back(s); });
  anywhere_->goOnline(registration_);
  report(State::of(Kind::connecting));
  report(State::online(clock_.wallNow()));
  // The exact list proves two things: subscribing doesn't replay the current value, and goOnline()
  // followed by a connecting report gives one connecting entry, not two.
  EXPECT_EQ(seen, (std::vector{Status::connecting, Status::online}));
  EXPECT_EQ(anywhere_->linking().value(), std::nullopt);
  EXPECT_EQ(anywhere_->lastError().value(), std::nullopt);
  EXPECT_EQ(anywhere_->report(), (MacAnywhereReport{MacAnywhereState::linked, false})) << "unset is not the owner's on";
}

// The limit is on links waiting at the same time, not on links in total. Four offers fill it and
// the fifth is closed; one release takes the count from 4 to 3, so the sixth offer is admitted and
// the total reaches five.
TEST_F(HostAnywhereTest, RelayedLinksWaitingForAuthenticationAreLimitedToFour) {
  storeRegistration();
  build();
  // Only the refused fifth link declares "video", so the admission line with channel=control below
  // must come from one of the first four.
  for (int i = 0; i < 5; ++i) anywhere_->admitRelayLink(offer(i == 4 ? "video" : "control"));
  settle();
  EXPECT_EQ(admitted_.size(), 4u);
  EXPECT_TRUE(closed(4));
  EXPECT_FALSE(closed(0));
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::notice, "relay link refused: pre-auth limit"));
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::notice, "relay_offer_admitted channel=control waited_ms="));

  anywhere_->releasePreAuthSlot();
  anywhere_->admitRelayLink(offer());
  settle();
  EXPECT_EQ(admitted_.size(), 5u);
  EXPECT_FALSE(closed(5));

  // Releases never take the count below zero.
  for (int i = 0; i < 10; ++i) anywhere_->releasePreAuthSlot();
  EXPECT_EQ(anywhere_->preAuth().pending(), 0);
}

TEST_F(HostAnywhereTest, ADormantComputerClosesRelayedLinksWithoutALogLine) {
  storeRegistration();
  build();
  anywhere_->goDormant();
  // goDormant() writes a notice of its own, which has to go before the test can claim that the
  // refusal logged nothing.
  log_.clear();
  anywhere_->admitRelayLink(offer());
  settle();
  EXPECT_TRUE(admitted_.empty());
  EXPECT_TRUE(closed(0));
  EXPECT_TRUE(log_.messages("Anywhere").empty());
  // A link refused for dormancy takes no slot, so it needs no release.
  EXPECT_EQ(anywhere_->preAuth().pending(), 0);
}

TEST_F(HostAnywhereTest, NetworkPathsTellThePresenceOnlyOfRealChanges) {
  storeRegistration();
  build();
  backend_->owner = owner_;
  signIn(owner_);
  ASSERT_TRUE(presence_);
  const NetworkPath wifi{true, {"wlan0"}};
  const NetworkPath both{true, {"eth0", "wlan0"}};
  const NetworkPath down{false, {"eth0"}};
  EXPECT_EQ(HostAnywhere::pathSignature(both), "true|eth0,wlan0");
  EXPECT_EQ(HostAnywhere::pathSignature(down), "false|eth0");
  // The separator stays even with no interfaces, so an empty unsatisfied path still has a
  // signature of its own.
  EXPECT_EQ(HostAnywhere::pathSignature({false, {}}), "false|");

  struct Step {
    const char* name;
    std::optional<NetworkPath> path;
    bool force;
    // The number is a running total on one presence, and each step is judged against the path the
    // earlier ones left behind, so the rows can't be reordered.
    int told;  // networkBack calls so far
  };
  const Step steps[] = {
      {"a wake before any path", std::nullopt, true, 1},
      {"the first satisfied path only records", wifi, false, 1},
      {"the same path again", wifi, false, 1},
      {"other interfaces", both, false, 2},
      {"no path, not forced", std::nullopt, false, 2},
      {"unsatisfied", down, false, 2},
      {"satisfied again after the unsatisfied one", both, false, 3},
  };
  // The last step shows that unsatisfied paths are remembered too. Its interfaces equal those of
  // the last satisfied path, yet it counts as a change from "false|eth0" to "true|eth0,wlan0", and
  // the total goes from 2 to 3.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    anywhere_->networkChanged(step.path, step.force);
    settle();
    EXPECT_EQ(presence_->networkBacks, step.told);
  }
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::info, "network changed; checking presence"));
}

TEST_F(HostAnywhereTest, ASatisfiedChangedPathRetriesTheUnreadCheckOnlyWhileSignedIn) {
  storeRegistration();
  build();
  backend_->ownershipStatus = 500;
  signIn(owner_);
  // The 500 leaves the ownership unknown, which is what makes a network change worth a new query.
  // No virtual time passes in this test, so the 600-s loop can't add queries of its own.
  ASSERT_TRUE(anywhere_->lifecycle().needsCheck());
  const auto before = ownershipQueries();
  // This is the first path the coordinator hears of. It would not yet tell the presence that the
  // network is back, but it does count as changed for the check.
  anywhere_->networkChanged(NetworkPath{true, {"eth0"}}, false);
  settle();
  EXPECT_EQ(ownershipQueries(), before + 1) << "signed in: the check is repeated";
  anywhere_->networkChanged(NetworkPath{true, {"eth0"}}, false);
  anywhere_->networkChanged(NetworkPath{false, {"eth1"}}, false);
  settle();
  EXPECT_EQ(ownershipQueries(), before + 1) << "same path, then an unsatisfied one";
  anywhere_->goDormant();
  // The path is satisfied and new, so being dormant is the only reason left for not asking the
  // backend.
  anywhere_->networkChanged(NetworkPath{true, {"eth1"}}, false);
  settle();
  EXPECT_EQ(ownershipQueries(), before + 1) << "dormant: retried without the check";
}

TEST_F(HostAnywhereTest, AccountChangesFollowTheTagRules) {
  storeRegistration();
  build();
  backend_->owner = owner_;
  signIn(owner_);
  ASSERT_TRUE(presence_);
  EXPECT_EQ(presence_->starts.size(), 1u) << "owned: online";
  EXPECT_EQ(ownershipQueries(), 1u);

  signIn(owner_);
  EXPECT_EQ(ownershipQueries(), 1u) << "the same tag while awake does nothing";

  // The presence was started but never reported online, so the answer still records a linking
  // phone. The change of account then has to clear it.
  ASSERT_TRUE(anywhere_->answerLinkRequest({protocol::Bytes(32, 1), owner_, protocol::Bytes(32, 2)},
                                           protocol::Uuid::random(), protocol::Bytes(32, 3), "Phone"));
  ASSERT_TRUE(anywhere_->linking().value());
  signIn(other_);
  EXPECT_EQ(anywhere_->linking().value(), std::nullopt);
  EXPECT_EQ(ownershipQueries(), 2u) << "another tag checks again";
  EXPECT_FALSE(anywhere_->isLinked()) << "held for the other account";

  anywhere_->goDormant();
  EXPECT_TRUE(anywhere_->dormant());
  // An empty tag stands for nobody signed in, so the next sign-in, even of the same account, is no
  // longer "the same tag" and is checked again.
  EXPECT_EQ(anywhere_->accountTag(), protocol::Bytes{});
  EXPECT_EQ(presence_->stops, 2) << "held: ended; dormant: stopped";
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::notice, "anywhere dormant: no one is signed in on this Mac"));
  log_.clear();
  anywhere_->goDormant();
  EXPECT_TRUE(log_.messages("Anywhere").empty()) << "the second goDormant logs nothing";
  EXPECT_EQ(presence_->stops, 2);

  // Signed in without a known tag: served as before.
  anywhere_->resume();
  EXPECT_FALSE(anywhere_->dormant());
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::notice, "anywhere resumed: an account is signed in on this Mac"));
  EXPECT_EQ(presence_->starts.size(), 2u) << "goDormant cleared the held registration";
}

// What is read about this computer while its registration is checked (the
// review window's status) finds it not servable, and must be read again
// once a check lets it be served; a check that withholds it says nothing.
TEST_F(HostAnywhereTest, EachCheckThatLetsTheRegistrationBeServedIsAnnouncedWhileServable) {
  storeRegistration();
  build();
  std::vector<bool> servable;
  // mayServe() is read inside the callback, so a recorded true proves that the coordinator had
  // already switched to serving when it made the announcement. A reader that asks again at that
  // moment gets the new answer.
  anywhere_->onServable = [this, &servable] { servable.push_back(anywhere_->mayServe()); };
  backend_->owner = owner_;
  signIn(owner_);
  EXPECT_EQ(servable, std::vector<bool>{true}) << "owned";

  // Each further case goes dormant first, because signing in with the tag already in use while
  // awake would run no check.
  anywhere_->goDormant();
  backend_->ownershipStatus = 500;
  signIn(owner_);
  EXPECT_EQ(servable, (std::vector<bool>{true, true})) << "unread, for the account it was served for";

  // `other_` differs from the account last served. A failed read must not count as permission
  // then, unlike in the case just before, where the account was the same.
  anywhere_->goDormant();
  signIn(other_);
  EXPECT_EQ(servable.size(), 2u) << "unread after an account change: withheld";

  anywhere_->goDormant();
  backend_->ownershipStatus = 200;
  signIn(other_);
  EXPECT_EQ(servable.size(), 2u) << "another account's registration: held";
}

TEST_F(HostAnywhereTest, AnUnreadCheckIsRepeatedEvery600SecondsUntilItReads) {
  storeRegistration();
  build();
  backend_->ownershipStatus = 503;
  signIn(owner_);
  EXPECT_EQ(ownershipQueries(), 1u);
  ASSERT_TRUE(presence_) << "an unreadable first check serves as before";
  EXPECT_TRUE(anywhere_->rechecking());
  // Checks both sides of the limit: nothing at 599 s, the second query at 600 s. The second one
  // also fails, so the loop waits another full 600 s before the third.
  timers_->advance(599s);
  EXPECT_EQ(ownershipQueries(), 1u);
  timers_->advance(1s);
  EXPECT_EQ(ownershipQueries(), 2u);
  backend_->ownershipStatus = 200;
  backend_->owner = owner_;
  timers_->advance(600s);
  EXPECT_EQ(ownershipQueries(), 3u);
  EXPECT_FALSE(anywhere_->rechecking()) << "owned: the loop ends";
  timers_->advance(3600s);
  EXPECT_EQ(ownershipQueries(), 3u);

  // Going dormant ends a loop that waits.
  backend_->ownershipStatus = 500;
  // The new tag brings the fourth query at once, and its 500 starts the loop again.
  signIn(other_);
  EXPECT_TRUE(anywhere_->rechecking());
  anywhere_->goDormant();
  settle();
  EXPECT_FALSE(anywhere_->rechecking());
  // Two whole intervals pass, so a loop that had survived would have raised the count to 6.
  timers_->advance(1200s);
  EXPECT_EQ(ownershipQueries(), 4u);
}

TEST_F(HostAnywhereTest, AnUnreadCheckAfterAnAccountChangeDoesNotServeTheEarlierAccountsRegistration) {
  storeRegistration();
  build();
  backend_->owner = owner_;
  signIn(owner_);
  ASSERT_TRUE(presence_);
  report(State::online(clock_.wallNow()));
  anywhere_->goDormant();
  // The registration is still stored, so without the dormant state this Off would show as
  // connecting.
  report(State::of(Kind::off));
  EXPECT_EQ(anywhere_->status().value(), Status::off);

  // The registration was last served for `owner_`. With the read failing, the coordinator can't
  // tell whose it is now, so it stays stored but is withheld: not linked, no relayed links
  // admitted, no new start.
  backend_->ownershipStatus = 500;
  signIn(other_);
  EXPECT_EQ(presence_->starts.size(), 1u) << "not served for the other account";
  EXPECT_FALSE(anywhere_->isLinked());
  EXPECT_EQ(anywhere_->report(), (MacAnywhereReport{MacAnywhereState::notLinked, false}));
  anywhere_->admitRelayLink(offer());
  settle();
  EXPECT_TRUE(admitted_.empty());
  // Awake this time, with a registration in the store, yet shown as off: a withheld registration
  // will not connect.
  report(State::of(Kind::off));
  EXPECT_EQ(anywhere_->status().value(), Status::off);

  // The signed-in account's own phone may still link this computer anew.
  const AnywhereMacRegistration ours{protocol::Uuid::random(), "wss://relay.test/other"};
  anywhere_->commitLink({ours.macCloudID, ours.relayURL});
  ASSERT_EQ(presence_->starts.size(), 2u);
  EXPECT_EQ(presence_->starts.back(), ours);
  EXPECT_TRUE(anywhere_->isLinked());

  // The account it was last served for: an unread check serves as before.
  anywhere_->goDormant();
  signIn(other_);
  EXPECT_EQ(presence_->starts.size(), 3u);
  EXPECT_TRUE(anywhere_->isLinked());
  // The first account again, unread: withheld.
  anywhere_->goDormant();
  signIn(owner_);
  EXPECT_EQ(presence_->starts.size(), 3u);
  EXPECT_FALSE(anywhere_->isLinked());

  // A check that reads as the signed-in account's serves it.
  anywhere_->goDormant();
  backend_->ownershipStatus = 200;
  // The scripted backend names this owner whatever device is asked about, so the registration
  // committed under `other_` now reads as belonging to `owner_`. A successful read outweighs the
  // account last served.
  backend_->owner = owner_;
  signIn(owner_);
  EXPECT_EQ(presence_->starts.size(), 4u);
  EXPECT_TRUE(anywhere_->isLinked());
}

TEST_F(HostAnywhereTest, ForgettingTheRegistrationDropsThePresence) {
  storeRegistration();
  storeKey();
  build();
  anywhere_->goOnline(registration_);
  ASSERT_EQ(presencesMade_, 1);
  anywhere_->forgetRegistration(protocol::Uuid::random());
  EXPECT_TRUE(anywhere_->storedRegistration()) << "another id is not forgotten";
  anywhere_->forgetRegistration(registration_.macCloudID);
  EXPECT_FALSE(anywhere_->storedRegistration());
  // The outer value says the key store could be read, the inner one that it holds no key. value()
  // would throw on a read error, so an error can't pass for a missing key.
  EXPECT_FALSE(AnywhereMacRegistration::signingKey(stores_.key).value());
  EXPECT_EQ(anywhere_->presence(), nullptr);
  EXPECT_EQ(anywhere_->status().value(), Status::off);
  EXPECT_EQ(anywhere_->readStateJSON("mac-registration"), std::nullopt);
}

// --- Linking flows -----------------------------------------------------------

TEST_F(HostAnywhereTest, TheLinkAnswerIsSignedWithBothKeysAndNamesTheVersion) {
  // Covers a version that fits, a missing one, which is sent as an empty string, and one of 40
  // characters, which is cut to 32.
  struct Row {
    std::optional<std::string> version;
    std::string expected;
  };
  for (const auto& row : {Row{"1.4.2", "1.4.2"}, Row{std::nullopt, ""},
                          Row{std::string(40, 'v'), std::string(32, 'v')}}) {
    // The stores outlive each build, so the first row creates the key and the later rows must
    // answer with that same key.
    build(true, row.version);
    const protocol::AnywhereLinkRequestPayload request{protocol::Bytes(32, 1), owner_, protocol::Bytes(32, 2)};
    const auto phone = protocol::Uuid::random();
    auto answer = anywhere_->answerLinkRequest(request, phone, protocol::Bytes(32, 3), "Phone");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->appVersion, row.expected);
    auto key = AnywhereMacRegistration::signingKey(stores_.key);
    ASSERT_TRUE(key && *key) << "the first answer makes the Anywhere key";
    EXPECT_EQ(answer->macAnywhereKey, (*key)->publicKeyRaw());
  }
  EXPECT_FALSE(anywhere_->storedRegistration()) << "answering stores nothing";
}

TEST_F(HostAnywhereTest, AnsweringWhileOnlineLeavesLinkingAlone) {
  storeRegistration();
  build();
  anywhere_->goOnline(registration_);
  report(State::online(clock_.wallNow()));
  // The answer itself is still given while online; only the record of a linking phone is left out.
  ASSERT_TRUE(anywhere_->answerLinkRequest({protocol::Bytes(32, 1), owner_, protocol::Bytes(32, 2)},
                                           protocol::Uuid::random(), protocol::Bytes(32, 3), "Phone"));
  EXPECT_EQ(anywhere_->linking().value(), std::nullopt);
}

TEST_F(HostAnywhereTest, ACommitStoresTheRegistrationAndGoesOnline) {
  build();
  const protocol::AnywhereLinkCommittedPayload commit{registration_.macCloudID, registration_.relayURL};

  // Sent first, while nothing is stored, so that any registration or presence found afterwards
  // could only come from this commit.
  anywhere_->commitLink({registration_.macCloudID, "not a url"});
  EXPECT_FALSE(anywhere_->storedRegistration()) << "an invalid address changes nothing";
  EXPECT_EQ(presencesMade_, 0);

  anywhere_->commitLink(commit);
  EXPECT_EQ(anywhere_->storedRegistration(), registration_);
  ASSERT_TRUE(presence_);
  EXPECT_EQ(presence_->starts.size(), 1u);
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::info, "linked; going online"));

  // The same commit while not online saves again and restarts.
  anywhere_->commitLink(commit);
  EXPECT_EQ(presence_->starts.size(), 2u);
  // While online it only clears the linking phone.
  report(State::online(clock_.wallNow()));
  // Set by hand, because answering a link request while online would not record a phone.
  anywhere_->setLinking(HostAnywhere::Linking{"Phone", clock_.wallNow()});
  anywhere_->commitLink(commit);
  EXPECT_EQ(presence_->starts.size(), 2u);
  EXPECT_EQ(anywhere_->linking().value(), std::nullopt);
}

TEST_F(HostAnywhereTest, ACommitWhileOffOrNotServableIsIgnored) {
  build();
  const protocol::AnywhereLinkCommittedPayload commit{registration_.macCloudID, registration_.relayURL};
  anywhere_->setPreference(Pref::off);
  anywhere_->commitLink(commit);
  EXPECT_FALSE(anywhere_->storedRegistration());

  // Turning the preference back on removes the first obstacle, so the pending release alone has to
  // stop the second commit. That release is for another random id than the commit's, and it blocks
  // all the same.
  anywhere_->setPreference(Pref::on);
  ASSERT_TRUE(AnywhereMacRegistration::setPendingRelease(stores_, protocol::Uuid::random()));
  anywhere_->commitLink(commit);
  EXPECT_FALSE(anywhere_->storedRegistration()) << "a release is owed";
  EXPECT_EQ(presencesMade_, 0);
}

TEST_F(HostAnywhereTest, SavesThatFailAreShownAndChangeNothingElse) {
  storeKey();
  build();
  anywhere_->setPreference(Pref::unset);
  anywhere_->setLinking(HostAnywhere::Linking{"Phone", clock_.wallNow()});
  // Switched on only after the key is stored and the coordinator set up, so the commit is the
  // first save to fail.
  keychain_->failWrites = true;
  anywhere_->commitLink({registration_.macCloudID, registration_.relayURL});
  EXPECT_EQ(anywhere_->lastError().value(), "The Anywhere registration didn't save.");
  // The linking phone is cleared even though the commit failed: the attempt is over, and the error
  // is what remains to be shown.
  EXPECT_EQ(anywhere_->linking().value(), std::nullopt);
  EXPECT_FALSE(anywhere_->storedRegistration());
  EXPECT_EQ(presencesMade_, 0);

  anywhere_->turnOn();
  EXPECT_EQ(anywhere_->lastError().value(), "Turning on Anywhere Access didn't save.");
  EXPECT_EQ(anywhere_->preference().value(), Pref::unset) << "left as it was";

  keychain_->failWrites = false;
  anywhere_->turnOn();
  EXPECT_EQ(anywhere_->lastError().value(), std::nullopt) << "a turn-on that saved clears it";
  EXPECT_EQ(anywhere_->preference().value(), Pref::on);
}

TEST_F(HostAnywhereTest, TurningOnSavesAndRestartsAPresenceThatIsNotOnline) {
  build();
  anywhere_->turnOn();
  EXPECT_EQ(anywhere_->preference().value(), Pref::on);
  // Read from the store as well as from the coordinator, since the choice has to be saved and not
  // just held in memory.
  EXPECT_EQ(storedPreference(stores_.state), Pref::on);
  EXPECT_EQ(presencesMade_, 0) << "no registration: only the choice";

  // Put in the store without telling the coordinator, so the next turnOn() must look there again
  // and not rely on having found nothing before.
  storeRegistration();
  anywhere_->turnOn();
  ASSERT_TRUE(presence_);
  EXPECT_EQ(presence_->starts.size(), 1u);
  report(State::retrying(8));
  anywhere_->turnOn();
  EXPECT_EQ(presence_->starts.size(), 2u) << "retrying: restarted";
  report(State::online(clock_.wallNow()));
  anywhere_->turnOn();
  EXPECT_EQ(presence_->starts.size(), 2u) << "online: left alone";
  EXPECT_EQ(anywhere_->report(), (MacAnywhereReport{MacAnywhereState::linked, true}));
  // The presence last reported online and the registration is stored, yet the report says
  // turnedOff: the owner's choice comes before both.
  anywhere_->setPreference(Pref::off);
  EXPECT_EQ(anywhere_->report(), (MacAnywhereReport{MacAnywhereState::turnedOff, false}));
}

TEST_F(HostAnywhereTest, AwaitReadyAnswersAtOnceAtTheTurnOnOrAtTheTimeout) {
  build();
  // The outer pointer is shared with the coroutine. An empty optional means awaitReady() has not
  // answered yet, and a value is its answer, so "still waiting" and "false" can be told apart.
  auto wait = [&]() {
    auto result = std::make_shared<std::optional<bool>>();
    // The lambda takes its data as parameters, not captures. Parameters are kept in the coroutine
    // frame, while captures would be destroyed with the temporary lambda as soon as this statement
    // ends, long before the wait does.
    asio::co_spawn(
        io_,
        [](std::shared_ptr<HostAnywhere> anywhere, std::shared_ptr<std::optional<bool>> result) -> asio::awaitable<void> {
          auto ready = anywhere->awaitReady(15s);
          result->emplace(co_await std::move(ready));
        }(anywhere_, result),
        asio::detached);
    settle();
    return result;
  };
  EXPECT_EQ(*wait(), true) << "unset is not off";

  anywhere_->setPreference(Pref::off);
  auto turnedOn = wait();
  EXPECT_EQ(*turnedOn, std::nullopt);
  // Turned on 5 s into the 15-s wait, so true can only come from turnOn() and not from the
  // timeout.
  timers_->advance(5s);
  anywhere_->turnOn();
  settle();
  EXPECT_EQ(*turnedOn, true);

  anywhere_->setPreference(Pref::off);
  auto timedOut = wait();
  // 14 s is still inside the limit and gives no answer; the next second reaches 15 s and answers
  // false.
  timers_->advance(14s);
  EXPECT_EQ(*timedOut, std::nullopt);
  timers_->advance(1s);
  EXPECT_EQ(*timedOut, false);
}

// An unlink is signed with the key the registration was linked with; a Mac
// that lost that key has nothing the backend would accept, and minting one
// would leave the presence signing with a key the backend never saw.
TEST_F(HostAnywhereTest, UnlinkingAForgottenPhoneSignsWithTheRegisteredKeyAndNeverMintsOne) {
  struct Row {
    const char* name;
    bool registered;
    bool keyStored;
    bool asksBackend;
  };
  const Row rows[] = {
      {"no registration, no key", false, false, false},
      {"no registration, a key", false, true, false},
      {"registered without its key", true, false, false},
      {"registered with its key", true, true, true},
  };
  const protocol::Bytes phoneKey(32, 0x5A);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Has to drop the key as well as the registration: the third row needs a store without a key,
    // and the row before it stored one.
    AnywhereMacRegistration::forget(stores_);
    // Cleared for each row, so the expected count of 0 or 1 is that row's own and back() can't
    // return an earlier request.
    backend_->requests.clear();
    build();
    if (row.registered) storeRegistration();
    if (row.keyStored) storeKey();
    // Taken just before the unlink and compared just after. Where no key was stored, both reads
    // must be empty, which is how a newly minted key would show up.
    const auto keyBefore = stores_.key.read(anywhereSigningKeyAccount);
    ASSERT_TRUE(keyBefore);
    anywhere_->unlinkPhone(phoneKey);
    settle();
    const auto keyAfter = stores_.key.read(anywhereSigningKeyAccount);
    ASSERT_TRUE(keyAfter);
    EXPECT_EQ(*keyAfter, *keyBefore) << "the stored key is never created or replaced";
    // An ASSERT, because calling back() below on an empty list would be undefined.
    ASSERT_EQ(deviceCalls(), row.asksBackend ? 1u : 0u);
    if (!row.asksBackend) continue;
    const auto& body = backend_->requests.back().body;
    EXPECT_EQ(body["action"], "unlink");
    EXPECT_EQ(body["device_id"], lower(registration_.macCloudID));
    EXPECT_EQ(body["target_identity_public_key"], protocol::base64URLEncode(phoneKey));
    auto stored = AnywhereMacRegistration::signingKey(stores_.key);
    ASSERT_TRUE(stored && *stored);
    auto publicKey = security::crypto::Ed25519PublicKey::fromRaw((*stored)->publicKeyRaw());
    auto requestID = protocol::base64URLDecode(body["request_id"].get<std::string>());
    auto signature = protocol::base64URLDecode(body["sig"].get<std::string>());
    ASSERT_TRUE(publicKey && requestID && signature);
    // The signed message is rebuilt from the request id and time in the body, which the test can't
    // predict, plus the registration's id, the action and the phone's key. If any of these
    // differed from what was signed, verification would fail.
    EXPECT_TRUE(publicKey->verify(
        *signature, AnywhereCanonical::deviceRequestMessage(registration_.macCloudID, AnywhereCanonical::DeviceAction::unlink,
                                                            *requestID, body["iat"].get<std::uint64_t>(), phoneKey)))
        << "signed with the registration's own key";
    EXPECT_FALSE(log_.contains("Anywhere", LogLevel::notice, "unlink: "));
  }

  // The last row left a registration with its key in the stores, so this unlink does reach the
  // backend and fails there. No "unlink: " line had been logged until now.
  backend_->functionStatus = 500;
  anywhere_->unlinkPhone(phoneKey);
  settle();
  EXPECT_TRUE(log_.contains("Anywhere", LogLevel::notice, "unlink: "));
  EXPECT_TRUE(anywhere_->storedRegistration()) << "nothing local changes";

  // The backend's own text reaches the line clipped to 200 bytes, its control
  // characters escaped once: it cannot forge a line of its own.
  backend_->functionStatus = 400;
  // Holds a newline and an escape character near the start, so both survive the clipping and their
  // escaped form can be checked; the 1000 trailing characters push the text far past the limit.
  backend_->functionError = "bad\n2026-01-01 forged line\x1b[31m" + std::string(1000, 'x');
  anywhere_->unlinkPhone(phoneKey);
  settle();
  std::optional<std::string> line;
  for (const auto& record : log_.records())
    if (record.message.starts_with("unlink: invalidRequest(")) line = record.message;
  ASSERT_TRUE(line);
  // The newline has become the four characters \x0a. Its backslash appears once: escaping the text
  // a second time would have doubled it.
  EXPECT_TRUE(line->starts_with("unlink: invalidRequest(bad\\x0a2026-01-01 forged line\\x1b[31mxxx")) << *line;
  // The limit covers everything after the prefix, including "invalidRequest(". With the 8 bytes of
  // "unlink: ", the line may be 208 bytes at most.
  EXPECT_LE(line->size(), std::string("unlink: ").size() + 200);
  // The cast keeps bytes from 0x80 up from comparing as negative numbers and being counted as
  // control characters.
  EXPECT_EQ(std::count_if(line->begin(), line->end(), [](char c) { return (unsigned char)c < 0x20; }), 0);
}

}  // namespace
