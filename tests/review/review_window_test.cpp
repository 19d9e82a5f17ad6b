#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"
#include "protocol/payloads/base64url.hpp"
#include "review/review_pairing_codes.hpp"
#include "review/review_pairing_window.hpp"
#include "review/review_window_service.hpp"

namespace {

using namespace std::chrono_literals;
using review::Date;
using review::ReviewPairingEnd;
using review::ReviewPairingWindow;
using review::ReviewPairingWindowState;
using review::ReviewWindowOpenError;
using Codes = pairing::ReviewPairingAuthority::AcceptableCodes;
using Kind = ReviewPairingWindowState::Event::Kind;

class MemoryStorage final : public review::ReviewPairingStorage {
 public:
  std::optional<ReviewPairingWindowState> load() override { return stored; }
  std::expected<void, security::KeychainStore::KeychainError> save(
      const std::optional<ReviewPairingWindowState>& state) override {
    ++saves;
    if (failing) return std::unexpected(security::KeychainStore::KeychainError{-34018});
    stored = state;
    return {};
  }
  std::optional<ReviewPairingWindowState> stored;
  bool failing = false;
  int saves = 0;
};

class ScriptedRegistrar final : public review::ReviewWindowRegistrar {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> registerWindow(protocol::Bytes secret,
                                                                          Date expiresAt) override {
    registered.push_back({std::move(secret), expiresAt});
    if (refuse) co_return std::unexpected(std::string("refused"));
    co_return std::expected<void, std::string>{};
  }
  boost::asio::awaitable<std::expected<void, std::string>> close() override {
    ++closes;
    co_return std::unexpected(std::string("offline"));  // ignored by the window
  }
  std::vector<std::pair<protocol::Bytes, Date>> registered;
  bool refuse = false;
  int closes = 0;
};

protocol::Uuid phone(std::uint8_t n) {
  protocol::Uuid id;
  id.bytes.fill(0xA0);
  id.bytes[15] = n;
  return id;
}

struct WindowTest : ::testing::Test {
  const protocol::Bytes tag = protocol::Bytes(16, 0x11);
  const protocol::Bytes otherTag = protocol::Bytes(16, 0x22);
  support::VirtualClock clock = [] {
    support::VirtualClock c;
    c.setWall(Date(std::chrono::seconds(1'800'000'000)));
    return c;
  }();
  Date now() const { return clock.wallNow(); }
  std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
  std::shared_ptr<ScriptedRegistrar> registrar = std::make_shared<ScriptedRegistrar>();
  std::vector<std::vector<protocol::Uuid>> removed;
  std::unique_ptr<ReviewPairingWindow> window = make();

  std::unique_ptr<ReviewPairingWindow> make() {
    auto w = std::make_unique<ReviewPairingWindow>(storage, clock);
    w->onRemove = [this](const std::vector<protocol::Uuid>& ids) { removed.push_back(ids); };
    w->expireIfDue();
    return w;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> op) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
      ASSERT_FALSE(e);
      result = std::move(value);
    });
    io.run();
    EXPECT_TRUE(result);
    return std::move(*result);
  }
  void run(boost::asio::awaitable<void> op) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(op), boost::asio::detached);
    io.run();
  }

  std::expected<ReviewPairingWindowState, ReviewWindowOpenError> open(int days, protocol::Bytes account) {
    return run(window->open(days, std::move(account), registrar));
  }
  void openEligible(int days = 7) {
    window->setEligible(true);
    ASSERT_TRUE(open(days, tag));
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : window->state()->events) out.push_back(e.kind);
    return out;
  }
};

