/*
 * Checks that calls made from the link side reach the pairing state on the host side and that
 * their results come back. Two io_contexts stand in for the two threads and are polled in turn by
 * the test itself, so the hops between them happen in a repeatable order. Operations are spawned
 * on link through run() or start(), while button presses and the window are posted to host.
 * Observers record whether they ran inside the host context, which proves where a change took
 * place.
 */
#include "pairing/host_pairing_authority.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/virtual_time.hpp"

namespace pairing {
namespace {

using namespace std::chrono_literals;
using Decision = PairingRequestGate::Decision;

protocol::Uuid phone(std::uint8_t n) {
  protocol::Uuid id;
  id.bytes[15] = n;
  return id;
}

// The authenticator's link task runs on `link`; the pairing state lives on `host`.
class HostPairingAuthorityTest : public ::testing::Test {
 protected:
  // Polls both contexts until a full round runs no handler, since work on one side may post to the
  // other. restart() is needed each round because a context that has run out of work counts as
  // stopped and would poll nothing.
  void drain() {
    for (;;) {
      link.restart();
      host.restart();
      if (link.poll() + host.poll() == 0) return;
    }
  }

  // Runs one operation from the link side and returns its result once drained.
  template <typename T>
  std::shared_ptr<std::optional<T>> start(boost::asio::awaitable<T> op) {
    // Shared with the completion handler, because an operation may still be waiting when start()
    // returns. The caller then holds an empty optional that a later drain() fills.
    auto result = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(link, std::move(op), [result](std::exception_ptr e, T value) {
      ASSERT_FALSE(e);
      *result = std::move(value);
    });
    drain();
    return result;
  }
  template <typename T>
  T run(boost::asio::awaitable<T> op) {
    // Only for operations that finish without outside help. A wait for a button press has to go
    // through start(), so that the test can press the button in between.
    auto result = start(std::move(op));
    EXPECT_TRUE(result->has_value());
    return std::move(**result);
  }
  void run(boost::asio::awaitable<void> op) {
    bool done = false;
    boost::asio::co_spawn(link, std::move(op), [&](std::exception_ptr e) {
      ASSERT_FALSE(e);
      done = true;
    });
    drain();
    EXPECT_TRUE(done);
  }

  // Rejections reported after this call are appended to ends, which must therefore outlive the
  // request; with null they are dropped.
  Decision requestPairing(std::uint8_t n, std::vector<PairingRejection>* ends = nullptr) {
    return run(authority.requestPairing(phone(n), "Phone", "Model", [ends](PairingRejection r) {
      if (ends) ends->push_back(r);
    }));
  }
  PairingCodeState codeState() { return run(authority.codeState(clock.continuousNow())); }

