// The host program as a whole: started with a temporary home and no display
// or buses, it listens on loopback, lets a trusted phone authenticate, pushes
// the Mac's status and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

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

}  // namespace
