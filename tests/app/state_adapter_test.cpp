// The window's snapshot and the phones' status, rebuilt from doubles of the
// session and real permission, login and system-state models on virtual time.
#include "app/state_adapter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <set>
#include <thread>

#include "app/mac_status_report.hpp"
#include "app_doubles.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/user_defaults.hpp"
#include "support/private_bus.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::MacSnapshot;
using app::SystemNotification;
using protocol::Uuid;

const Uuid phoneA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid phoneB = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// A pairing state with the fields the case needs; the rest absent.
app::StateSources::Pairing pairingOf(std::optional<std::string> asking, bool showing = false,
                                     std::optional<std::string> code = std::nullopt,
                                     std::optional<platform::ContinuousClock::time_point> expiry = std::nullopt,
                                     std::optional<app::MacOverlay::Outcome> outcome = std::nullopt) {
  app::StateSources::Pairing pairing;
  pairing.askingDevice = std::move(asking);
  pairing.showingCode = showing;
  pairing.code = std::move(code);
  pairing.expiresAt = expiry;
  pairing.outcome = outcome;
  return pairing;
}

// The session as the adapter sees it, held in plain fields. Setting a field does not touch the
// snapshot by itself; a test then calls changed() or lets a timer bring the rebuild that reads it.
// The counters are mutable because the readers that raise them are const.
struct FakeSources final : app::StateSources {
  std::string name = "Desk";
  bool advertising = true;
  std::vector<ConnectedPhone> phones;
  std::map<Uuid, platform::WallClock::time_point> reconnecting;
  std::optional<Uuid> connecting;
  std::vector<PairedPhone> records;
  Pairing pairingState;
  std::vector<ConnectedPhoneTime> times;
  bool displays = false;
  // What a phone would get: the session sends a payload only when it changed.
  std::vector<protocol::MacStatusPayload> sent;
  // Empty until forgetPhone runs, so a test can tell that a queued forget is still waiting as well
  // as which thread carried it out.
  std::optional<std::thread::id> forgottenOn;

  std::string macName() const override {
    ++nameReads;
    return name;
  }
  mutable int nameReads = 0;
  bool isAdvertising() const override { return advertising; }
  std::vector<ConnectedPhone> connectedPhones() const override { return phones; }
  std::map<Uuid, platform::WallClock::time_point> reconnectingSince() const override {
    ++rebuilds;
    return reconnecting;
  }
  mutable int rebuilds = 0;  // each rebuild asks once
  std::optional<Uuid> connectingPhone() const override { return connecting; }
  std::vector<PairedPhone> pairedPhones() const override {
    ++pairedReads;
    return records;
  }
  mutable int pairedReads = 0;
  Pairing pairing() const override { return pairingState; }
  std::vector<ConnectedPhoneTime> connectedTimes() const override { return times; }
  bool displaysAsleep() const override { return displays; }
  void publishStatus(const protocol::MacStatusPayload& payload) override {
    // An equal payload adds no entry, so the length of the list counts changes of status, not
    // rebuilds, and its last entry is what a phone would hold now.
    if (sent.empty() || sent.back() != payload) sent.push_back(payload);
  }
  // The pairing answers, each with the thread it ran on.
  bool session = true;
  std::vector<std::string> calls;
  std::optional<std::string> forgetError;
  // Equal ids collapse in the set, so a single entry with the host's id proves that all calls
  // since the last clear ran there.
  std::set<std::thread::id> callThreads;
  bool hasSession() const override { return session; }
  void record(std::string call) {
    calls.push_back(std::move(call));
    callThreads.insert(std::this_thread::get_id());
  }
  void acceptPairingRequest() override { record("accept"); }
  void declinePairingRequest() override { record("decline"); }
  void dismissPairingRequest() override { record("dismiss"); }
  void ensurePairingCode() override { record("ensureCode"); }
  void clearPairingCode() override { record("clearCode"); }
  void clearPairingOutcome() override { record("clearOutcome"); }
  std::optional<std::string> forgetPhoneAndNotify(const Uuid& id) override {
    record("forget");
    // A set error returns before anything is removed, so the record survives a failed forget and a
    // later attempt can still succeed.
    if (forgetError) return forgetError;
    forgetPhone(id);
    return std::nullopt;
  }
  std::optional<app::AnywhereFacts> anywhereFacts;
  // The stored profiles by phone, and the phones the adapter last asked about.
  std::map<Uuid, MacSnapshot::Account> profiles;
  mutable std::set<Uuid> profileAsked;
  std::optional<MacSnapshot::Account> ownerProfile(const std::set<Uuid>& ids) const override {
    // Noted before the search, so a test can check which phones were asked about even when none of
    // them has a profile.
    profileAsked = ids;
    for (const auto& id : ids)
      if (auto found = profiles.find(id); found != profiles.end()) return found->second;
    return std::nullopt;
  }
  std::function<void()> turnOffDone;  // the turn-off still running
  app::MacTaskReadiness readinessState = app::MacTaskReadiness::ready;
  std::optional<app::AnywhereFacts> anywhere() const override { return anywhereFacts; }
  void turnOnAnywhere() override { record("turnOnAnywhere"); }
  void turnOffAnywhere(std::function<void()> done) override {
    record("turnOffAnywhere");
    // Kept instead of run, so the turn-off stays in progress until the test calls turnOffDone;
    // without that the busy state of the switch would be over before it could be seen.
    turnOffDone = std::move(done);
  }
  app::MacTaskReadiness readiness() const override { return readinessState; }
  std::optional<app::MacTaskReadinessInputs> agentFacts;
  std::optional<app::MacTaskReadinessInputs> readinessInputs() const override { return agentFacts; }
  void forgetPhone(const Uuid& id) override {
    forgottenOn = std::this_thread::get_id();
    // Both lists lose the phone, so the next rebuild shows it neither as paired nor as connected.
    std::erase_if(records, [&](const PairedPhone& r) { return r.id == id; });
    std::erase_if(phones, [&](const ConnectedPhone& p) { return p.id == id; });
  }
};

struct FakeLoginItem final : app::LoginItemService {
  app::LoginItemStatus current = app::LoginItemStatus::enabled;
  app::LoginItemStatus status() override { return current; }
  int registrations = 0;
  std::expected<void, std::string> registerItem() override {
    // Counts the call but leaves current as it was. An item that read notRegistered still does
    // afterwards, so a test that expects no second registration cannot pass merely because the
    // status changed.
    ++registrations;
    return {};
  }
  std::expected<void, std::string> unregisterItem() override { return {}; }
};

// The wake probe as the adapter sees it: what it found last, and how often it
// was asked to look again.
struct FakeWakeProbe final : app::WakeCapabilitySource {
  // Shared between the fixture and the probe, because the adapter owns the probe. Through its own
  // handle the test changes the finding, counts the probes and fires the callback.
  struct State {
    protocol::MacStatusPayload::Wake wake = protocol::MacStatusPayload::Wake::unknown;
    int probes = 0;
    std::function<void()> changed;
  };
  explicit FakeWakeProbe(std::shared_ptr<State> state) : state(std::move(state)) {}
  protocol::MacStatusPayload::Wake wake() const override { return state->wake; }
  void probe() override { ++state->probes; }
  std::shared_ptr<State> state;
};

// The agent running and answering, its account signed in: what the
// readiness needs of the machine besides permissions and phones.
app::MacTaskReadinessInputs agentReadyFacts() {
  app::MacTaskReadinessInputs facts;
  facts.agent = app::AgentSupervisorState::of(app::AgentSupervisorState::Kind::running);
  facts.agentAnswer = app::AgentAnswerStatus::answering;
  facts.account = app::MacTaskAccount::signedIn;
  return facts;
}