TEST_F(WindowTest, DaysAreClampedToOneToThirty) {
  window->setEligible(true);
  for (auto [days, expected] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {30, 30}, {31, 30}, {400, 30}}) {
    auto state = open(days, tag);
    ASSERT_TRUE(state) << days;
    EXPECT_EQ(state->expiresAt - now(), std::chrono::seconds(expected * 86'400)) << days;
    EXPECT_EQ(state->events.back().days, expected);
    EXPECT_EQ(registrar->registered.back().second, state->expiresAt);
  }
  EXPECT_EQ(storage->stored, window->state());
}

TEST_F(WindowTest, OpeningRegistersTheSecretItStoresAndNeverLogsIt) {
  support::CapturingLogSink log;
  openEligible();
  ASSERT_EQ(registrar->registered.size(), 1u);
  const auto secret = window->state()->secret;
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(registrar->registered[0].first, secret);
  EXPECT_FALSE(window->lastEnd());
  auto codes = run(window->acceptableCodes(tag));
  ASSERT_EQ(codes.kind, Codes::Kind::codes);
  EXPECT_EQ(codes.codes, review::codes(secret, now()));
  run(window->recordWrongCode());
  run(window->recordPairing(phone(1)));
  EXPECT_TRUE(log.contains("Pairing", platform::LogLevel::notice, "review pairing window opened until "));
  EXPECT_TRUE(log.contains("Pairing", platform::LogLevel::notice, "review pairing: paired A0A0A0A0, removed 0"));
  run(window->close(registrar));
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find(protocol::base64Encode(secret)), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(protocol::base64URLEncode(secret)), std::string::npos) << r.message;
    for (const auto& c : codes.codes) EXPECT_EQ(r.message.find(c), std::string::npos) << r.message;
  }
}

TEST_F(WindowTest, OpeningIsRefusedUntilTheBackendSaysThisAccountAndMacMayReview) {
  auto refused = open(7, tag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ReviewWindowOpenError::Kind::notEligible);
  EXPECT_TRUE(registrar->registered.empty());
  window->reconcile({true, false, std::nullopt, std::nullopt});
  EXPECT_FALSE(window->eligible());
  window->reconcile({true, true, std::nullopt, std::nullopt});
  EXPECT_TRUE(window->eligible());
  EXPECT_TRUE(open(7, tag));
}

TEST_F(WindowTest, AFailingRegistrationChangesNothing) {
  openEligible();
  const auto before = *window->state();
  const int saves = storage->saves;
  clock.advance(60s);
  registrar->refuse = true;
  auto failed = open(3, otherTag);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ReviewWindowOpenError::Kind::registrar);
  EXPECT_EQ(window->state(), before);
  EXPECT_EQ(storage->saves, saves);
  EXPECT_TRUE(removed.empty());
}

TEST_F(WindowTest, AFailedSaveClosesTheNewWindowAtTheBackendAgain) {
  window->setEligible(true);
  storage->failing = true;
  auto failed = open(7, tag);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ReviewWindowOpenError::Kind::storage);
  EXPECT_EQ(registrar->registered.size(), 1u);
  EXPECT_EQ(registrar->closes, 1);
  EXPECT_FALSE(window->state());
}

TEST_F(WindowTest, PairingsAndPhonesAreLimited) {
  openEligible();
  for (std::uint8_t n = 1; n <= 4; ++n) run(window->recordPairing(phone(n)));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], std::vector{phone(1)});
  EXPECT_EQ(window->state()->devices.size(), 3u);
  EXPECT_EQ(window->state()->devices.front().id, phone(2));
  EXPECT_EQ(kinds(), (std::vector{Kind::opened, Kind::paired, Kind::paired, Kind::paired, Kind::paired, Kind::replaced}));
  EXPECT_EQ(window->state()->events.back().device, review::deviceText(phone(1)));

  for (std::uint8_t n = 5; n <= 19; ++n) run(window->recordPairing(phone(n)));
  EXPECT_EQ(window->state()->pairings, 19);
  EXPECT_TRUE(run(window->admits(tag)));
  run(window->recordPairing(phone(20)));
  EXPECT_FALSE(run(window->admits(tag)));
  EXPECT_EQ(run(window->acceptableCodes(tag)).kind, Codes::Kind::noWindow);
  EXPECT_TRUE(window->state());  // used up, still open
  EXPECT_TRUE(window->isReviewDevice(phone(20)));
}

