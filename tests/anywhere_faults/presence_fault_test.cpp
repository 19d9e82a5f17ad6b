// Faults injected into the presence connection's real surroundings: the
// fake relay and the fake backend over TLS on loopback, the Beast relay
// sockets, the control plane over curl, and the Anywhere items in a file
// keychain. Time runs ten times faster than the kernel's (scaled timers), so
// the presence's own figures (5 s pong limit, 1 s back-off, 300 s refresh)
// are the ones it sees and logs while the waits stay short.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "anywhere/anywhere_presence.hpp"
#include "anywhere/mac_registration.hpp"
#include "anywhere/registration_lifecycle.hpp"
#include "anywhere_transport/run_coroutine.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "security/keychain/file_keychain.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/child_process.hpp"
#include "support/relay/fake_relay.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace anywhere;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Kind = AnywherePresence::State::Kind;
using Outcome = AnywhereRegistrationLifecycle::Outcome;
using anywhere_transport::pumpUntil;
using anywhere_transport::runToEnd;

constexpr const char* devicePath = "/functions/v1/anywhere-device";
// Environment variable that turns a run of this binary into the child of the release test. Its
// value is the keychain folder of the parent run; unset or empty means an ordinary run.
constexpr const char* childMark = "ANYWHERE_FAULT_CHILD";
// Converts presence seconds to real ones: a 10 s ping interval passes in 1 s. The limits given to
// waitFor and pump are real time and are not scaled.
constexpr double speedUp = 10;

// Builds a new FileKeychain on every call, shared by the two stores it returns. Calling it again
// on the same folder therefore shows what is in the files, not what an earlier keychain object may
// hold in memory.
AnywhereStores storesAt(const fs::path& root) {
  auto keychain = std::make_shared<security::FileKeychain>(root);
  return {security::KeychainStore(std::string(anywhereStateService), std::nullopt, keychain),
          security::KeychainStore(std::string(anywhereKeyService), std::nullopt, keychain)};
}

AnywhereControlPlane planeFor(const std::string& host, const fs::path& caFile) {
  return *AnywhereControlPlane::fromBundle(
      platform::BundleSettings({{"MacTavrinSupabaseHost", host},
                                {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}}),
      platform::curl::CurlHttpsClient::trustingOnly(caFile));
}

// The lifecycle's dependencies over the keychain items and the control
// plane, as the host wires them.
AnywhereRegistrationLifecycle::Dependencies lifecycleOver(const AnywhereStores& stores,
                                                          const AnywhereControlPlane& plane, int* ownershipAsked) {
  // The callbacks keep references to the stores and the plane, so both must outlive the lifecycle
  // built from them. The counter may be null, as in the child run, which has no use for it.
  AnywhereRegistrationLifecycle::Dependencies deps;
  deps.registration = [&stores]() -> std::optional<protocol::Uuid> {
    if (auto stored = AnywhereMacRegistration::stored(stores)) return stored->macCloudID;
    return std::nullopt;
  };
  deps.ownership = [&plane, ownershipAsked](protocol::Uuid id) {
    // Counted before the request is made, so a zero proves that ownership was not asked, rather
    // than that asking failed.
    if (ownershipAsked) ++*ownershipAsked;
    return plane.registrationOwnership(id, protocol::Bytes(16, 1), "account-token");
  };
  deps.disable = [&stores, &plane](protocol::Uuid id)
      -> asio::awaitable<std::expected<void, AnywhereRegistrationLifecycle::DisableError>> {
    // Two layers are checked: a failed keychain read gives KeyUnreadable, a successful read that
    // finds no key gives KeyMissing. An error of the request itself is passed on unchanged. As
    // this is a coroutine, its captures live in the lambda object, which must stay alive until the
    // coroutine ends.
    auto key = AnywhereMacRegistration::signingKey(stores.key);
    if (!key) co_return std::unexpected(AnywhereRegistrationLifecycle::KeyUnreadable{"unreadable"});
    if (!*key) co_return std::unexpected(AnywhereRegistrationLifecycle::KeyMissing{});
    auto sent = co_await plane.deviceRequest(id, **key, AnywhereCanonical::DeviceAction::disable, {});
    if (!sent) co_return std::unexpected(sent.error());
    co_return std::expected<void, AnywhereRegistrationLifecycle::DisableError>{};
  };
  deps.forget = [&stores](protocol::Uuid) { AnywhereMacRegistration::forget(stores); };
  deps.pendingRelease = [&stores] { return AnywhereMacRegistration::pendingRelease(stores); };
  deps.setPendingRelease = [&stores](std::optional<protocol::Uuid> id) {
    return AnywhereMacRegistration::setPendingRelease(stores, id);
  };
  return deps;
}