// Puts a StateAdapter over fakes and real models that share one io_context and one virtual clock.
// SetUp makes the models and start() makes the adapter, so a test can shape the sources before the
// first rebuild. The test's thread plays the host: queued work waits until that thread runs the
// timers.
struct AdapterFixture : ::testing::Test {
  // The process id and the test's name keep each defaults file apart, so a stored launch-at-login
  // choice cannot reach another test, even one running at the same time.
  std::filesystem::path home = std::filesystem::temp_directory_path() /
                               ("state-adapter-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  app_test::FakeProbes probes;
  app_test::FakeNotifications notifications;
  app_test::FakeChecks checks;
  FakeLoginItem loginItem;
  std::optional<platform::UserDefaults> defaults;
  FakeSources sources;
  std::unique_ptr<app::PermissionsViewModel> permissions;
  std::unique_ptr<app::LaunchAtLoginModel> login;
  std::unique_ptr<app::SystemStateWatch> system;
  std::unique_ptr<app::StateAdapter> adapter;
  std::vector<std::shared_ptr<const MacSnapshot>> published;
  bool mainAsleep = false;
  bool signInEnabled = true;
  std::optional<std::string> phoneAppURL;
  std::shared_ptr<FakeWakeProbe::State> wake = std::make_shared<FakeWakeProbe::State>();

  void SetUp() override {
    std::filesystem::create_directories(home);
    defaults.emplace(home / "defaults.json");
    permissions = std::make_unique<app::PermissionsViewModel>(
        io.get_executor(), checks, []() -> boost::asio::awaitable<std::optional<bool>> { co_return std::nullopt; });
    login = std::make_unique<app::LaunchAtLoginModel>(loginItem, *defaults, io.get_executor());
    system = std::make_unique<app::SystemStateWatch>(io.get_executor(), timers, systemProbes(), systemNotifications());
  }
  // Virtual so that a derived fixture can put in other readers. SetUp calls both of these while it
  // builds the system watch, so an override's readers must exist by then.
  virtual app::SystemProbes& systemProbes() { return probes; }
  virtual app::SystemNotifications& systemNotifications() { return notifications; }
  void TearDown() override {
    // Goes first, while the models, sources and timers it was given still exist.
    adapter.reset();
    std::filesystem::remove_all(home);
  }
  void start() {
    // Sleep and the sign-in setting go in as callbacks, so a test can flip mainAsleep or
    // signInEnabled after the adapter is made and have the next rebuild see it.
    adapter = std::make_unique<app::StateAdapter>(
        app::StateAdapter::Dependencies{io.get_executor(), timers, sources, *permissions, *login, *system,
                                        [this] { return mainAsleep; }, [this] { return signInEnabled; }, &*defaults, phoneAppURL,
                                        [this](std::function<void()> changed) {
                                          // The adapter hands its change callback to this factory
                                          // and owns the probe it gets back. Storing the callback
                                          // in the shared state is what lets a test announce a
                                          // finding later.
                                          wake->changed = std::move(changed);
                                          return std::make_unique<FakeWakeProbe>(wake);
                                        }});
    // Both handlers are set before the system watch starts, so nothing that its first update
    // brings is missed.
    adapter->onSnapshot = [this](std::shared_ptr<const MacSnapshot> s) { published.push_back(std::move(s)); };
    // This is the only link from the system watch to the adapter in the fixture. Without it a
    // lock, sleep or battery change would show only when something else caused a rebuild.
    system->onUpdate = [this] { adapter->rebuild(); };
    system->start();
    timers.runUntilIdle();
  }
  // What the session's observers do on a change.
  void changed() {
    // Scheduling only queues the rebuild; running the timers carries it out. A test that needs to
    // look between the two calls scheduleRebuild itself.
    adapter->scheduleRebuild();
    timers.runUntilIdle();
  }
  // Needs start() to have run. The reference belongs to the snapshot current at the call, so the
  // tests ask again after each change instead of holding on to it.
  const MacSnapshot& now() const { return *adapter->snapshot(); }
  platform::WallClock::time_point pairedAgo(std::chrono::seconds ago) const { return clock.wallNow() - ago; }
};

TEST_F(AdapterFixture, TheStatusOffersSignInOnlyOnTheConsoleWithInputAndTheLidOpen) {
  struct Case {
    bool enabled, console, trusted, lid, mainAsleep;
    bool signIn, lidClosed, displayAsleep;
  };
  // The first row is the state in which sign-in is offered. Rows two to five each change one input
  // and lose the offer, while the last shows that a sleeping display is reported but does not take
  // the offer away.
  const Case cases[] = {
      {true, true, true, false, false, true, false, false},
      {false, true, true, false, false, false, false, false},
      {true, false, true, false, false, false, false, false},
      {true, true, false, false, false, false, false, false},
      {true, true, true, true, false, false, true, false},
      {true, true, true, false, true, true, false, true},
  };
  start();
  for (const auto& c : cases) {
    signInEnabled = c.enabled;
    probes.console = c.console;
    checks.trusted = c.trusted;
    probes.lid = c.lid;
    mainAsleep = c.mainAsleep;
    // A changed check reaches the adapter through the permission model, so it is refreshed at once
    // here rather than at the adapter's next five-second round.
    permissions->refresh(false);
    // The session facts are read with the lock poll.
    timers.advance(app::SystemStateWatch::lockPollInterval);
    ASSERT_FALSE(sources.sent.empty());
    const auto& status = sources.sent.back();
    // The pointer difference is the row's index, which names the failing case in the message.
    EXPECT_EQ(status.lockScreenSignIn, c.signIn) << &c - cases;
    EXPECT_EQ(status.lidClosed, c.lidClosed) << &c - cases;
    EXPECT_EQ(status.displayAsleep, c.displayAsleep) << &c - cases;
  }
}

TEST_F(AdapterFixture, ThePhonesHearTheWakeProbesFindingWhichLooksAgainOnANewPathAndOnActivation) {
  using Wake = protocol::MacStatusPayload::Wake;
  start();
  ASSERT_FALSE(sources.sent.empty());
  EXPECT_EQ(sources.sent.back().wake, Wake::unknown) << "still checking";
  for (const auto found : {Wake::needsSetup, Wake::available, Wake::notSupported}) {
    wake->wake = found;
    ASSERT_TRUE(wake->changed);
    // Changing the stored finding tells the adapter nothing; the callback is how a real probe
    // would announce it, and it has to lead to a new status without any call to changed().
    wake->changed();
    timers.runUntilIdle();
    EXPECT_EQ(sources.sent.back().wake, found);
  }
  // Only the increase is checked from here on, so any probing that start() itself caused does not
  // matter.
  const int asked = wake->probes;
  adapter->pathChanged(true);
  timers.runUntilIdle();
  EXPECT_EQ(wake->probes, asked + 1) << "a new network path";
  adapter->appBecameActive();
  timers.runUntilIdle();
  EXPECT_EQ(wake->probes, asked + 2) << "the application came forward";
}

TEST_F(AdapterFixture, TheNetworkPathShowsInTheSnapshot) {
  // Has to be set before start(), which is where the adapter is given it.
  phoneAppURL = "https://apps.apple.com/app/id1";
  start();
  // The phone app's link rides in every snapshot.
  EXPECT_EQ(now().iPhoneAppURL, phoneAppURL);
  EXPECT_TRUE(now().networkUp);
  adapter->pathChanged(false);
  timers.runUntilIdle();
  EXPECT_FALSE(now().networkUp);
  adapter->pathChanged(true);
  timers.runUntilIdle();
  EXPECT_TRUE(now().networkUp);
}

TEST_F(AdapterFixture, PermissionsAreRefreshedEveryFiveSeconds) {
  start();
  EXPECT_FALSE(now().accessibility);
  checks.trusted = true;
  // There is no explicit refresh: the adapter's own timer has to notice the change. It is tried in
  // both directions, because a permission taken away must reach the phones as well.
  timers.advance(app::StateAdapter::permissionsInterval);
  EXPECT_TRUE(now().accessibility);
  checks.trusted = false;
  timers.advance(app::StateAdapter::permissionsInterval);
  EXPECT_FALSE(now().accessibility);
  EXPECT_FALSE(sources.sent.back().accessibility);
}

TEST_F(AdapterFixture, PhonesConnectDropAndForget) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(3600s)}, {phoneB, "Bo's phone", pairedAgo(7200s)}};
  start();
  EXPECT_EQ(now().macName, "Desk");
  ASSERT_EQ(now().paired.size(), 2u);
  // A last-seen time comes from a drop the adapter has witnessed. Neither phone has been connected
  // since it started, so there is none yet, however long ago they were paired.
  EXPECT_FALSE(now().paired[0].lastSeen);

  sources.phones = {{phoneA, "Ann's phone", false, video::VideoPresence::streaming},
                    {phoneB, "Bo's phone", true, video::VideoPresence::none}};
  changed();
  ASSERT_EQ(now().peers.size(), 2u);
  EXPECT_EQ(now().peers[0], (MacSnapshot::Peer{phoneA, "Ann's phone", false, video::VideoPresence::streaming}));
  EXPECT_TRUE(now().peers[1].away);

  // Ten seconds pass between connecting and dropping, so the two moments differ and lastSeen can
  // only match the drop.
  timers.advance(10s);
  const auto dropAt = clock.wallNow();
  sources.phones.erase(sources.phones.begin());
  changed();
  ASSERT_EQ(now().peers.size(), 1u);
  EXPECT_EQ(now().paired[0].lastSeen, dropAt);
  EXPECT_FALSE(now().paired[1].lastSeen);  // still connected
  timers.advance(10s);
  changed();
  EXPECT_EQ(now().paired[0].lastSeen, dropAt);  // the first rebuild that missed it

  // The phone is found by its id. The name passed here differs from the stored one, and the right
  // record still goes.
  adapter->forgetPhone(phoneB, "Other");
  timers.runUntilIdle();
  ASSERT_EQ(now().paired.size(), 1u);
  EXPECT_EQ(now().paired[0].id, phoneA);
  EXPECT_TRUE(now().peers.empty());
}

