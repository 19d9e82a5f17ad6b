// The registration lifecycle with fake dependencies: every outcome of a
// check and of a release, overlapping checks, the release marker taking
// precedence, link requests that release a held registration, and retries.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>

#include "anywhere/registration_lifecycle.hpp"
#include "platform/async_queue.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace anywhere;
namespace asio = boost::asio;
using Lifecycle = AnywhereRegistrationLifecycle;
using Outcome = Lifecycle::Outcome;
using Ownership = Lifecycle::Ownership;
using Failure = AnywhereControlPlane::Failure;
using OwnershipResult = std::expected<Ownership, AnywhereControlPlane::Error>;
using DisableResult = std::expected<void, Lifecycle::DisableError>;

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() {
    Lifecycle::Dependencies deps;
    deps.registration = [this] { return registration_; };
    deps.ownership = [this](protocol::Uuid) -> asio::awaitable<OwnershipResult> {
      ++ownershipQueries_;
      platform::AsyncQueue<OwnershipResult> reply;
      waitingQueries_.push_back(reply);
      auto answer = co_await reply.pop();
      co_return answer ? *answer : OwnershipResult(std::unexpected(Failure{Failure::Kind::network, {}, 0}));
    };
    deps.disable = [this](protocol::Uuid id) -> asio::awaitable<DisableResult> {
      disabled_.push_back(id);
      DisableResult answer = disableAnswers_.empty() ? DisableResult{} : disableAnswers_.front();
      if (!disableAnswers_.empty()) disableAnswers_.pop_front();
      co_return answer;
    };
    deps.forget = [this](protocol::Uuid id) {
      forgotten_.push_back(id);
      if (registration_ == id) registration_.reset();
    };
    deps.pendingRelease = [this] { return marker_; };
    deps.setPendingRelease = [this](std::optional<protocol::Uuid> id) {
      if (markerWritesFail_) return false;
      marker_ = id;
      return true;
    };
    lifecycle_ = std::make_unique<Lifecycle>(deps);
    lifecycle_->onResume = [this] { ++resumed_; };
    lifecycle_->onEndSessions = [this]() -> asio::awaitable<void> {
      ++sessionEnds_;
      co_return;
    };
  }

  template <typename T>
  std::shared_ptr<std::optional<T>> launch(asio::awaitable<T> work) {
    auto result = std::make_shared<std::optional<T>>();
    asio::co_spawn(
        io_, [](asio::awaitable<T> work, std::shared_ptr<std::optional<T>> result) -> asio::awaitable<void> {
          result->emplace(co_await std::move(work));
        }(std::move(work), result),
        asio::detached);
    io_.restart();
    io_.poll();
    return result;
  }
  void answerOwnership(OwnershipResult answer) {
    ASSERT_FALSE(waitingQueries_.empty());
    waitingQueries_.front().push(answer);
    waitingQueries_.pop_front();
    io_.restart();
    io_.poll();
  }
  Outcome checkAnswered(OwnershipResult answer) {
    auto result = launch(lifecycle_->check());
    if (!*result) answerOwnership(answer);
    EXPECT_TRUE(*result);
    return result->value_or(Outcome::superseded);
  }
  static OwnershipResult unreadable() { return std::unexpected(Failure{Failure::Kind::server, {}, 500}); }
  static DisableResult failingDisable(Failure::Kind kind) {
    return std::unexpected(Lifecycle::DisableError(AnywhereControlPlane::Error(Failure{kind, {}, 0})));
  }

  support::CapturingLogSink log_;
  asio::io_context io_;
  std::optional<protocol::Uuid> registration_ = protocol::Uuid::random();
  std::optional<protocol::Uuid> marker_;
  bool markerWritesFail_ = false;
  // One reply channel per query still waiting, oldest first.
  std::deque<platform::AsyncQueue<OwnershipResult>> waitingQueries_;
  std::deque<DisableResult> disableAnswers_;
  std::vector<protocol::Uuid> disabled_, forgotten_;
  int ownershipQueries_ = 0, resumed_ = 0, sessionEnds_ = 0;
  std::unique_ptr<Lifecycle> lifecycle_;
};