// Joins a real presence to a fake backend, a fake relay and a keychain in a folder of its own.
// Work queued on io_ runs while a test is inside waitFor, pump or runToEnd, so a test that merely
// sleeps would see no progress. Tests change deps_ before start(), because that is where it is
// handed to the presence.
class PresenceFaultTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, which this list relies on: the folder
  // comes before the servers, and the backend before the plane that needs its host and CA file.
  // The comma expressions create each server's directory before the server is given its path.
  PresenceFaultTest()
      : folder_(ownFolder()),
        backend_((fs::create_directories(folder_ / "backend"), folder_ / "backend")),
        anywhere_(backend_),
        relay_((fs::create_directories(folder_ / "relay"), folder_ / "relay")),
        stores_(storesAt(folder_ / "keychain")),
        plane_(planeFor(backend_.host(), backend_.caFile())) {
    // The same key goes to the keychain, the backend and the relay, so that what the presence
    // signs can be checked at both ends.
    key_ = *AnywhereMacRegistration::loadOrCreateSigningKey(stores_.key);
    registration_ = {protocol::Uuid::random(), relay_.url()};
    EXPECT_TRUE(registration_.save(stores_));
    anywhere_.registerMac({lowerID(), key_.publicKeyRaw(), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", relay_.url()});
    // The backend hands out tokens that the relay itself issues, so the relay recognises the
    // credential when it arrives in a hello.
    anywhere_.setPresenceToken([this] { return relay_.issueToken("relay-audience"); });
    relay_.trustMacKey(key_.publicKeyRaw());
    plane_.connections = &connections_;
    // Bounds one try of a request. With a stalling backend, the first try and its one repeat are
    // over after about 0.8 s, well inside the waits of the tests.
    plane_.attemptLimit = 400ms;

    deps_.presenceToken = [this](protocol::Uuid mac, AnywherePresence::Key key) { return plane_.presence(mac, key); };
    // Reads the keychain on each call and tells three cases apart: an error text when the read
    // fails, an empty value when there is no key, and the key. Reading anew is what lets a test
    // replace the key between two starts.
    deps_.key = [this]() -> AnywherePresence::KeyRead {
      auto read = AnywhereMacRegistration::signingKey(stores_.key);
      if (!read) return std::unexpected(std::string("the Anywhere key could not be read"));
      return *read;
    };
    deps_.factory = beastRelaySockets(io_.get_executor(), relay_.caFile());
    deps_.timers = timers_;
    // Deletes the stored items when the presence finds itself unlinked; the not_found test looks
    // for the result in the files.
    deps_.retire = [this] { AnywhereMacRegistration::forget(stores_); };
  }

  // The order matters. The presence is stopped first, so it does not reconnect and hand over new
  // links while the old ones are being closed. The pumps give pending work time to finish while
  // the servers still exist, and the folder goes last. The error_code overload keeps a failed
  // removal from throwing out of a destructor.
  ~PresenceFaultTest() override {
    if (presence_) {
      presence_->stop();
      pump(200ms);
    }
    for (auto& link : links_) runToEnd(io_, link->close());
    links_.clear();
    presence_.reset();
    pump(100ms);
    backend_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The killed first run of the release test never cleans up: its folder
  // lies inside the one of the run that kills it.
  static fs::path ownFolder() {
    // The mark holds <folder>/keychain, so its parent is <folder> and the child works in
    // <folder>/child. Removing the parent run's folder then removes the child's as well.
    if (const char* root = std::getenv(childMark); root && *root) return fs::path(root).parent_path() / "child";
    return fs::temp_directory_path() / ("presence-faults-" + protocol::Uuid::random().uuidString());
  }

  std::string lowerID() const {
    auto text = registration_.macCloudID.uuidString();
    // The cast is needed because tolower is undefined for negative char values.
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // A new presence, as after a relaunch: nothing cached.
  void start() {
    // Replacing the object is what drops the cached credential; calling presence_->start() on the
    // existing one keeps it. states_ and links_ are not cleared here, so a test that starts twice
    // notes states_.size() beforehand and searches from there.
    if (presence_) presence_->stop();
    presence_ = std::make_shared<AnywherePresence>(
        io_.get_executor(), deps_, [this](std::shared_ptr<RelayFrameLink> link) { links_.push_back(link); },
        [this](AnywherePresence::State state) { states_.push_back(state); });
    presence_->start(registration_);
  }

  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    return pumpUntil(io_, condition, limit);
  }
  void pump(std::chrono::milliseconds duration) {
    // The condition is never true, so io_ is pumped for the full duration.
    pumpUntil(io_, [] { return false; }, duration);
  }
  bool waitForProofs(std::size_t count, std::chrono::milliseconds limit = 5s) {
    // Both halves are needed. The relay can verify a proof before the presence has heard of it,
    // and the presence can still say online just after its connection was cut. The count covers
    // the whole test, across reconnects and new presences, so callers pass the running total.
    return waitFor([&] { return relay_.verifiedProofs() >= count && presence_->state().kind == Kind::online; }, limit);
  }
  bool waitForState(Kind kind, std::size_t from = 0, std::chrono::milliseconds limit = 5s) {
    // Searches the recorded history rather than the current state, so a state that was left again
    // between two checks is still found. Without a `from`, a state reached earlier in the test
    // satisfies the wait at once.
    return waitFor([&] { return firstState(kind, from).has_value(); }, limit);
  }
  // The first state of that kind at or after `from`.
  std::optional<AnywherePresence::State> firstState(Kind kind, std::size_t from = 0) const {
    for (std::size_t i = from; i < states_.size(); ++i)
      if (states_[i].kind == kind) return states_[i];
    return std::nullopt;
  }
  // Returns the token of each hello the relay received, in order, including hellos it then
  // refused. Parsing runs without exceptions: text that is no JSON yields a discarded value, which
  // is not an object and is skipped.
  std::vector<std::string> hellos() const {
    std::vector<std::string> tokens;
    for (const auto& text : relay_.macTexts()) {
      auto message = json::parse(text, nullptr, false);
      if (message.is_object() && message.value("type", "") == "hello") tokens.push_back(message.value("presence", ""));
    }
    return tokens;
  }
  bool logged(std::string_view prefix) const {
    return log_.contains("Anywhere", platform::LogLevel::notice, prefix);
  }
  // Nothing the backend or the relay issued reaches a log line.
  void expectNoTokenLogged() const {
    // Covers the tokens that went out in a hello, so it belongs at the end of a test, after the
    // traffic. A hello without a token gives an empty string, which is found in every message and
    // so fails too.
    for (const auto& record : log_.records())
      for (const auto& token : hellos()) EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
  }

  // Declared ahead of everything that may log, so it captures from the start and is destroyed
  // last.
  support::CapturingLogSink log_;
  // First, so that it goes last: the HTTPS client's worker posts to it.
  asio::io_context io_;
  fs::path folder_;
  backend::FakeBackend backend_;
  backend::FakeAnywhere anywhere_;
  relay::FakeRelay relay_;
  AnywhereStores stores_;
  // A throwaway value, replaced in the constructor body by the key from the keychain.
  AnywherePresence::Key key_ = AnywherePresence::Key::generate();
  AnywhereMacRegistration registration_;
  ControlPlaneConnections connections_;
  AnywhereControlPlane plane_;
  std::shared_ptr<support::ScaledTimers> timers_ = std::make_shared<support::ScaledTimers>(speedUp);
  AnywherePresence::Dependencies deps_;
  std::shared_ptr<AnywherePresence> presence_;
  // Shares ownership of the links handed over, so they stay open when the presence drops or is
  // replaced. The destructor closes them.
  std::vector<std::shared_ptr<RelayFrameLink>> links_;
  std::vector<AnywherePresence::State> states_;
};

TEST_F(PresenceFaultTest, ATcpResetReconnectsAfterOneSecondAndTheLinksHandedOverCarryOn) {
  // Pings soon, so the connection has proved itself before the reset.
  deps_.pingInterval = 2;
  start();
  ASSERT_TRUE(waitForProofs(1));

  // A phone's session through the relay, joined before the presence drops.
  asio::io_context phoneIO;
  // The phone uses blocking calls, so its io_context is never run.
  tcp::socket phone(phoneIO);
  phone.connect(tcp::endpoint(asio::ip::address_v4::loopback(), relay_.phonePort()));
  asio::write(phone, asio::buffer(std::string("control\n")));
  ASSERT_TRUE(waitFor([&] { return relay_.joinedSessions() == 1 && !links_.empty(); }));
  auto events = links_[0]->events();
  ASSERT_TRUE(waitFor([&] { return events.size() > 0; }));
  EXPECT_EQ(events.tryPop()->kind, protocol::TransportEvent::Kind::ready);
  pump(400ms);  // two answered pings

  // Taken before the reset, so that the search finds the retry caused by it.
  const auto before = states_.size();
  relay_.resetPresence();
  ASSERT_TRUE(waitForState(Kind::retrying, before));
  // Exactly 1.0: the retry after a proved connection has no random spread, unlike the back-off
  // after a failed attempt further down.
  EXPECT_EQ(firstState(Kind::retrying, before)->after, 1.0) << "an established connection retries after 1 s";
  ASSERT_TRUE(waitForProofs(2));
  EXPECT_EQ(hellos().size(), 2u);
  EXPECT_EQ(hellos()[0], hellos()[1]) << "the credential is reused";
  // Two hellos but one request: the second connection did not go back to the backend.
  EXPECT_EQ(backend_.requestCount(devicePath), 1u);
  bool backLogged = false;
  for (const auto& line : log_.messages("Anywhere"))
    backLogged = backLogged || std::regex_match(line, std::regex("presence back after [0-9]+s \\(presence credential reused\\)"));
  EXPECT_TRUE(backLogged);

  // The relayed link never noticed: a frame from the phone still arrives.
  const auto frame =
      protocol::ProtocolMessage::secureEnvelope({1, protocol::Bytes(100, 0x5A)}).encodeFrame();
  asio::write(phone, asio::buffer(frame));
  ASSERT_TRUE(waitFor([&] { return events.size() > 0; }));
  EXPECT_EQ(events.tryPop()->kind, protocol::TransportEvent::Kind::message);

  // Reset during the handshake: a failed attempt, so 2 s give or take 20 %.
  presence_->stop();
  pump(100ms);
  // Armed while the presence is stopped, so that the hello of the restart is the one it hits.
  relay_.resetNextHello();
  const auto restarted = states_.size();
  presence_->start(registration_);
  ASSERT_TRUE(waitForState(Kind::retrying, restarted));
  const double after = firstState(Kind::retrying, restarted)->after;
  EXPECT_GE(after, 1.6);
  EXPECT_LE(after, 2.4);
  // The hello that was reset gave no proof, so the total goes from two to three.
  ASSERT_TRUE(waitForProofs(3));
  expectNoTokenLogged();
}

TEST_F(PresenceFaultTest, ARelayThatStopsAnsweringPingsIsDroppedAndReconnected) {
  // Has to come before start(), as it applies to the next presence connection. The one after that
  // answers pings again, which lets the second proof stand.
  relay_.deafenNextPresence();
  start();
  ASSERT_TRUE(waitForProofs(1));
  // The ping goes out after 10 s and waits 5 s: 1.5 s of real time.
  ASSERT_TRUE(waitFor([&] { return logged("presence: no pong within 5s; reconnecting"); }, 4s));
  // The close handshake of a silent peer is cut short (2 s), so the new
  // connection follows at once rather than after the opening's 30 s.
  ASSERT_TRUE(waitForProofs(2, 5s));
  EXPECT_EQ(hellos().size(), 2u);
}

TEST_F(PresenceFaultTest, AReusedTokenRefusedAsExpiredIsReplacedByAFreshOne) {
  start();
  ASSERT_TRUE(waitForProofs(1));
  // Armed before the reset, so the reconnect runs into it. The three hellos are then the first
  // one, the refused one with the same token, and one with a new token; the two backend requests
  // belong to the first and the last.
  relay_.refuseNextHello("expired");
  relay_.resetPresence();
  ASSERT_TRUE(waitForProofs(2));
  const auto tokens = hellos();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1], tokens[0]) << "the refused hello reused the cached credential";
  EXPECT_NE(tokens[2], tokens[0]) << "the next one asked the backend anew";
  EXPECT_EQ(backend_.requestCount(devicePath), 2u);
  expectNoTokenLogged();
}