TEST_F(AdapterFixture, ConnectingCardOnlyForRecentPairingsAndLingersAfterConnecting) {
  struct Case {
    std::chrono::seconds pairedAgo;
    bool card;
  };
  // The card is for pairings less than 120 s old: at 119 s it shows, at exactly 120 s it no longer
  // does, although the phone is connecting in both rounds.
  for (const Case& c : {Case{119s, true}, Case{120s, false}}) {
    SCOPED_TRACE(c.pairedAgo.count());
    sources.records = {{phoneA, "Ann's phone", pairedAgo(c.pairedAgo)}};
    sources.phones = {{phoneA, "Ann's phone", false, {}}, {phoneB, "Other", false, {}}};
    sources.connecting = phoneA;
    // Made in the first round only. The second round goes on with the same adapter, so the card
    // from the first has to be taken down, not just left out.
    if (!adapter) start();
    changed();
    EXPECT_EQ(now().connection.has_value(), c.card);
    // A phone on the card is left out of the other peers so that it is not shown twice: with the
    // card one of the two remains, without it both do.
    EXPECT_EQ(now().otherPeers().size(), c.card ? 1u : 2u);
  }

  // Recent again, then the phone is through.
  sources.records = {{phoneA, "Ann's phone", pairedAgo(5s)}};
  changed();
  ASSERT_TRUE(now().connection);
  sources.connecting.reset();
  changed();
  // Once the phone is through, the card stays for a while marked as connected, but it no longer
  // hides the phone from the list of peers.
  EXPECT_EQ(now().connection, (MacSnapshot::Connection{phoneA, "Ann's phone", true}));
  EXPECT_EQ(now().otherPeers().size(), 2u);
  // Passing time does not alter a snapshot; only a rebuild does. At 1.6 s none has run, and by 1.7
  // s the one the adapter asked for itself has taken the card down.
  timers.advance(1600ms);
  EXPECT_TRUE(now().connection);  // nothing rebuilt yet
  timers.advance(100ms);          // the adapter's own rebuild
  EXPECT_FALSE(now().connection);
}

// Without a window the snapshot is not made (the computer's name and the
// paired phones are not even read), while the phones' status follows every
// change; a window opened later shows what one open all along shows, at
// each moment after.
TEST_F(AdapterFixture, AWindowOpenedLaterShowsWhatOneOpenAllAlongShows) {
  const Uuid phoneC = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  const auto facts = agentReadyFacts();
  checks.capture = true;
  checks.trusted = true;
  permissions->refresh(false);
  // A second set of sources for an adapter that has no snapshot observer. With its own read
  // counters and its own list of payloads, the two adapters can be compared and the reads of the
  // windowless one counted.
  FakeSources headless;
  for (auto* s : {&sources, &headless}) {
    s->records = {{phoneA, "Ann's phone", pairedAgo(30s)}, {phoneB, "Bo's phone", pairedAgo(60s)}};
    s->agentFacts = facts;
    s->advertising = false;  // the readiness then follows the phones
  }
  start();  // the window open all along, on `sources`
  // Uses the same models, timers and wake state as the first adapter but ignores the probe's
  // callback. The system watch still rebuilds only the first one, so this adapter depends on
  // both() and on the rebuilds it times itself.
  auto later = std::make_unique<app::StateAdapter>(app::StateAdapter::Dependencies{
      io.get_executor(), timers, headless, *permissions, *login, *system, [this] { return mainAsleep; },
      [this] { return signInEnabled; }, &*defaults, phoneAppURL,
      [this](std::function<void()>) { return std::make_unique<FakeWakeProbe>(wake); }});
  timers.runUntilIdle();
  auto both = [&](const std::function<void(FakeSources&)>& change) {
    // Both sources change before either rebuild is queued, and the two rebuilds run at the same
    // virtual moment. Times that an adapter notes for itself, such as when a phone was last seen,
    // therefore come out equal.
    change(sources);
    change(headless);
    adapter->scheduleRebuild();
    later->scheduleRebuild();
    timers.runUntilIdle();
  };
  // From here on the two hear the same.
  both([](FakeSources&) {});
  ASSERT_EQ(headless.sent.back(), sources.sent.back());
  // The adapters were started one after the other, so their early payloads may differ in number.
  // Each list is cut to the status they now agree on, and from there the whole histories can be
  // compared.
  sources.sent = {sources.sent.back()};
  headless.sent = {headless.sent.back()};
  const int namesAtStart = headless.nameReads;
  const int pairedAtStart = headless.pairedReads;
  using Readiness = protocol::MacStatusPayload::Readiness;
  struct Step {
    const char* what;
    std::function<void(FakeSources&)> change;
    std::chrono::milliseconds then;
  };
  const std::vector<Step> steps{
      {"Ann's phone connecting", [](FakeSources& s) { s.connecting = phoneA; }, 0ms},
      {"Ann's phone through", [](FakeSources& s) {
         s.connecting.reset();
         s.phones = {{phoneA, "Ann's phone", false, {}}};
       }, 900ms},
      {"Ann's phone gone, Bo's connecting", [this](FakeSources& s) {
         s.phones.clear();
         // The clock stands at 0.9 s after the start here, and that moment is what the
         // reconnecting row is later counted from.
         s.reconnecting[phoneA] = clock.wallNow();
         s.connecting = phoneB;
       }, 1000ms},
      {"Bo's phone through, a third paired", [phoneC](FakeSources& s) {
         s.connecting.reset();
         s.phones = {{phoneB, "Bo's phone", true, video::VideoPresence::streaming}};
         // Ann's record is dated 30 s before the start, so 32 s more puts the third phone at 2 s
         // after it, while the clock stands at 1.9 s. That makes it the newest record, and so the
         // one named as just paired.
         s.records.push_back(app::StateSources::PairedPhone{phoneC, "Cy's phone", s.records[0].pairedAt + 32s});
         s.pairingState.outcome = app::MacOverlay::Outcome::paired;
       }, 300ms},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    both(step.change);
    timers.advance(step.then);
    // The phones hear the same status either way.
    EXPECT_EQ(headless.sent, sources.sent);
  }
  EXPECT_EQ(headless.nameReads, namesAtStart);
  // Read only to see whether a connecting phone was paired lately.
  EXPECT_LE(headless.pairedReads - pairedAtStart, 3);
  EXPECT_EQ(sources.sent.back().readiness, Readiness::ready);
  EXPECT_NE(*later->snapshot(), now()) << "left behind while nothing follows it";

  // The window opens: the snapshot is caught up and published to it.
  std::vector<std::shared_ptr<const MacSnapshot>> shown;
  later->onSnapshot = [&](std::shared_ptr<const MacSnapshot> s) { shown.push_back(std::move(s)); };
  // Catches up and publishes before it returns, without the timers being run. The observer and the
  // caller get the same object, not two equal ones.
  const auto caughtUp = later->currentSnapshot();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back(), caughtUp);
  EXPECT_EQ(*caughtUp, now());
  ASSERT_EQ(now().paired.size(), 3u);
  EXPECT_TRUE(now().paired[0].lastSeen);
  EXPECT_TRUE(now().connection && now().connection->connected);  // Bo's card still lingers
  EXPECT_EQ(now().justPaired, (MacSnapshot::JustPaired{phoneC, "Cy's phone", false}));
  // From then on the two keep step, the linger's end and the reconnecting
  // row included, by the rebuilds each asks for itself.
  for (std::chrono::milliseconds step : {400ms, 700ms, 300ms, 1000ms, 5000ms}) {
    // The steps begin at 2.2 s after the start. They pass 3.0 s, by which Ann's phone, away since
    // 0.9 s, shows as reconnecting, and 3.6 s, by which the card of Bo's phone, through since 1.9
    // s, is gone. Comparing after each step also catches one adapter being late.
    timers.advance(step);
    EXPECT_EQ(*later->snapshot(), now());
  }
  EXPECT_FALSE(now().connection);
  EXPECT_TRUE(now().paired[0].reconnecting);
  // Closing the window leaves it behind again; asking catches it up.
  later->onSnapshot = nullptr;
  // With the observer gone only the status is kept current, so the snapshot needs
  // currentSnapshot() to see that the phones have left.
  both([](FakeSources& s) { s.phones.clear(); });
  EXPECT_EQ(*later->currentSnapshot(), now());
  later.reset();
}