TEST_F(LifecycleTest, ACheckGivesEveryOwnershipOutcome) {
  const auto id = *registration_;
  EXPECT_EQ(checkAnswered(Ownership::owned), Outcome::resumed);
  EXPECT_EQ(resumed_, 1);
  EXPECT_TRUE(lifecycle_->mayServe());

  EXPECT_EQ(checkAnswered(unreadable()), Outcome::unverified);
  EXPECT_EQ(resumed_, 2) << "an unreadable check serves as before";
  EXPECT_TRUE(lifecycle_->needsCheck());
  EXPECT_TRUE(lifecycle_->mayServe());
  EXPECT_TRUE(log_.contains("anywhere-registration", platform::LogLevel::notice,
                            "registration check unreadable; presence as before, checked again later"));

  EXPECT_EQ(checkAnswered(Ownership::notOwned), Outcome::heldForAnotherAccount);
  EXPECT_EQ(sessionEnds_, 1);
  EXPECT_EQ(lifecycle_->heldForAnotherAccount(), id);
  EXPECT_FALSE(lifecycle_->mayServe());
  EXPECT_FALSE(lifecycle_->needsCheck());

  // A later check (another account signed in) can find it owned again.
  EXPECT_EQ(checkAnswered(Ownership::owned), Outcome::resumed);
  EXPECT_TRUE(lifecycle_->mayServe());

  EXPECT_EQ(checkAnswered(Ownership::revoked), Outcome::forgotten);
  EXPECT_EQ(forgotten_, std::vector{id});
  EXPECT_EQ(sessionEnds_, 2);

  EXPECT_EQ(**launch(lifecycle_->retry(true)), std::nullopt) << "needsCheck is clear";
  EXPECT_EQ(*launch(lifecycle_->check()), Outcome::notLinked);
  EXPECT_EQ(ownershipQueries_, 5);
}

TEST_F(LifecycleTest, ANewerCheckOrAResetSupersedesOneStillWaiting) {
  auto first = launch(lifecycle_->check());
  EXPECT_FALSE(lifecycle_->mayServe()) << "not served while checking";
  auto second = launch(lifecycle_->check());
  answerOwnership(Ownership::notOwned);
  answerOwnership(Ownership::owned);
  EXPECT_EQ(**first, Outcome::superseded);
  EXPECT_EQ(**second, Outcome::resumed);
  EXPECT_TRUE(lifecycle_->mayServe());
  EXPECT_FALSE(lifecycle_->heldForAnotherAccount());

  auto waiting = launch(lifecycle_->check());
  lifecycle_->reset();
  EXPECT_TRUE(lifecycle_->mayServe());
  answerOwnership(Ownership::notOwned);
  EXPECT_EQ(**waiting, Outcome::superseded);
  EXPECT_FALSE(lifecycle_->heldForAnotherAccount());
}