TEST_F(WindowTest, OnlyTheWindowsOwnAccountIsAdmitted) {
  openEligible();
  EXPECT_TRUE(run(window->admits(tag)));
  for (const auto& t : {std::optional<protocol::Bytes>{}, std::optional(protocol::Bytes{}), std::optional(otherTag)}) {
    EXPECT_FALSE(run(window->admits(t)));
  }
  EXPECT_EQ(run(window->acceptableCodes(otherTag)).kind, Codes::Kind::noWindow);
  EXPECT_TRUE(window->state());
}

TEST_F(WindowTest, FiveWrongCodesWithinNineHundredSecondsStartACoolDown) {
  struct Case {
    std::vector<int> at;
    bool coolsDown;
  };
  for (const auto& c : {Case{{0, 100, 200, 300, 899}, true}, Case{{0, 100, 200, 300, 900}, false}}) {
    storage->stored.reset();
    window = make();
    openEligible();
    const Date start = now();
    bool cooled = false;
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      clock.setWall(start + std::chrono::seconds(c.at[i]));
      cooled = run(window->recordWrongCode());
      if (i + 1 < c.at.size()) {
        EXPECT_FALSE(cooled);
      }
    }
    EXPECT_EQ(cooled, c.coolsDown) << c.at.back();
    if (c.coolsDown) {
      EXPECT_EQ(window->state()->coolDownUntil, now() + 900s);
      EXPECT_TRUE(window->state()->recentFailures.empty());
      EXPECT_EQ(kinds().back(), Kind::coolDown);
    } else {
      EXPECT_EQ(window->state()->recentFailures.size(), 4u);
    }
  }
}

TEST_F(WindowTest, CodesAreGivenAgainAtExactlyTheEndOfTheCoolDown) {
  openEligible();
  for (int i = 0; i < 5; ++i) run(window->recordWrongCode());
  const Date until = *window->state()->coolDownUntil;
  clock.setWall(until - 1s);
  EXPECT_EQ(run(window->acceptableCodes(tag)).kind, Codes::Kind::coolingDown);
  clock.setWall(until);
  auto codes = run(window->acceptableCodes(tag));
  EXPECT_EQ(codes.kind, Codes::Kind::codes);
  EXPECT_EQ(codes.codes, review::codes(window->state()->secret, until));
  EXPECT_FALSE(window->state()->coolDownUntil);
  EXPECT_EQ(kinds().back(), Kind::resumed);
  EXPECT_EQ(storage->stored, window->state());
}

TEST_F(WindowTest, HistoryKeepsTheLastHundredAtTheNextChange) {
  openEligible();
  for (int i = 0; i < 99; ++i) run(window->recordWrongCode());  // each window of 900 s holds one
  // Re-opening for the same account keeps the history and adds one: 101.
  clock.advance(1000s);
  ASSERT_TRUE(open(7, tag));
  EXPECT_EQ(window->state()->events.size(), 101u);
  run(window->recordPairing(phone(1)));
  ASSERT_EQ(window->state()->events.size(), 100u);
  EXPECT_EQ(kinds().back(), Kind::paired);
}

TEST_F(WindowTest, ReopeningForTheSameAccountKeepsPhonesAndForAnotherEndsTheOld) {
  openEligible();
  run(window->recordPairing(phone(1)));
  for (int i = 0; i < 5; ++i) run(window->recordWrongCode());
  const auto firstSecret = window->state()->secret;
  ASSERT_TRUE(open(2, tag));
  EXPECT_NE(window->state()->secret, firstSecret);
  EXPECT_EQ(window->state()->pairings, 0);
  EXPECT_TRUE(window->state()->recentFailures.empty());
  EXPECT_FALSE(window->state()->coolDownUntil);
  EXPECT_TRUE(window->isReviewDevice(phone(1)));
  EXPECT_TRUE(removed.empty());

  ASSERT_TRUE(open(2, otherTag));
  EXPECT_EQ(removed, (std::vector<std::vector<protocol::Uuid>>{{phone(1)}}));
  EXPECT_FALSE(window->isReviewDevice(phone(1)));
  EXPECT_EQ(kinds(), std::vector{Kind::opened});
  EXPECT_FALSE(window->lastEnd());
}