TEST_F(AdapterFixture, ReconnectingShowsAfterTwoSecondsByItsOwnRebuild) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(3600s)}};
  start();
  sources.reconnecting[phoneA] = clock.wallNow();
  changed();
  EXPECT_FALSE(now().paired[0].reconnecting);
  // No change is announced here. The rebuild that found the phone not yet due has to have asked
  // for another one just past the two seconds, or the row would stay as it was.
  timers.advance(2100ms);
  EXPECT_TRUE(now().paired[0].reconnecting);
}

// A burst of rebuilds while a phone is still to be shown reconnecting asks
// for one timed rebuild, not one chain per rebuild that goes on every 2.1 s.
TEST_F(AdapterFixture, TimedRebuildsOfABurstCoalesce) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(3600s)}};
  start();
  // The rebuilds that follow one change, whatever else rebuilds meanwhile.
  auto rebuildsAfter = [&](int changes) {
    // A fresh start time makes the phone not yet due again, so the second call of this helper
    // begins from the same state as the first.
    sources.reconnecting[phoneA] = clock.wallNow();
    for (int i = 0; i < changes; ++i) {
      changed();
      // Splits a burst over two moments 30 ms apart, so requests with different due times have to
      // coalesce too. A single change gets the same pause, since 1 / 2 is 0, and both runs
      // therefore cover the same stretch of virtual time.
      if (i == changes / 2) timers.advance(30ms);
    }
    // The rebuilds of the burst itself are left out; what is counted is those that come afterwards
    // by timer.
    sources.rebuilds = 0;
    timers.advance(2100ms);
    EXPECT_TRUE(now().paired[0].reconnecting);
    timers.advance(10s);
    return sources.rebuilds;
  };
  const int single = rebuildsAfter(1);
  // A chain per rebuild would add about twenty; the system watch's own
  // periodic rebuild may fall into one window once more than the other.
  EXPECT_LE(rebuildsAfter(20), single + 1);
}

// Changes announced before the host gets to the rebuild share it; a change
// announced once it ran gets one of its own, which sees it.
TEST_F(AdapterFixture, ChangesBeforeTheRebuildRunsShareIt) {
  start();
  sources.rebuilds = 0;
  for (int i = 0; i < 5; ++i) adapter->scheduleRebuild();
  // The phone appears after the five requests, yet the one rebuild shows it: the sources are read
  // when the rebuild runs, not when it is asked for.
  sources.phones = {{phoneA, "Ann's phone", false, {}}};
  timers.runUntilIdle();
  EXPECT_EQ(sources.rebuilds, 1);
  EXPECT_EQ(now().peers.size(), 1u);

  sources.phones.clear();
  changed();
  EXPECT_EQ(sources.rebuilds, 2);
  EXPECT_TRUE(now().peers.empty());
}

// The sidebar's fallback identity: the profile a paired phone sent; a
// phone no longer listed has no say.
TEST_F(AdapterFixture, TheSnapshotCarriesTheProfileOfAListedPhone) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(60s)}};
  sources.profiles[phoneB] = {"Bo", protocol::Bytes{1, 2}};
  start();
  EXPECT_EQ(sources.profileAsked, std::set<Uuid>{phoneA});
  EXPECT_FALSE(now().account);
  sources.profiles[phoneA] = {"Ann Lima", protocol::Bytes{0xFF, 0xD8}};
  changed();
  EXPECT_EQ(now().account, (MacSnapshot::Account{"Ann Lima", protocol::Bytes{0xFF, 0xD8}}));
  sources.records.clear();
  changed();
  // The previous question held phoneA, so an empty set means that the adapter asked again with no
  // ids. The profile itself is still stored under phoneA, and the account goes because the phone
  // is no longer listed.
  EXPECT_TRUE(sources.profileAsked.empty());
  EXPECT_FALSE(now().account);
}

TEST_F(AdapterFixture, JustPairedFollowsTheOutcomeUntilDismissed) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(60s)}, {phoneB, "Bo's phone", pairedAgo(60s)}};
  start();
  sources.pairingState.outcome = app::MacOverlay::Outcome::paired;
  changed();
  // Equal times: the first in the store's order.
  EXPECT_EQ(now().justPaired, (MacSnapshot::JustPaired{phoneA, "Ann's phone", false}));
  sources.phones = {{phoneA, "Ann's phone", false, {}}};
  changed();
  EXPECT_TRUE(now().justPaired->connected);

  sources.pairingState.outcome.reset();
  changed();
  EXPECT_TRUE(now().justPaired);  // the outcome screen closing keeps it
  adapter->dismissJustPaired();
  timers.runUntilIdle();
  EXPECT_FALSE(now().justPaired);

  // A later pairing replaces it with the newest record.
  sources.records.push_back({phoneB, "Bo's phone", pairedAgo(0s)});
  sources.records.erase(sources.records.begin() + 1);
  sources.pairingState.outcome = app::MacOverlay::Outcome::paired;
  changed();
  EXPECT_EQ(now().justPaired->id, phoneB);
}