TEST_F(LifecycleTest, AReleaseGivesEachOfItsOutcomesAndKeepsTheMarkerUntilConfirmed) {
  struct Case {
    std::optional<DisableResult> disable;
    bool markerFails;
    Outcome outcome;
    bool forgotten;
    bool markerLeft;
  };
  const Case cases[] = {
      {DisableResult{}, false, Outcome::released, true, false},
      {failingDisable(Failure::Kind::notFound), false, Outcome::released, true, false},
      {DisableResult(std::unexpected(Lifecycle::DisableError(Lifecycle::KeyMissing{}))), false, Outcome::cannotRelease,
       true, false},
      {failingDisable(Failure::Kind::network), false, Outcome::releasePending, false, true},
      {DisableResult(std::unexpected(Lifecycle::DisableError(Lifecycle::KeyUnreadable{"keychain"}))), false,
       Outcome::releasePending, false, true},
      {std::nullopt, true, Outcome::notRecorded, false, false},
  };
  for (const auto& c : cases) {
    const auto id = protocol::Uuid::random();
    registration_ = id;
    marker_.reset();
    forgotten_.clear();
    disabled_.clear();
    markerWritesFail_ = c.markerFails;
    if (c.disable) disableAnswers_ = {*c.disable};
    EXPECT_EQ(*launch(lifecycle_->release(id)), c.outcome) << int(c.outcome);
    EXPECT_EQ(!forgotten_.empty(), c.forgotten) << int(c.outcome);
    EXPECT_EQ(marker_.has_value(), c.markerLeft) << int(c.outcome);
    EXPECT_EQ(disabled_.empty(), c.markerFails) << "nothing is sent unrecorded";
    EXPECT_EQ(lifecycle_->mayServe(), !c.markerLeft);
  }
  EXPECT_TRUE(log_.contains("anywhere-registration", platform::LogLevel::error,
                            "registration cannot be released from this Mac (its key is gone); its account must remove it"));
  EXPECT_TRUE(log_.contains("anywhere-registration", platform::LogLevel::notice,
                            "registration release not confirmed (network"));
  EXPECT_TRUE(log_.contains("anywhere-registration", platform::LogLevel::error,
                            "registration release not recorded; not sent"));

  // A backend's own text in the line is clipped and its control characters
  // escaped.
  registration_ = protocol::Uuid::random();
  marker_.reset();
  markerWritesFail_ = false;
  disableAnswers_ = {DisableResult(std::unexpected(Lifecycle::DisableError(AnywhereControlPlane::Error(
      Failure{Failure::Kind::conflict, "busy\r\nforged\x7f" + std::string(1000, 'y'), 0}))))};
  EXPECT_EQ(*launch(lifecycle_->release(*registration_)), Outcome::releasePending);
  std::optional<std::string> line;
  for (const auto& record : log_.records())
    if (record.message.starts_with("registration release not confirmed (conflict(")) line = record.message;
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("registration release not confirmed (conflict(busy\\x0d\\x0aforged\\x7fyyy")) << *line;
  EXPECT_TRUE(line->ends_with("); retried later"));
  EXPECT_LE(line->size(), std::string("registration release not confirmed (); retried later").size() +
                              200);
}

TEST_F(LifecycleTest, AStoredMarkerIsReleasedBeforeAnyOwnershipQuery) {
  // As after a relaunch: the marker outlived the process.
  const auto old = protocol::Uuid::random();
  marker_ = old;
  disableAnswers_ = {failingDisable(Failure::Kind::server)};
  EXPECT_EQ(*launch(lifecycle_->check()), Outcome::releasePending);
  EXPECT_EQ(**launch(lifecycle_->retry(false)), std::optional(Outcome::released));
  EXPECT_EQ(ownershipQueries_, 0);
  EXPECT_EQ(disabled_, (std::vector{old, old}));
  EXPECT_FALSE(marker_);
  EXPECT_EQ(**launch(lifecycle_->retry(false)), std::nullopt);
}

TEST_F(LifecycleTest, ALinkRequestReleasesAHeldRegistrationFirst) {
  EXPECT_TRUE(**launch(lifecycle_->allowsLink()));
  EXPECT_TRUE(disabled_.empty());

  const auto id = *registration_;
  EXPECT_EQ(checkAnswered(Ownership::notOwned), Outcome::heldForAnotherAccount);
  disableAnswers_ = {failingDisable(Failure::Kind::network)};
  EXPECT_FALSE(**launch(lifecycle_->allowsLink()));
  EXPECT_EQ(marker_, id);
  EXPECT_TRUE(**launch(lifecycle_->allowsLink()));
  EXPECT_FALSE(marker_);
  EXPECT_FALSE(lifecycle_->heldForAnotherAccount());
  EXPECT_EQ(forgotten_, std::vector{id});
  EXPECT_TRUE(lifecycle_->mayServe());

  // A retry with recheck repeats an unreadable check only when asked to.
  registration_ = protocol::Uuid::random();
  EXPECT_EQ(checkAnswered(unreadable()), Outcome::unverified);
  EXPECT_EQ(**launch(lifecycle_->retry(false)), std::nullopt);
  auto again = launch(lifecycle_->retry(true));
  answerOwnership(Ownership::owned);
  EXPECT_EQ(**again, std::optional(Outcome::resumed));
}

}  // namespace