TEST_F(PresenceFaultTest, JunkOnThePresenceSocketEndsTheConnection) {
  start();
  ASSERT_TRUE(waitForProofs(1));
  struct Junk {
    const char* what;
    std::function<void()> send;
  };
  // The binary message states its length of 6 because it begins with zero bytes; built from the
  // bare literal, the string would be empty.
  const std::vector<Junk> junk{
      {"an error", [&] { relay_.sendOnPresence(R"({"type":"error"})"); }},
      {"a binary message", [&] { relay_.sendBinaryOnPresence(std::string("\x00\x00\x00\x02\x01\x01", 6)); }},
      {"a 9 KB text", [&] { relay_.sendOnPresence(std::string(9000, ' ')); }},
      {"text that is no JSON", [&] { relay_.sendOnPresence("{not json"); }},
  };
  // Each piece of junk costs one connection, so the expected total rises by one per round, from 2
  // to 5.
  std::size_t proofs = 1;
  for (const auto& j : junk) {
    const auto before = states_.size();
    j.send();
    EXPECT_TRUE(waitForState(Kind::retrying, before)) << j.what;
    EXPECT_TRUE(waitForProofs(++proofs)) << j.what;
  }
  // Harmless messages are ignored.
  const auto before = states_.size();
  relay_.sendOnPresence(R"({"type":"notice","text":"hi"})");
  relay_.sendOnPresence(R"({"type":"incoming","channel":"audio","session":"x","nonce":"y"})");
  // 300 ms is 3 s for the presence, longer than the 1 s after which a dropped connection would be
  // retried, so a drop would show in states_.
  pump(300ms);
  EXPECT_EQ(states_.size(), before);
  EXPECT_TRUE(links_.empty());
}