  boost::asio::io_context host;
  boost::asio::io_context link;
  support::VirtualClock clock;
  support::VirtualTimers timers{host, clock};
  PairingCoordinator coordinator{clock, [] { return 314159u; }};
  // One entry per time the window is raised, true if that happened inside the host context.
  std::vector<bool> windowRaisedOnHost;
  PairingRequestCenter requests{coordinator, host.get_executor(), timers,
                                [this] { windowRaisedOnHost.push_back(host.get_executor().running_in_this_thread()); }};
  HostPairingAuthority authority{coordinator, requests, host.get_executor()};
};

TEST_F(HostPairingAuthorityTest, CodeOperationsReachTheCoordinatorOnTheHost) {
  std::vector<bool> changesOnHost;
  auto watch = coordinator.outcome().subscribe(
      [&](const auto&) { changesOnHost.push_back(host.get_executor().running_in_this_thread()); });

  EXPECT_EQ(codeState(), PairingCodeState::noCode());
  // Posted rather than called directly, since a direct call would run outside the host context and
  // the watch above would record false.
  boost::asio::post(host, [this] { coordinator.ensureCode(); });  // the window, on the host thread
  drain();
  EXPECT_EQ(codeState(), PairingCodeState::active("314159"));
  for (int i = 0; i < 4; ++i) run(authority.recordFailedAttempt());
  EXPECT_EQ(codeState(), PairingCodeState::active("314159"));
  run(authority.recordFailedAttempt());
  EXPECT_EQ(codeState(), PairingCodeState::lockedOut());
  EXPECT_EQ(coordinator.outcome().value(), PairingCoordinator::Outcome::lockedOut());

  run(authority.markPaired());
  EXPECT_EQ(coordinator.outcome().value(), PairingCoordinator::Outcome::paired());
  // No code on show: the failure is still published.
  run(authority.fail(PairingFailure::macNeedsUpdate));
  EXPECT_EQ(coordinator.outcome().value(), PairingCoordinator::Outcome::failed(PairingFailure::macNeedsUpdate));
  // Four announcements of the outcome: cleared by ensureCode(), then locked out, paired and
  // failed. The first four wrong codes leave the outcome alone and add nothing.
  EXPECT_EQ(changesOnHost, (std::vector<bool>{true, true, true, true}));
}

TEST_F(HostPairingAuthorityTest, RequestAnswerAndDecline) {
  std::vector<PairingRejection> ends;
  ASSERT_EQ(requestPairing(1, &ends), Decision::ask);
  EXPECT_EQ(windowRaisedOnHost, std::vector<bool>{true});
  auto answer = start(authority.answer(phone(1)));
  EXPECT_FALSE(answer->has_value());
  boost::asio::post(host, [this] { requests.decline(); });
  drain();
  // An empty optional never equals false, so this checks both that the wait was resumed and that
  // the answer was no.
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(ends, std::vector<PairingRejection>{PairingRejection::declined});
  EXPECT_EQ(requestPairing(1), Decision::coolingDown);
}

TEST_F(HostPairingAuthorityTest, AcceptThenProceed) {
  ASSERT_EQ(requestPairing(1), Decision::ask);
  auto answer = start(authority.answer(phone(1)));
  boost::asio::post(host, [this] { requests.accept(); });
  drain();
  EXPECT_EQ(*answer, true);
  EXPECT_TRUE(run(authority.mayPairWithoutAsking(phone(1))));
  // A code is on show now, but it belongs to the phone that was accepted, so another phone may not
  // use it.
  EXPECT_FALSE(run(authority.mayPairWithoutAsking(phone(2))));
  EXPECT_EQ(codeState(), PairingCodeState::active("314159"));
}

TEST_F(HostPairingAuthorityTest, WithdrawOnlyTheShownRequest) {
  std::vector<PairingRejection> ends;
  ASSERT_EQ(requestPairing(1, &ends), Decision::ask);
  auto answer = start(authority.answer(phone(1)));
  // Naming a phone that is not being asked about must leave both the prompt and the waiting flow
  // untouched.
  run(authority.withdraw(phone(2)));
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(requests.phase().value().has_value());
  run(authority.withdraw(phone(1)));
  EXPECT_EQ(*answer, false);
  // Withdrawing resumes the waiter with false but reports no rejection, unlike a decline.
  EXPECT_TRUE(ends.empty());
  EXPECT_FALSE(requests.phase().value().has_value());
}

TEST_F(HostPairingAuthorityTest, MayPairWithoutAsking) {
  // Never asked, no code.
  EXPECT_FALSE(run(authority.mayPairWithoutAsking(phone(1))));
  // The code screen opened without a request: any phone may go on, also once expired.
  coordinator.ensureCode();
  // 200 s outlasts the 180 s lifetime, so the next check runs against an expired code.
  timers.advance(200s);
  EXPECT_TRUE(run(authority.mayPairWithoutAsking(phone(1))));
  // Another phone's request is pending.
  coordinator.dismissCode();
  ASSERT_EQ(requestPairing(2), Decision::ask);
  // A code alone is not enough: while phone 2 is being asked about, phone 1 is refused even though
  // a code is on show.
  coordinator.ensureCode();
  EXPECT_FALSE(run(authority.mayPairWithoutAsking(phone(1))));
}

}  // namespace
}  // namespace pairing
