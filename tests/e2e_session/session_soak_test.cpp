// Twenty phones held connected with pings while others connect and drop;
// afterwards nothing of theirs is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "session_host.hpp"

namespace e2e_session {
namespace {

using namespace std::chrono_literals;
using phone::TestPhone;
using protocol::MessageKind;
using protocol::ProtocolMessage;

// Twenty threads each keep one phone, one more thread takes the forty others through in turn, and
// the test's own thread runs the host.
TEST(SessionSoak, TwentyPhonesStayWhileOthersComeAndGo) {
  constexpr int steady = 20;
  constexpr int churn = 40;
  SessionHost host;
  // All identities are trusted before a thread starts, so the trust store isn't changed from here
  // while phones authenticate. The threads only read these vectors.
  std::vector<TestPhone::Identity> steadyIDs, churnIDs;
  for (int i = 0; i < steady; ++i) steadyIDs.push_back(host.trustedIdentity("Steady " + std::to_string(i)));
  for (int i = 0; i < churn; ++i) churnIDs.push_back(host.trustedIdentity("Churn " + std::to_string(i)));

  std::atomic<int> failures{0};
  std::atomic<int> pongs{0};
  const auto mac = host.mac();
  const auto port = host.port();
  auto soak = [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < steady; ++i) {
      threads.emplace_back([&, i] {
        auto phone = TestPhone::connect(port, steadyIDs[i]);
        if (!phone || !phone->authenticateSession(mac).authenticated()) {
          ++failures;
          return;
        }
        const auto end = std::chrono::steady_clock::now() + 20s;
        std::uint64_t token = 0;
        while (std::chrono::steady_clock::now() < end) {
          phone->sendSealed(ProtocolMessage::ping(++token));
          bool answered = false;
          for (int tries = 0; tries < 10 && !answered; ++tries) {
            auto message = phone->receiveSealed(1s);
            if (!message) break;
            // Each ping has a new number and only the pong with that number counts. Other messages
            // are skipped, up to ten reads a ping, while a second of silence ends the wait as a
            // failure.
            answered = message->kind == MessageKind::pong && *message->payloadAs<std::uint64_t>() == token;
          }
          if (!answered) {
            ++failures;
            return;
          }
          ++pongs;
          std::this_thread::sleep_for(200ms);
        }
        // The steady phones announce their end and the others just close. The checks on
        // reconnectingPeers at the end rest on this difference.
        phone->sendSealed(ProtocolMessage::sessionClosing());
        phone->close();
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < churn; ++i) {
        auto phone = TestPhone::connect(port, churnIDs[i]);
        if (!phone || !phone->authenticateSession(mac).authenticated()) {
          ++failures;
          continue;
        }
        phone->sendSealed(ProtocolMessage::ping(1));
        (void)phone->receiveSealed(1s);
        phone->close();
        std::this_thread::sleep_for(300ms);
      }
    });
    for (auto& thread : threads) thread.join();
    return true;
  };
  // soak blocks in join() until its phones are done, and they need the host, so it can't run on
  // the thread that pumps.
  auto future = std::async(std::launch::async, soak);
  // Virtual time keeps pace with real time, so liveness watches run.
  auto lastTick = std::chrono::steady_clock::now();
  host.pumpUntil(
      [&] {
        if (std::chrono::steady_clock::now() - lastTick >= 1s) {
          // Taking the current time, not lastTick plus 1 s, means virtual time may fall behind
          // real time but doesn't overtake it.
          lastTick = std::chrono::steady_clock::now();
          host.timers().advance(1s);
        }
        return future.wait_for(0s) == std::future_status::ready;
      },
      60s);
  ASSERT_TRUE(future.get());
  EXPECT_EQ(failures.load(), 0);
  // With 200 ms between pings a phone manages at most about 100 in 20 s. More than 400 in all asks
  // for a fifth of that on average, which leaves room for a slow machine.
  EXPECT_GT(pongs.load(), steady * 20);

  ASSERT_TRUE(host.pumpUntil([&] { return host.manager().servedLinkCount() == 0; }));
  EXPECT_TRUE(host.manager().connectedPeers().empty());
  EXPECT_TRUE(host.manager().controlRoutes().routes.empty());
  EXPECT_EQ(host.manager().linkClassCount(), 0u);
  EXPECT_EQ(host.manager().closingConnectionCount(), 0u);
  EXPECT_EQ(host.access().liveLinkCount(), 0u);
  for (const auto& id : steadyIDs) EXPECT_FALSE(host.manager().reconnectingPeers().contains(id.deviceID));
  // Every phone that dropped unannounced is still within its window of 120 s: the pump is limited
  // to 60 s, and virtual time goes no faster.
  EXPECT_EQ(host.manager().reconnectingPeers().size(), static_cast<std::size_t>(churn));
  // This takes even the last drop past its window.
  host.timers().advance(121s);
  EXPECT_TRUE(host.manager().reconnectingPeers().empty());
}

}  // namespace
}  // namespace e2e_session