TEST_F(PresenceFaultTest, APresenceServingTheSameRegistrationIsKeptAndOneThatChangedStartsAfresh) {
  start();
  ASSERT_TRUE(waitForProofs(1));
  const auto lower = [](const protocol::Uuid& id) {
    auto text = id.uuidString();
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // What each check that reads the registration as the owner's asks of
  // the presence: at sign-in, at a token renewal, when the network changes.
  struct Step {
    const char* what;
    std::function<AnywhereMacRegistration()> registration;
    std::size_t connections;
  };
  // The registrations are functions so that their side effects happen immediately before start():
  // the offer is sent, or the new key is stored and made known to backend and relay. The number is
  // the total of connections expected by the end of the step, so an unchanged total means the
  // presence was kept.
  const std::vector<Step> steps{
      {"the same registration, with an offer on its way", [&] {
         relay_.offer("control");
         return registration_;
       }, 1},
      {"the same registration again", [&] { return registration_; }, 1},
      {"the same registration under a new Anywhere key", [&] {
         key_ = AnywherePresence::Key::generate();
         EXPECT_TRUE(stores_.key.save(key_.rawRepresentation().view(), anywhereSigningKeyAccount));
         anywhere_.registerMac({lowerID(), key_.publicKeyRaw(), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", relay_.url()});
         relay_.trustMacKey(key_.publicKeyRaw());
         return registration_;
       }, 2},
      {"another registration", [&] {
         const AnywhereMacRegistration other{protocol::Uuid::random(), relay_.url()};
         anywhere_.registerMac({lower(other.macCloudID), key_.publicKeyRaw(), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",
                                relay_.url()});
         return other;
       }, 3},
  };
  std::size_t connections = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = states_.size();
    presence_->start(step.registration());
    ASSERT_TRUE(waitForProofs(step.connections));
    // When the total is unchanged, the wait above is met at once. This pause gives a needless
    // reconnect time to show up in the counts below.
    pump(300ms);
    EXPECT_EQ(relay_.presenceConnections(), step.connections);
    EXPECT_EQ(relay_.verifiedProofs(), step.connections);
    EXPECT_EQ(presence_->state().kind, Kind::online);
    if (step.connections == connections) {
      EXPECT_FALSE(firstState(Kind::off, before)) << "the presence never stopped";
    }
    connections = step.connections;
  }
  // The offer made as the first check came in was joined, not lost.
  EXPECT_EQ(relay_.joinedSessions(), 1u);
  EXPECT_EQ(links_.size(), 1u);
}

TEST_F(PresenceFaultTest, AFifthOfferWhileFourRelayedLinksWaitIsRefusedUntilOneIsThrough) {
  start();
  ASSERT_TRUE(waitForProofs(1));
  for (int i = 0; i < 5; ++i) relay_.offer("control");
  ASSERT_TRUE(waitFor([&] { return logged("relay link refused: pre-auth limit"); }));
  ASSERT_TRUE(waitFor([&] { return relay_.joinedSessions() == 4; }));
  // Leaves time for a late join of the fifth offer, which would raise the counts checked next.
  pump(300ms);
  EXPECT_EQ(links_.size(), 4u);
  EXPECT_EQ(relay_.verifiedAccepts(), 4u) << "the fifth offer was never accepted";

  // One link is through its authentication: the next offer is dialled.
  links_[0]->liftPreAuthLimit();
  relay_.offer("control");
  ASSERT_TRUE(waitFor([&] { return relay_.joinedSessions() == 5; }));
  EXPECT_EQ(links_.size(), 5u);
}

TEST_F(PresenceFaultTest, BackendErrorsAndStallsBackOffAndNeverGiveUp) {
  // Three failures, then normal answers. As the script runs out after the third, the fourth
  // request succeeds and the presence comes online.
  backend_.script("POST", devicePath, backend::Answer::json(503, {{"error", "unavailable"}}), 3);
  start();
  ASSERT_TRUE(waitForProofs(1, 8s));
  std::vector<double> delays;
  for (const auto& state : states_)
    if (state.kind == Kind::retrying) delays.push_back(state.after);
  ASSERT_EQ(delays.size(), 3u);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    // Doubles from 2: the bases are 2, 4 and 8 s, and with 20 % either way the ranges are 1.6 to
    // 2.4, 3.2 to 4.8 and 6.4 to 9.6.
    const double base = double(2 << i);
    EXPECT_GE(delays[i], 0.8 * base) << i;
    EXPECT_LE(delays[i], 1.2 * base) << i;
  }
  EXPECT_EQ(backend_.requestCount(devicePath), 4u) << "a 5xx is not retried within the attempt";

  // A stalled request is given up after its limit and sent once more,
  // signed anew; both stalling fails the attempt, and the next one goes on.
  const auto before = states_.size();
  const auto requests = backend_.requestCount(devicePath);
  backend_.script("POST", devicePath, backend::Answer::stall(), 2);
  // A new presence is needed here: with a cached credential it would reach the relay without
  // asking the backend, and the stalls would not be met.
  start();
  ASSERT_TRUE(waitForState(Kind::retrying, before, 5s));
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice,
                            "control-plane anywhere-device: connection failed; retrying once on a new connection"));
  ASSERT_TRUE(waitForProofs(2, 8s));
  auto sent = backend_.requests(devicePath);
  // Two stalled requests of the failed attempt and one that was answered in the next.
  ASSERT_EQ(sent.size(), requests + 3);
  const auto first = json::parse(sent[requests].body), retried = json::parse(sent[requests + 1].body);
  EXPECT_NE(first["request_id"], retried["request_id"]);
  EXPECT_NE(first["sig"], retried["sig"]);
}