TEST_F(WindowTest, EndsAndWhatTheyLeave) {
  openEligible(1);
  run(window->recordPairing(phone(1)));
  window->accountChanged(std::nullopt, false);  // restoring
  EXPECT_TRUE(window->state());
  window->accountChanged(tag, true);
  EXPECT_TRUE(window->state());
  window->reconcile({true, true, std::nullopt, 123});
  EXPECT_TRUE(window->state());  // expiry dates are not compared

  window->reconcile({true, true, std::nullopt, std::nullopt});
  EXPECT_EQ(window->lastEnd(), (ReviewPairingEnd{ReviewPairingEnd::Kind::revokedByServer, std::nullopt}));
  EXPECT_FALSE(storage->stored);
  EXPECT_EQ(removed.size(), 1u);

  // Ending with no window changes nothing, yet close still tells the backend.
  run(window->close(registrar));
  EXPECT_EQ(registrar->closes, 1);
  EXPECT_EQ(window->lastEnd()->kind, ReviewPairingEnd::Kind::revokedByServer);

  ASSERT_TRUE(open(1, tag));
  window->accountChanged(otherTag, true);
  EXPECT_EQ(window->lastEnd()->kind, ReviewPairingEnd::Kind::signedOut);
}

TEST_F(WindowTest, AWindowThatRanOutWhileClosedEndsAtStartUpAndHandsOverItsPhones) {
  openEligible(1);
  run(window->recordPairing(phone(1)));
  const Date expiresAt = window->state()->expiresAt;
  clock.setWall(expiresAt);
  window = make();  // a new process: load, onRemove, then expireIfDue
  EXPECT_FALSE(window->state());
  EXPECT_EQ(window->lastEnd(), (ReviewPairingEnd{ReviewPairingEnd::Kind::expired, expiresAt}));
  EXPECT_EQ(removed, (std::vector<std::vector<protocol::Uuid>>{{phone(1)}}));
  EXPECT_FALSE(storage->stored);
}

TEST_F(WindowTest, AskedAtExactlyTheExpiryTheWindowIsClosed) {
  openEligible(1);
  clock.setWall(window->state()->expiresAt - 1s);
  EXPECT_TRUE(run(window->admits(tag)));
  clock.advance(1s);
  EXPECT_FALSE(run(window->admits(tag)));
  EXPECT_EQ(window->lastEnd()->kind, ReviewPairingEnd::Kind::expired);
}

TEST_F(WindowTest, RemovingAPhoneKeepsThePairingCount) {
  openEligible();
  run(window->recordPairing(phone(1)));
  window->removeDevice(phone(9));
  EXPECT_EQ(kinds().back(), Kind::paired);
  window->removeDevice(phone(1));
  EXPECT_FALSE(window->isReviewDevice(phone(1)));
  EXPECT_EQ(window->state()->pairings, 1);
  EXPECT_EQ(kinds().back(), Kind::removed);
  EXPECT_EQ(storage->stored, window->state());
}

TEST_F(WindowTest, WithoutAnAnywhereRegistrationNothingOpensYetCloseStillEnds) {
  openEligible();
  std::shared_ptr<ReviewPairingWindow> shared(window.get(), [](ReviewPairingWindow*) {});
  review::ReviewWindowService service(shared, nullptr);
  auto refused = run(service.open(7, tag));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, session::ReviewPairingError::Kind::notLinked);
  run(service.refresh());  // stops quietly
  EXPECT_TRUE(window->state());
  service.accountChanged(std::nullopt, false);
  EXPECT_TRUE(window->state());
  run(service.close());
  EXPECT_FALSE(window->state());
  EXPECT_EQ(window->lastEnd()->kind, ReviewPairingEnd::Kind::closedByOwner);
  EXPECT_EQ(registrar->closes, 0);
}

}  // namespace