TEST_F(AdapterFixture, OverlayFollowsThePromptTheCodeAndTheOutcome) {
  std::vector<std::shared_ptr<const app::MacOverlay>> overlays;
  start();
  adapter->onOverlay = [&](std::shared_ptr<const app::MacOverlay> o) { overlays.push_back(std::move(o)); };
  EXPECT_FALSE(adapter->overlay());

  sources.pairingState.askingDevice = "Ann's phone";
  // The pairing prompt comes from the sources alone; the overlay follows on the next rebuild,
  // without any action on the adapter.
  changed();
  ASSERT_TRUE(adapter->overlay());
  EXPECT_EQ(adapter->overlay()->kind, app::MacOverlay::Kind::pairingRequest);
  EXPECT_EQ(adapter->overlay()->deviceName, "Ann's phone");

  const auto expiry = clock.continuousNow() + 60s;
  sources.pairingState = pairingOf(std::nullopt, true, "123456", expiry);
  changed();
  changed();  // unchanged: no second announcement
  ASSERT_EQ(overlays.size(), 2u);
  EXPECT_EQ(overlays.back()->kind, app::MacOverlay::Kind::pairingCode);
  EXPECT_EQ(overlays.back()->code, "123 456");
  EXPECT_EQ(overlays.back()->expiresAt, expiry);

  // The outcome names the phone that connected last.
  sources.times = {{"Old", clock.wallNow() - 60s}, {"New", clock.wallNow()}, {"Tie", clock.wallNow()}};
  sources.pairingState.outcome = app::MacOverlay::Outcome::failed;
  changed();
  EXPECT_EQ(adapter->overlay()->kind, app::MacOverlay::Kind::pairingOutcome);
  EXPECT_EQ(adapter->overlay()->outcome, app::MacOverlay::Outcome::failed);
  // Two phones share the latest time, and the first of them in the list is the one named.
  EXPECT_EQ(adapter->overlay()->iPhone, "New");

  sources.pairingState = {};
  changed();
  EXPECT_FALSE(adapter->overlay());
  // The request, the code, the outcome and the null that closes them make four announcements; the
  // repeated rebuild of the code added none.
  EXPECT_EQ(overlays.size(), 4u);
  EXPECT_EQ(overlays.back(), nullptr);
}

TEST_F(AdapterFixture, LockSleepAndBatteryReachSnapshotAndStatus) {
  start();
  ASSERT_FALSE(sources.sent.empty());
  EXPECT_FALSE(now().screenLocked);

  notifications.post(SystemNotification::screenLocked);
  timers.runUntilIdle();
  EXPECT_TRUE(now().screenLocked);
  EXPECT_TRUE(sources.sent.back().screenLocked);

  probes.battery = true;
  // A posted notification is handled as soon as queued work runs, but this battery flag is just a
  // value in the probes. Time has to pass for the watch to read it again.
  timers.advance(20s);
  EXPECT_TRUE(now().onBattery);
  EXPECT_TRUE(sources.sent.back().onBattery);

  notifications.post(SystemNotification::willSleep);
  timers.runUntilIdle();
  EXPECT_TRUE(sources.sent.back().goingToSleep);
  notifications.post(SystemNotification::didWake);
  timers.runUntilIdle();
  EXPECT_FALSE(sources.sent.back().goingToSleep);
}

TEST_F(AdapterFixture, PermissionsAndLoginReachSnapshotAndStatus) {
  start();
  EXPECT_EQ(now().missingPermissionCount(), 2);
  // The login model has not read its item yet, so it shows off although the fake's status is
  // enabled. Coming to the front, further down, is what makes it look.
  EXPECT_EQ(now().login, app::LaunchAtLoginModel::State::off);
  checks.capture = true;
  checks.trusted = true;
  permissions->refresh(false);
  timers.runUntilIdle();
  EXPECT_EQ(now().missingPermissionCount(), 0);
  EXPECT_TRUE(sources.sent.back().screenRecording);
  EXPECT_TRUE(sources.sent.back().accessibility);

  adapter->appBecameActive();  // refreshes the login item
  timers.runUntilIdle();
  EXPECT_EQ(now().login, app::LaunchAtLoginModel::State::on);
  EXPECT_EQ(sources.sent.back().openAtLogin, protocol::MacStatusPayload::Login::on);
}

TEST_F(AdapterFixture, UnchangedRebuildsPublishAndPushNothingNew) {
  start();
  const auto snapshots = published.size();
  const auto sends = sources.sent.size();
  // Kept as a pointer, because the check below compares identity: a rebuild that finds nothing new
  // must leave the same snapshot in place and not swap in an equal copy.
  const auto before = adapter->snapshot();
  for (int i = 0; i < 3; ++i) changed();
  timers.advance(5s);  // a lock poll that reads the same
  EXPECT_EQ(published.size(), snapshots);
  EXPECT_EQ(sources.sent.size(), sends);
  EXPECT_EQ(adapter->snapshot(), before);

  sources.displays = true;
  changed();
  changed();
  // Two rebuilds follow the change, but only the first finds a different status, so the phones get
  // one more payload.
  EXPECT_EQ(sources.sent.size(), sends + 1);
  EXPECT_TRUE(sources.sent.back().displayAsleep);
}

TEST_F(AdapterFixture, OwnerActionsRunOnTheHostThread) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(60s)}};
  start();
  // The call from another thread only queues the request. After the join the record is still
  // there, and it goes once this thread, acting as the host, runs the queued work.
  std::thread ui([this] { adapter->forgetPhone(phoneA, "Ann's phone"); });
  ui.join();
  EXPECT_FALSE(sources.forgottenOn);  // waits for the host thread
  EXPECT_EQ(now().paired.size(), 1u);
  timers.runUntilIdle();
  EXPECT_EQ(sources.forgottenOn, std::this_thread::get_id());
  EXPECT_TRUE(now().paired.empty());
}

TEST(MacSnapshot, NamesAndEquality) {
  EXPECT_EQ(MacSnapshot::initial("").macName, "This Mac");
  MacSnapshot a, b;
  a.peers = {{phoneA, "A", false, {}}, {phoneB, "B", false, {}}};
  b.peers = {a.peers[1], a.peers[0]};
  EXPECT_NE(a, b);  // order matters
}

// The real bus readers against mock logind and UPower on a private bus that
// the test starts; never the machine's buses.
struct BusAdapterFixture : AdapterFixture {
  testsupport::PrivateBus bus;
  std::optional<platform::system_dbus::SystemBusProbes> busProbes;
  std::optional<platform::system_dbus::SystemBusWatch> busWatch;

  void SetUp() override {
    // Skipping returns before the base SetUp has run, and TearDown is called all the same. It then
    // resets pointers that are still null and removes a directory that was not made, both of which
    // do nothing.
    if (!bus.connected()) GTEST_SKIP() << "dbus-daemon is not available";
    bus.exportEnvironment();
    if (!bus.addTemplate("logind", "org.freedesktop.login1") || !bus.addTemplate("upower", "org.freedesktop.UPower"))
      GTEST_SKIP() << "python3-dbusmock is not available";
    ASSERT_TRUE(bus.addLogindSession("c1"));
    // The private bus serves for both addresses, and the session id is the one just added to the
    // mock, so the readers follow the session whose lock hint the test sets.
    const platform::system_dbus::BusAddresses addresses{bus.address(), bus.address(), "c1"};
    busProbes.emplace(addresses);
    busWatch.emplace(addresses, std::nullopt);
    // Comes last, because the base builds the system watch from the two overrides below, and those
    // dereference the optionals filled just above.
    AdapterFixture::SetUp();
  }
  void TearDown() override {
    // What listens on the bus goes before the bus readers do.
    adapter.reset();
    // The watch was given references to the bus readers. Those are members of this class and are
    // destroyed before the base class's members, so a watch left for the base to destroy would
    // outlive what it refers to.
    system.reset();
    AdapterFixture::TearDown();
  }
  app::SystemProbes& systemProbes() override { return *busProbes; }
  app::SystemNotifications& systemNotifications() override { return *busWatch; }