TEST_F(PresenceFaultTest, NotFoundOnceStaysLinkedAndTwiceDeletesTheItems) {
  const auto notFound = backend::Answer::json(404, {{"error", "not_found"}});
  // One not_found answer, so the confirming request gets a normal reply. That reply already
  // carries a credential, which explains why two requests are enough.
  backend_.script("POST", devicePath, notFound, 1);
  start();
  ASSERT_TRUE(waitForProofs(1));
  EXPECT_TRUE(logged("presence: not_found was not confirmed; staying linked"));
  EXPECT_EQ(backend_.requestCount(devicePath), 2u) << "the confirmation's credential is the one used";
  EXPECT_TRUE(AnywhereMacRegistration::stored(storesAt(folder_ / "keychain")));

  // Now the confirming request is answered not_found as well, and the link is taken as gone.
  backend_.script("POST", devicePath, notFound, 2);
  start();  // a new presence: nothing cached
  ASSERT_TRUE(waitForState(Kind::unlinked));
  EXPECT_TRUE(logged("presence: this Mac is no longer linked; Anywhere turned off"));
  // Read back through a keychain of its own: the files are gone.
  const auto reread = storesAt(folder_ / "keychain");
  EXPECT_FALSE(AnywhereMacRegistration::stored(reread));
  auto key = AnywhereMacRegistration::signingKey(reread.key);
  // The read itself must succeed and come back empty; a keychain that could not be read would not
  // show that the key was deleted.
  ASSERT_TRUE(key);
  EXPECT_FALSE(*key);
  pump(500ms);
  EXPECT_EQ(presence_->state().kind, Kind::unlinked) << "nothing restarts an unlinked presence";
}

