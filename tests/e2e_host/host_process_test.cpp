// The host program as a whole: started with a temporary home and no display
// or buses, it listens on loopback, lets a trusted phone authenticate, pushes
// the Mac's status and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using HostProcess = e2e_input::HostFixture;

TEST_F(HostProcess, TrustedPhoneAuthenticatesGetsTheStatusAndTheHostEndsOnSigterm) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  const auto port = listenOnFreePort();
  auto host = start();

  auto phone = connectWhenListening(port, identity);
  ASSERT_TRUE(phone) << log();
  auto exchange = phone->authenticateSession(*mac);
  ASSERT_TRUE(exchange.ack && exchange.ack->accepted) << log();
  EXPECT_EQ(exchange.ack->deviceID, mac->id);
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();

  bool gotStatus = false;
  for (int i = 0; i < 20 && !gotStatus; ++i) {
    auto message = phone->receiveSealed(5s);
    if (!message) break;
    gotStatus = message->kind == protocol::MessageKind::macStatus;
  }
  EXPECT_TRUE(gotStatus) << log();

  host->signal(SIGTERM);
  auto status = host->wait(5s);
  ASSERT_TRUE(status) << "the host did not end within 5 s\n" << log();
  ASSERT_TRUE(WIFEXITED(*status)) << log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log();
  EXPECT_TRUE(phone->waitForClose(2s));
  // It said what it runs without.
  const auto text = log();
  EXPECT_NE(text.find("The system bus is unavailable"), std::string::npos) << text;
}

// The host keeps what it read of the trusted phones' records, and a session
// reads a record once per step: the files stay the truth. Another process
// trusting a phone, re-pairing it with another key or removing it while the
// host runs is seen by the next session; a phone forgetting itself during a
// session ends it, and its next session is refused.
TEST_F(HostProcess, TrustedRecordsChangedWhileTheHostRunsDecideTheNextSession) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  const auto port = listenOnFreePort();
  auto host = start();
  phone::TestPhone::Identity first;
  phone::TestPhone::Identity rekeyed;
  rekeyed.deviceID = first.deviceID;
  // What the phone of `identity` gets for one session, closed after it.
  auto session = [&](const phone::TestPhone::Identity& identity) -> std::string {
    auto phone = connectWhenListening(port, identity);
    if (!phone) return "no connection";
    auto exchange = phone->authenticateSession(*mac);
    if (!exchange.ack) return "no answer";
    if (!exchange.ack->accepted) return exchange.ack->reason.value_or("declined");
    return exchange.authenticated() ? "authenticated" : exchange.reason();
  };
  const auto record = root_ / "data" / "MacTavrin" / "keychain" / "default" / "com.sorvell.trusteddevices" / first.deviceID.uuidString();
  {
    SCOPED_TRACE("a stranger, and then trusted by another process");
    EXPECT_EQ(session(first), "v2.phone_not_recognized") << log();
    ASSERT_TRUE(trust(first));
    EXPECT_EQ(session(first), "authenticated") << log();
    EXPECT_EQ(session(first), "authenticated") << log();
  }
  {
    SCOPED_TRACE("re-paired elsewhere with another key");
    ASSERT_TRUE(trust(rekeyed));
    EXPECT_NE(session(first), "authenticated") << log();
    EXPECT_EQ(session(rekeyed), "authenticated") << log();
  }
  {
    SCOPED_TRACE("its record removed by another process");
    ASSERT_TRUE(fs::remove(record));
    EXPECT_EQ(session(rekeyed), "v2.phone_not_recognized") << log();
  }
  {
    SCOPED_TRACE("forgotten by the phone during a session");
    ASSERT_TRUE(trust(first));
    auto phone = connectWhenListening(port, first);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->authenticateSession(*mac).authenticated()) << log();
    ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::pairingForgotten()));
    EXPECT_TRUE(phone->waitForClose(5s)) << log();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(session(first), "v2.phone_not_recognized") << log();
  }
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(5s)) << log();
}

TEST_F(HostProcess, AStrangerIsRefusedAndSigintEndsTheHostToo) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  const auto port = listenOnFreePort();
  auto host = start();

  auto phone = connectWhenListening(port, phone::TestPhone::Identity{});
  ASSERT_TRUE(phone) << log();
  auto exchange = phone->authenticateSession(*mac);
  ASSERT_TRUE(exchange.ack);
  EXPECT_FALSE(exchange.ack->accepted);
  EXPECT_EQ(exchange.ack->reason, "v2.phone_not_recognized");

  host->signal(SIGINT);
  auto status = host->wait(5s);
  ASSERT_TRUE(status) << log();
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log();
}

TEST_F(HostProcess, ProbeModeAnswersOneByteAndNeverListens) {
  const auto port = listenOnFreePort();
  testsupport::Xvfb xvfb({640, 480});
  ASSERT_TRUE(xvfb.running());

  struct Case {
    bool display;
    std::string answer;
  };
  for (const auto& c : {Case{false, "0"}, Case{true, "1"}}) {
    SCOPED_TRACE(c.display ? "with a display" : "without a display");
    if (c.display) environment_["DISPLAY"] = xvfb.name();
    else environment_.erase("DISPLAY");
    auto probe = start({"--probe-screen-recording"});
    auto status = probe->wait(5s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(log(), c.answer);
    EXPECT_FALSE(phone::TestPhone::connect(port)) << "the probe listened";
  }
  // The probe built nothing: no identity was made.
  EXPECT_FALSE(fs::exists(root_ / "data" / "MacTavrin" / "keychain" / "default" / "com.sorvell.identity"));
}

// A TCP connection to 127.0.0.1 at `port`, closed at once; whether the
// connection was accepted by the system.
bool connects(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST_F(HostProcess, InTestModeTheListenerSeesItsOwnAdvertisementAndStaysUp) {
  ASSERT_TRUE(macIdentity());
  const auto port = listenOnFreePort();
  // Forty looks for the advertisement in the twenty seconds below; each miss
  // would count towards a rebuild, which refuses connections for a moment.
  environment_["MACTAVRIN_WATCHDOG_INTERVAL_MS"] = "500";
  auto host = start();
  const auto listening = std::chrono::steady_clock::now() + 10s;
  while (!connects(port) && std::chrono::steady_clock::now() < listening) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(connects(port)) << log();

  int attempts = 0;
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    ++attempts;
    if (!connects(port)) ++refused;
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(refused, 0) << "of " << attempts << "\n" << log();
  const auto text = log();
  EXPECT_EQ(text.find("Bonjour probe missed"), std::string::npos) << text;
  EXPECT_NE(text.find("Advertising _sorvell._tcp on port " + std::to_string(port)), std::string::npos) << text;
}

}  // namespace