  // The bus delivers on its own thread; the host thread is this one.
  template <typename P>
  bool hostSees(P p) {
    // Waits in real time, up to 5 s, because the bus does not follow the virtual clock. Each round
    // runs the work queued so far, asks the condition and sleeps 10 ms. The virtual clock is not
    // advanced, so what is seen here was set off by the bus and not by a poll falling due.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      timers.runUntilIdle();
      if (p()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(BusAdapterFixture, LockAndBatteryChangesReachSnapshotAndStatus) {
  // D-Bus does not repeat a signal for those who subscribe late, so a change made before the watch
  // is listening could be missed.
  ASSERT_TRUE(hostSees([&] { return busWatch->watchingSystemBus(); }));
  start();
  EXPECT_FALSE(now().screenLocked);
  EXPECT_FALSE(now().onBattery);

  ASSERT_TRUE(bus.call("org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                       "org.freedesktop.login1.Session", "SetLockedHint", "b", 1));
  EXPECT_TRUE(hostSees([&] { return now().screenLocked && sources.sent.back().screenLocked; }));

  // This method of the mock both sets the property and emits PropertiesChanged, and the signal is
  // what a listener reacts to.
  ASSERT_TRUE(bus.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                       "UpdateProperties", "sa{sv}", "org.freedesktop.UPower", 1, "OnBattery", "b", 1));
  EXPECT_TRUE(hostSees([&] { return now().onBattery && sources.sent.back().onBattery; }));
}

}  // namespace

namespace {

using Kind = app::MacOverlay::Kind;

TEST_F(AdapterFixture, PairingActionsRouteToTheRequestCentreAndTheCoordinator) {
  start();
  struct Case {
    const char* name;
    bool showingCode;
    std::function<void(app::StateAdapter&)> act;
    std::vector<std::string> calls;
  };
  // Cancelling goes two ways: a code shown for a phone's request is dismissed, while the Mac's own
  // code is cleared. Trying again makes two calls, and because the lists are compared in order,
  // the outcome has to be cleared before the new code is asked for.
  const std::vector<Case> cases{
      {"accept", false, [](auto& a) { a.acceptPairing(); }, {"accept"}},
      {"decline", false, [](auto& a) { a.declinePairing(); }, {"decline"}},
      {"refresh", true, [](auto& a) { a.refreshPairingCode(); }, {"ensureCode"}},
      {"pair from the Mac", false, [](auto& a) { a.startLocalPairing(); }, {"ensureCode"}},
      {"pair from the Mac over a phone's code", true, [](auto& a) { a.startLocalPairing(); }, {"ensureCode"}},
      {"cancel a phone's code", true, [](auto& a) { a.cancelPairingCode(); }, {"dismiss"}},
      {"cancel the Mac's code", false, [](auto& a) { a.cancelPairingCode(); }, {"clearCode"}},
      {"try again", false, [](auto& a) { a.closeOutcome(true); }, {"clearOutcome", "ensureCode"}},
      {"done", false, [](auto& a) { a.closeOutcome(false); }, {"clearOutcome"}},
  };
  // The owner's clicks come from the window's thread.
  for (const auto& c : cases) {
    sources.calls.clear();
    sources.callThreads.clear();
    // Set without a rebuild: the action reads the sources when the host runs it, so this field
    // alone decides which way a cancel goes.
    sources.pairingState.showingCode = c.showingCode;
    std::thread window([&] { c.act(*adapter); });
    window.join();
    EXPECT_TRUE(sources.calls.empty()) << c.name;
    timers.runUntilIdle();
    EXPECT_EQ(sources.calls, c.calls) << c.name;
    EXPECT_EQ(sources.callThreads, (std::set<std::thread::id>{std::this_thread::get_id()})) << c.name;
    // Ends a local pairing that the case may have begun, so that the next one starts without it.
    // The call this records is dropped when the loop clears the list.
    adapter->cancelPairingCode();
    timers.runUntilIdle();
  }

  // Without a session the answers do nothing.
  sources.session = false;
  sources.calls.clear();
  adapter->acceptPairing();
  adapter->declinePairing();
  adapter->refreshPairingCode();
  adapter->startLocalPairing();
  adapter->cancelPairingCode();
  adapter->closeOutcome(true);
  timers.runUntilIdle();
  EXPECT_TRUE(sources.calls.empty());
  EXPECT_FALSE(adapter->overlay());
}

TEST_F(AdapterFixture, OverlayOrderConfirmationThenRequestThenCodeThenOutcome) {
  start();
  const auto expiry = clock.continuousNow() + 180s;
  struct Case {
    const char* name;
    bool confirmation;
    bool localPairing;
    app::StateSources::Pairing pairing;
    std::optional<Kind> kind;
  };
  const auto failed = app::MacOverlay::Outcome::failed;
  // A code is shown only if someone wanted it: a phone, through showingCode, or this computer,
  // through startLocalPairing. The second row has a code but neither of these, so there is no
  // overlay. The later rows put two candidates together, and the expected kind tells which one
  // covers the other.
  const std::vector<Case> cases{
      {"nothing", false, false, pairingOf(std::nullopt), std::nullopt},
      {"a code nobody shows", false, false, pairingOf(std::nullopt, false, "123456", expiry), std::nullopt},
      {"the Mac's own code", false, true, pairingOf(std::nullopt, false, "123456", expiry), Kind::pairingCode},
      {"a request over the Mac's code", false, true, pairingOf("Ann", false), Kind::pairingRequest},
      {"a phone's code", false, false, pairingOf(std::nullopt, true, "123456", expiry), Kind::pairingCode},
      {"an outcome", false, true, pairingOf(std::nullopt, false, std::nullopt, std::nullopt, failed), Kind::pairingOutcome},
      {"a confirmation over a request", true, false, pairingOf("Ann", false), Kind::turnOffAnywhere},
  };
  for (const auto& c : cases) {
    sources.pairingState = c.pairing;
    // Whether a local pairing is under way is remembered by the adapter, not by the sources, so
    // each row sets or clears it explicitly; otherwise it would carry over from the row before.
    if (c.localPairing) adapter->startLocalPairing();
    else adapter->cancelPairingCode();
    if (c.confirmation) adapter->askTurnOffAnywhere();
    timers.runUntilIdle();
    changed();
    const auto overlay = adapter->overlay();
    ASSERT_EQ(overlay != nullptr, c.kind.has_value()) << c.name;
    if (overlay) {
      EXPECT_EQ(overlay->kind, *c.kind) << c.name;
    }
    adapter->dismissOverlay();
    timers.runUntilIdle();
  }
}

TEST_F(AdapterFixture, CodeOverlayCarriesTheDisplayCodeLinkAndFailure) {
  start();
  const auto expiry = clock.continuousNow() + 180s;
  struct Case {
    std::optional<std::string> code;
    std::optional<std::string> shown;
  };
  // Only a code of six digits is split for display. Five or seven digits are shown as they came,
  // and without a code the overlay still opens, with the link alone.
  for (const auto& c : std::initializer_list<Case>{{"123456", "123 456"},
                                                    {"12345", "12345"},
                                                    {"1234567", "1234567"},
                                                    {std::nullopt, std::nullopt}}) {
    sources.pairingState = pairingOf(std::nullopt, true, c.code, expiry);
    sources.pairingState.qr = "mactavrin://pair?v=2";
    changed();
    ASSERT_TRUE(adapter->overlay());
    EXPECT_EQ(adapter->overlay()->code, c.shown);
    EXPECT_EQ(adapter->overlay()->qr, "mactavrin://pair?v=2");
  }
  // The same digits with a new expiry are a new overlay.
  std::vector<std::shared_ptr<const app::MacOverlay>> overlays;
  adapter->onOverlay = [&](std::shared_ptr<const app::MacOverlay> o) { overlays.push_back(std::move(o)); };
  // The loop ended on a state without a code, so this is the first new overlay and the moved
  // expiry is the second; the last rebuild repeats the same state and adds none.
  sources.pairingState = pairingOf(std::nullopt, true, "123456", expiry);
  changed();
  sources.pairingState.expiresAt = expiry + 180s;
  changed();
  changed();
  EXPECT_EQ(overlays.size(), 2u);

  sources.pairingState = pairingOf(std::nullopt, false, std::nullopt, std::nullopt, app::MacOverlay::Outcome::failed);
  sources.pairingState.failure = app::MacOverlay::Failure::accountMismatch;
  changed();
  ASSERT_TRUE(adapter->overlay());
  EXPECT_EQ(adapter->overlay()->failure, app::MacOverlay::Failure::accountMismatch);
  // This test sets no connection times, so the outcome has no phone to name.
  EXPECT_FALSE(adapter->overlay()->iPhone);
}

TEST_F(AdapterFixture, ConfirmationsNameThePhoneAndKeepAFailedForget) {
  start();
  adapter->askTurnOffAnywhere();
  timers.runUntilIdle();
  ASSERT_TRUE(adapter->overlay());
  // With no phone paired, the question falls back to a general name.
  EXPECT_EQ(adapter->overlay()->deviceName, "Your phone");

  // The newest pairing, 10 s ago, is second in the list, so the name has to be chosen by time and
  // not by position.
  sources.records = {{phoneA, "Old", pairedAgo(100s)}, {phoneB, "New", pairedAgo(10s)}};
  adapter->askTurnOffAnywhere();
  timers.runUntilIdle();
  EXPECT_EQ(adapter->overlay()->kind, Kind::turnOffAnywhere);
  EXPECT_EQ(adapter->overlay()->deviceName, "New");

  adapter->askForgetPhone(phoneA, "Old");
  timers.runUntilIdle();
  EXPECT_EQ(adapter->overlay()->kind, Kind::forgetIPhone);
  EXPECT_FALSE(adapter->overlay()->error);

  sources.forgetError = "The store is locked.";
  // A failed forget must not look like a finished one: the dialog stays open for the same phone,
  // now with the reason, and the record is kept.
  adapter->forgetPhone(phoneA, "Old");
  timers.runUntilIdle();
  ASSERT_TRUE(adapter->overlay());
  EXPECT_EQ(adapter->overlay()->id, phoneA);
  EXPECT_EQ(adapter->overlay()->error, "The pairing couldn\u2019t be removed: The store is locked.");

  // The store's error is still set, yet the message becomes the adapter's own: without a session
  // the forget is not attempted at all.
  sources.session = false;
  adapter->forgetPhone(phoneA, "Old");
  timers.runUntilIdle();
  EXPECT_EQ(adapter->overlay()->error, "Tavrin isn\u2019t ready yet. Try again in a moment.");

  // Forgetting again from the dialog works and closes it.
  sources.session = true;
  sources.forgetError.reset();
  adapter->forgetPhone(phoneA, "Old");
  timers.runUntilIdle();
  EXPECT_FALSE(adapter->overlay());
  EXPECT_EQ(sources.records.size(), 1u);
}

}  // namespace

namespace {

using Facts = app::AnywhereFacts;
using Display = app::MacAnywhereDisplay;

Facts factsOf(Facts::Status status, Facts::Preference preference, Facts::State state,
              std::optional<std::string> linking = std::nullopt) {
  Facts facts;
  facts.status = status;
  facts.preference = preference;
  facts.state = state;
  facts.linkingDevice = std::move(linking);
  return facts;
}

TEST(AnywhereDisplay, FirstMatchingRowDecides) {
  using S = Facts::Status;
  using P = Facts::Preference;
  using St = Facts::State;
  using K = Display::Kind;
  const platform::WallClock::time_point now{std::chrono::hours(10)};
  struct Case {
    Facts facts;
    bool networkUp;
    Display shown;
  };
  // Several rows meet more than one condition, so they show which is looked at first: an
  // unavailable status beats the rest, a preference of off beats a phone being linked, and that in
  // turn beats a network that is down. The flag inside off is true just where the preference
  // itself is off.
  const Case cases[] = {
      {factsOf(S::unavailable, P::off, St::linked, "Ann"), true, Display::of(K::unavailable)},
      {factsOf(S::online, P::off, St::linked, "Ann"), true, Display::off(true)},
      {factsOf(S::online, P::on, St::linked, "Ann"), false, Display::turningOn("Ann")},
      {factsOf(S::online, P::on, St::linked), false, Display::of(K::offline)},
      {factsOf(S::online, P::on, St::linked), true, Display::of(K::on)},
      {factsOf(S::off, P::on, St::linked), true, Display::off(false)},
      {factsOf(S::unlinked, P::on, St::linked), true, Display::off(false)},
      {factsOf(S::connecting, P::on, St::notLinked), true, Display::of(K::waitingForIPhone)},
      {factsOf(S::connecting, P::unset, St::notLinked), true, Display::off(false)},
      {factsOf(S::connecting, P::unreadable, St::turnedOff), true, Display::off(false)},
  };
  for (const auto& c : cases) {
    // A start time five seconds old is passed in for these rows. If none were given, finding none
    // in the result would prove nothing.
    const auto d = app::deriveAnywhere(c.facts, c.networkUp, now - std::chrono::seconds(5), now);
    EXPECT_EQ(d.display, c.shown) << int(c.shown.kind);
    EXPECT_FALSE(d.reconnectingSince) << "only a dropped relay keeps its start";
    EXPECT_FALSE(d.recheck);
  }
  // A drop of the relay: on for its first 2 s, then reconnecting.
  const auto dropped = factsOf(S::retrying, P::on, St::linked);
  auto first = app::deriveAnywhere(dropped, true, std::nullopt, now);
  EXPECT_EQ(first.display, Display::of(K::on));
  EXPECT_EQ(first.reconnectingSince, now);
  EXPECT_TRUE(first.recheck);
  // The start found before is handed back in, since the function keeps nothing between calls. At
  // 1999 ms the relay still shows as on. At exactly 2 s it shows as reconnecting and wants no
  // further recheck, even though the status has moved from retrying to connecting in between.
  auto early = app::deriveAnywhere(dropped, true, now, now + std::chrono::milliseconds(1999));
  EXPECT_EQ(early.display, Display::of(K::on));
  EXPECT_EQ(early.reconnectingSince, now);
  auto late = app::deriveAnywhere(factsOf(S::connecting, P::on, St::linked), true, now, now + std::chrono::seconds(2));
  EXPECT_EQ(late.display, Display::of(K::reconnecting));
  EXPECT_FALSE(late.recheck);
  // Equality compares the case and its payload.
  EXPECT_NE(Display::off(true), Display::off(false));
  EXPECT_NE(Display::turningOn("Ann"), Display::turningOn("Bo"));
}

TEST(AnywhereDisplay, SwitchRouting) {
  using K = Display::Kind;
  using A = app::AnywhereSwitchAction;
  struct Case {
    K shown;
    bool on;
    A action;
  };
  // While no phone is linked yet, turning off takes effect at once; the kinds that stand for a
  // link, or one being made, ask first. A click towards the position already shown does nothing,
  // and neither does a click while the feature is unavailable.
  const Case cases[] = {
      {K::off, true, A::turnOn},          {K::off, false, A::none},
      {K::waitingForIPhone, false, A::turnOffNow}, {K::waitingForIPhone, true, A::none},
      {K::turningOn, false, A::askTurnOff}, {K::on, false, A::askTurnOff},
      {K::reconnecting, false, A::askTurnOff}, {K::offline, false, A::askTurnOff},
      {K::on, true, A::none},             {K::unavailable, true, A::none},
      {K::unavailable, false, A::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::anywhereSwitchAction(c.shown, c.on, false, true), c.action) << int(c.shown) << c.on;
    // The whole table is run again with the switch busy and then without a session, because either
    // one has to override whatever the row says.
    EXPECT_EQ(app::anywhereSwitchAction(c.shown, c.on, true, true), A::none) << "busy";
    EXPECT_EQ(app::anywhereSwitchAction(c.shown, c.on, false, false), A::none) << "no session";
  }
}

}  // namespace

TEST_F(AdapterFixture, ARelayDropShowsAsReconnectingOnlyAfterTwoSeconds) {
  using S = Facts::Status;
  EXPECT_EQ(MacSnapshot{}.anywhere.kind, Display::Kind::unavailable);
  sources.anywhereFacts = factsOf(S::online, Facts::Preference::on, Facts::State::linked);
  start();
  EXPECT_EQ(now().anywhere.kind, Display::Kind::on);
  sources.anywhereFacts->status = S::retrying;
  changed();
  EXPECT_EQ(now().anywhere.kind, Display::Kind::on);
  // The adapter's own rebuild 2.1 s later shows it, without another change.
  timers.advance(2100ms);
  EXPECT_EQ(now().anywhere.kind, Display::Kind::reconnecting);
  // Back online, a later drop counts its 2 s afresh.
  sources.anywhereFacts->status = S::online;
  changed();
  EXPECT_EQ(now().anywhere.kind, Display::Kind::on);
  sources.anywhereFacts->status = S::connecting;
  changed();
  // This drop is 1.5 s old, so it still shows as on. Had the start of the earlier drop been kept,
  // more than 2 s would have passed and it would read reconnecting.
  timers.advance(1500ms);
  EXPECT_EQ(now().anywhere.kind, Display::Kind::on);
  sources.anywhereFacts->lastError = "The relay refused this Mac.";
  // No agent facts are set in this test, so the snapshot takes the readiness that the sources
  // report.
  sources.readinessState = app::MacTaskReadiness::starting;
  changed();
  EXPECT_EQ(now().anywhereError, "The relay refused this Mac.");
  EXPECT_EQ(now().readiness, app::MacTaskReadiness::starting);
}

TEST_F(AdapterFixture, TheReadinessTakesTheMachinesFactsAndReachesThePhone) {
  const auto facts = agentReadyFacts();
  // Once these facts are present the readiness is worked out from them: the sources' own value
  // still says ready, while the first result is that permissions are needed.
  sources.agentFacts = facts;
  sources.advertising = false;
  start();
  EXPECT_EQ(now().readiness, app::MacTaskReadiness::permissionsNeeded);
  EXPECT_EQ(sources.sent.back().readiness, protocol::MacStatusPayload::Readiness::permissionsNeeded);
  checks.capture = true;
  checks.trusted = true;
  permissions->refresh(false);
  timers.runUntilIdle();
  // With advertising off and no connection through the relay, a phone has no way to reach the
  // machine. Either one is enough: the relay going online makes it ready while advertising stays
  // off.
  EXPECT_EQ(now().readiness, app::MacTaskReadiness::notListening);
  sources.anywhereFacts = app::AnywhereFacts{};
  sources.anywhereFacts->status = app::AnywhereFacts::Status::online;
  changed();
  EXPECT_EQ(now().readiness, app::MacTaskReadiness::ready);
  EXPECT_EQ(sources.sent.back().readiness, protocol::MacStatusPayload::Readiness::ready);
}

TEST_F(AdapterFixture, TheAnywhereSwitchTurnsOnWaitsOutATurnOffAndAsksBeforeTurningOffALink) {
  using S = Facts::Status;
  using P = Facts::Preference;
  sources.records = {{phoneA, "Ann's phone", pairedAgo(7200s)}, {phoneB, "Bo's phone", pairedAgo(3600s)}};
  sources.anywhereFacts = factsOf(S::off, P::unset, Facts::State::notLinked);
  start();
  adapter->setAnywhere(true);
  timers.runUntilIdle();
  EXPECT_EQ(sources.calls, std::vector<std::string>{"turnOnAnywhere"});

  // Waiting for a phone: off takes effect at once, the switch busy meanwhile.
  sources.calls.clear();
  // The fake only records the turn-on, so the test makes the change itself. The status is still
  // off, but with the preference on and no phone linked the switch shows as waiting.
  sources.anywhereFacts->preference = P::on;
  changed();
  ASSERT_EQ(now().anywhere.kind, Display::Kind::waitingForIPhone);
  adapter->setAnywhere(false);
  timers.runUntilIdle();
  EXPECT_TRUE(now().anywhereBusy);
  adapter->setAnywhere(false);
  adapter->setAnywhere(true);
  timers.runUntilIdle();
  EXPECT_EQ(sources.calls, std::vector<std::string>{"turnOffAnywhere"}) << "busy: clicks do nothing";
  // Changed before the callback is run, so the rebuild that follows finds the final preference and
  // shows off rather than waiting again.
  sources.anywhereFacts->preference = P::off;
  ASSERT_TRUE(sources.turnOffDone);
  sources.turnOffDone();
  timers.runUntilIdle();
  EXPECT_FALSE(now().anywhereBusy);
  EXPECT_EQ(now().anywhere, Display::off(true));
  EXPECT_FALSE(adapter->overlay());

  // Linked and online: off asks first, naming the phone paired last.
  sources.calls.clear();
  sources.anywhereFacts = factsOf(S::online, P::on, Facts::State::linked);
  changed();
  adapter->setAnywhere(false);
  timers.runUntilIdle();
  // Nothing has been turned off yet; with a phone linked the click only opens the question.
  EXPECT_TRUE(sources.calls.empty());
  ASSERT_TRUE(adapter->overlay());
  EXPECT_EQ(adapter->overlay()->kind, app::MacOverlay::Kind::turnOffAnywhere);
  EXPECT_EQ(adapter->overlay()->deviceName, "Bo's phone");

  // The dialog's "Turn Off": the dialog goes and the switch waits for the
  // session manager; without a session nothing happens.
  sources.turnOffDone = nullptr;
  adapter->turnOffAnywhere();
  timers.runUntilIdle();
  EXPECT_EQ(sources.calls, std::vector<std::string>{"turnOffAnywhere"});
  EXPECT_FALSE(adapter->overlay());
  EXPECT_TRUE(now().anywhereBusy);
  sources.anywhereFacts->preference = P::off;
  sources.anywhereFacts->status = S::off;
  ASSERT_TRUE(sources.turnOffDone);
  sources.turnOffDone();
  timers.runUntilIdle();
  EXPECT_FALSE(now().anywhereBusy);
  EXPECT_EQ(now().anywhere.kind, Display::Kind::off);
  sources.calls.clear();
  sources.session = false;
  adapter->turnOffAnywhere();
  timers.runUntilIdle();
  EXPECT_TRUE(sources.calls.empty());
}

TEST_F(AdapterFixture, PagesPairAndApplyTheLaunchAtLoginDefaultOnce) {
  loginItem.current = app::LoginItemStatus::notRegistered;
  start();
  login->refresh();
  timers.runUntilIdle();
  adapter->startLocalPairing();
  timers.runUntilIdle();
  EXPECT_EQ(sources.calls, std::vector<std::string>{"ensureCode"});
  // The fake records the request but supplies no code, so the overlay opens because a local
  // pairing is under way, before there is anything to show in it.
  ASSERT_TRUE(adapter->overlay());
  EXPECT_EQ(adapter->overlay()->kind, app::MacOverlay::Kind::pairingCode);

  adapter->applyLaunchAtLoginDefault();
  timers.runUntilIdle();
  EXPECT_EQ(loginItem.registrations, 1);
  // Applied once: a login item that is off again stays off.
  adapter->applyLaunchAtLoginDefault();
  timers.runUntilIdle();
  EXPECT_EQ(loginItem.registrations, 1);
  sources.session = false;
  sources.calls.clear();
  adapter->startLocalPairing();
  timers.runUntilIdle();
  EXPECT_TRUE(sources.calls.empty());
}