TEST_F(PresenceFaultTest, RefreshFailuresRetryWithinTheCredentialAndNotFoundReconnects) {
  // Refreshes come every 20 s of presence time, 2 s of real time. The 10 s cap below is the step
  // that rate limiting jumps to, hence the 8 to 12 s expected further down.
  deps_.refreshInterval = 20;
  deps_.maxBackoff = 10;
  start();
  ASSERT_TRUE(waitForProofs(1));
  // Scripted after the first proof, so the refreshes meet these answers and not the first connect.
  // They are used up in order: 500, then 429, then a normal answer.
  backend_.script("POST", devicePath, backend::Answer::json(500, {{"error", "boom"}}), 1);
  backend_.script("POST", devicePath, backend::Answer::json(429, {{"error", "slow_down"}}), 1);

  // Finds the first log line with the given failure label and returns its delay in seconds, or
  // nothing if there is none yet. The attempt number is matched but not checked.
  auto retryLine = [&](const std::string& label) -> std::optional<long> {
    const std::regex line("presence refresh failed \\(" + label + "\\); retry [0-9]+ in ([0-9]+)s");
    for (const auto& message : log_.messages("Anywhere")) {
      std::smatch match;
      if (std::regex_match(message, match, line)) return std::stol(match[1]);
    }
    return std::nullopt;
  };
  ASSERT_TRUE(waitFor([&] { return retryLine("server_500").has_value(); }, 15s));
  // The range is 5 s with 20 % either way.
  EXPECT_GE(*retryLine("server_500"), 4);
  EXPECT_LE(*retryLine("server_500"), 6);
  ASSERT_TRUE(waitFor([&] { return retryLine("rate_limited").has_value(); }, 15s));
  EXPECT_GE(*retryLine("rate_limited"), 8) << "rate limiting waits the longest step at once";
  EXPECT_LE(*retryLine("rate_limited"), 12);
  ASSERT_TRUE(waitFor([&] { return logged("presence refresh recovered after 2 failure(s)"); }, 15s));

  // The relay was handed the renewed token on the open connection; the
  // recovery is logged as the message goes out, before the relay has read it.
  auto refreshes = [&] {
    std::vector<std::string> refreshed;
    for (const auto& text : relay_.macTexts()) {
      auto message = json::parse(text, nullptr, false);
      if (message.is_object() && message.value("type", "") == "refresh")
        refreshed.push_back(message.value("presence", ""));
    }
    return refreshed;
  };
  ASSERT_TRUE(waitFor([&] { return !refreshes().empty(); }, 15s));
  const auto refreshed = refreshes();
  // The failed refreshes sent the relay nothing, so one message is expected, with a token other
  // than the hello's.
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_NE(refreshed[0], hellos()[0]);
  EXPECT_EQ(presence_->cachedCredential()->presence.token, refreshed[0]);
  EXPECT_EQ(relay_.verifiedProofs(), 1u) << "the connection stayed up through the failures";

  // not_found while refreshing closes the connection; the next attempt
  // confirms it, is answered, and the computer stays linked.
  backend_.script("POST", devicePath, backend::Answer::json(404, {{"error", "not_found"}}), 2);
  // The refresh uses up the first of the two answers and the new attempt's first request the
  // second. The confirming request then gets a normal reply, so the items are kept.
  ASSERT_TRUE(waitFor([&] { return logged("presence: not_found was not confirmed; staying linked"); }, 15s));
  ASSERT_TRUE(waitForProofs(2));
  EXPECT_TRUE(AnywhereMacRegistration::stored(storesAt(folder_ / "keychain")));
}

