// A trusted phone against hostile peers that hold and reopen every waiting
// place of the session manager's gates: it authenticates at once, every time,
// and the log stays short.
#include <gtest/gtest.h>

#include "session_host.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/hostile_clients.hpp"

namespace e2e_session {
namespace {

using namespace std::chrono_literals;
using phone::TestPhone;

// How soon the phone is in: at once, on a loaded machine within 2 s. The
// sanitizers slow everything down several times over; there the bound is the
// pre-authentication deadline, past which the phone would have been closed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto roundLimit = std::chrono::milliseconds(pairing::preAuthDeadline);
#else
constexpr auto roundLimit = std::chrono::milliseconds(2s);
#endif

struct Case {
  const char* name;
  bool lan;
  // Enough idle sockets for every place (four per address on the local
  // network), and then some.
  std::vector<std::string> sources;
  int socketsPerSource;
};

TEST(HostileGateEndToEnd, ATrustedPhoneGetsInThroughBothGatesEveryTime) {
#if defined(__SANITIZE_THREAD__)
  // Thousands of connections under ThreadSanitizer take minutes, not seconds;
  // the ASan and plain builds run the flood.
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  support::CapturingLogSink log;
  const auto began = std::chrono::steady_clock::now();
  for (const auto& c : {Case{"lan", true, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 4},
                        Case{"remote", false, {"127.0.0.1"}, 6}}) {
    SCOPED_TRACE(c.name);
    SessionHost host({.gated = true});
    auto identity = host.trustedIdentity();
    const auto port = c.lan ? host.lanPort() : host.port();

    protocol::HelloPayload trickled;
    trickled.deviceID = protocol::Uuid::random();
    trickled.deviceName = "Trickle";
    trickled.deviceModel = "iPhone15,2";
    auto helloFrame = protocol::ProtocolMessage::hello(trickled).encodeFrame();
    support::HostileClients hostile({port, c.sources, c.socketsPerSource, helloFrame, "127.0.0.5"});
    ASSERT_TRUE(host.pumpUntil([&] { return hostile.connections() > 100; }));

    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      const auto start = std::chrono::steady_clock::now();
      // A phone whose connection ends before it is in dials again, as a real
      // one does; it must still be in within the round's limit.
      auto phone = host.whilePumping([&]() -> std::unique_ptr<TestPhone> {
        while (std::chrono::steady_clock::now() - start < roundLimit) {
          auto p = TestPhone::connect(port, identity);
          TestPhone::SessionOptions options;
          options.phoneLink = c.lan ? protocol::LinkClass::lan : protocol::LinkClass::remote;
          if (p && p->authenticateSession(host.mac(), options).authenticated()) return p;
        }
        return nullptr;
      });
      ASSERT_TRUE(phone);
      EXPECT_LT(std::chrono::steady_clock::now() - start, roundLimit);
      phone->close();
      host.pumpUntil([] { return false; }, 100ms);
    }
    EXPECT_GT(hostile.connections(), 200u);
  }
  // Thousands of connections came and went; the log keeps a few lines of each
  // kind per 10-s interval and counts the rest. A slow (sanitizer) run spans
  // more intervals.
  const auto intervals = static_cast<std::size_t>((std::chrono::steady_clock::now() - began) / 10s) + 1;
  EXPECT_LT(log.records().size(), 90u + 60u * intervals);
}

}  // namespace
}  // namespace e2e_session