TEST_F(PresenceFaultTest, APathChangeDuringBackoffReconnectsAtOnce) {
  // Four failures give steps of about 2, 4, 8 and 16 s. 12.8 is the least the fourth can be, 0.8
  // times 16, and the third reaches at most 9.6, so the wait below stops in the fourth back-off.
  backend_.script("POST", devicePath, backend::Answer::json(502, {{"error", "bad_gateway"}}), 4);
  start();
  ASSERT_TRUE(waitFor([&] { return presence_->state().kind == Kind::retrying && presence_->state().after >= 12.8; },
                      5s));
  // Hearing that there is no network leaves the back-off as it is.
  presence_->networkBack(false);
  pump(100ms);
  EXPECT_EQ(presence_->state().kind, Kind::retrying);
  const auto before = states_.size();
  const auto waitingSince = std::chrono::steady_clock::now();
  presence_->networkBack(true);
  ASSERT_TRUE(waitForProofs(1));
  EXPECT_LT(std::chrono::steady_clock::now() - waitingSince, 6s) << "the 12.8 s or more were not waited out";
  EXPECT_TRUE(logged("presence: network back; reconnecting now"));
  std::vector<Kind> kinds;
  for (std::size_t i = before; i < states_.size(); ++i) kinds.push_back(states_[i].kind);
  // The back-off is ended by stopping and starting over, which is why off comes first; no further
  // retry lies between.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::off, Kind::connecting, Kind::online}));
}

// A release is recorded before it is sent. The first run is killed while
// the backend holds the disable request; the relaunch finds the marker in
// the keychain files and releases before asking anything else.
TEST_F(PresenceFaultTest, AReleaseMarkerOutlivesAKillAndTheRelaunchReleasesFirst) {
  if (const char* root = std::getenv(childMark); root && *root) {
    // The first run: its only end is SIGKILL.
    asio::io_context io;
    // Opens the parent run's keychain and, below, reaches the parent's backend, not those the
    // fixture built for this process.
    auto stores = storesAt(root);
    auto plane = planeFor(std::getenv("ANYWHERE_FAULT_BACKEND"), std::getenv("ANYWHERE_FAULT_CA"));
    // Longer than the parent needs, so the request is still open when the kill comes and the child
    // cannot give up and go on.
    plane.attemptLimit = 60s;
    AnywhereRegistrationLifecycle lifecycle(lifecycleOver(stores, plane, nullptr));
    const auto id = AnywhereMacRegistration::stored(stores)->macCloudID;
    runToEnd(io, lifecycle.release(id), 60s);
    std::_Exit(3);  // the backend answered: not what this run is for
  }

  // A single stall, which the child's disable request takes; the relaunch's request is answered.
  backend_.script("POST", devicePath, backend::Answer::stall(), 1);
  // The child is this same binary, filtered to this one test. With the mark in its environment it
  // enters the branch above.
  auto self = fs::read_symlink("/proc/self/exe").string();
  auto child = testsupport::Child::start(
      {self, "--gtest_filter=PresenceFaultTest.AReleaseMarkerOutlivesAKillAndTheRelaunchReleasesFirst"},
      {{childMark, (folder_ / "keychain").string()},
       {"ANYWHERE_FAULT_BACKEND", backend_.host()},
       {"ANYWHERE_FAULT_CA", backend_.caFile().string()}});
  // Once the backend has the request, the marker must already be in the files; the next line
  // checks it while the child is still alive.
  ASSERT_TRUE(waitFor([&] { return backend_.requestCount(devicePath) == 1; }, 10s));
  EXPECT_EQ(AnywhereMacRegistration::pendingRelease(storesAt(folder_ / "keychain")), registration_.macCloudID);
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  // Waits until the child is really gone, so that it cannot touch the keychain files during the
  // relaunch.
  child.wait();

  // The relaunch.
  const auto stores = storesAt(folder_ / "keychain");
  EXPECT_EQ(AnywhereMacRegistration::pendingRelease(stores), registration_.macCloudID);
  int ownershipAsked = 0;
  AnywhereRegistrationLifecycle lifecycle(lifecycleOver(stores, plane_, &ownershipAsked));
  // A pending release blocks serving even though a registration is still stored.
  EXPECT_FALSE(lifecycle.mayServe());
  EXPECT_EQ(runToEnd(io_, lifecycle.check()), Outcome::released);
  EXPECT_EQ(ownershipAsked, 0);
  EXPECT_EQ(backend_.requestCount("/rest/v1/devices"), 0u);
  auto verified = anywhere_.verifiedBodies("anywhere-device");
  ASSERT_EQ(verified.size(), 1u) << "only the relaunch's disable was answered";
  EXPECT_EQ(verified[0]["action"], "disable");
  EXPECT_TRUE(log_.contains("anywhere-registration", platform::LogLevel::notice,
                            "registration of another account released"));
  // The release has to clear the marker, the registration and the key; new stores show that all
  // three are gone from the files.
  const auto reread = storesAt(folder_ / "keychain");
  EXPECT_FALSE(AnywhereMacRegistration::pendingRelease(reread));
  EXPECT_FALSE(AnywhereMacRegistration::stored(reread));
  EXPECT_FALSE(*AnywhereMacRegistration::signingKey(reread.key));
  EXPECT_TRUE(lifecycle.mayServe());
}

}  // namespace
