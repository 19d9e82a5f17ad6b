// The real host with its window on a display of the test's own, whose X
// server goes away under it: alone, or together with SIGTERM as a logout
// brings them. The host ends by itself with status 0 every time, says why
// in one line, and leaves every store readable.
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e_window/window_fixture.hpp"
#include "security/trusted_device_store.hpp"
#include "support/phone/test_phone.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class XServerLoss : public e2e_window::WindowHostFixture {
 protected:
  // The host on `display` until its window is on screen.
  bool startOn(const testsupport::Xvfb& display) {
    fs::remove(dump_);
    environment_["DISPLAY"] = display.name();
    host_ = start();
    return until([](const nlohmann::json&) { return true; }, 60s).has_value();
  }

  // How the host ended, as text for a failure's message.
  static std::string describe(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "exit status " + std::to_string(WEXITSTATUS(*status));
  }

  // The host ended by itself, not by the watchdog that ends a host whose
  // ending hangs.
  void expectEndedByItself() {
    const auto text = log();
    EXPECT_EQ(text.find("The host did not end within"), std::string::npos) << text;
  }

  // Every store is still whole: the identity and the trusted phone load,
  // and each settings file of the host parses.
  void expectStoresParse(const phone::TestPhone::Identity& trusted) {
    EXPECT_TRUE(macIdentity().has_value());
    security::TrustedDeviceStore devices(
        security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
    const auto records = devices.allRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().id, trusted.deviceID);
    for (const auto* folder : {"config", "data"}) {
      std::error_code error;
      for (fs::recursive_directory_iterator it(root_ / folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file() || it->path().extension() != ".json") continue;
        std::ifstream in(it->path());
        EXPECT_FALSE(nlohmann::json::parse(in, nullptr, false).is_discarded()) << it->path();
      }
    }
  }
};

TEST_F(XServerLoss, EndsCleanlyWhenTheServerGoesAlone) {
  const phone::TestPhone::Identity phone;
  ASSERT_TRUE(trust(phone));
  testsupport::Xvfb display({1280, 800});
  ASSERT_TRUE(startOn(display)) << log();
  display.kill();
  const auto status = host_->wait(15s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n" << log();
  host_.reset();
  const auto text = log();
  const auto line = text.find("The X server went away");
  EXPECT_NE(line, std::string::npos) << text;
  EXPECT_EQ(text.find("The X server went away", line + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("Timers cannot be stopped"), std::string::npos) << text;
  expectEndedByItself();
  expectStoresParse(phone);
}

// Without its window the host still holds X connections of its own (the
// clipboard, input, the workspace, display sleep); losing them ends it the
// same way.
TEST_F(XServerLoss, EndsCleanlyWithoutAWindowToo) {
  const phone::TestPhone::Identity phone;
  ASSERT_TRUE(trust(phone));
  testsupport::Xvfb display({1280, 800});
  environment_["DISPLAY"] = display.name();
  environment_["MACTAVRIN_NO_WINDOW"] = "1";
  host_ = start();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (log().find("Host started") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(log().find("Host started"), std::string::npos) << log();
  display.kill();
  const auto status = host_->wait(15s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n" << log();
  host_.reset();
  EXPECT_NE(log().find("The X server went away"), std::string::npos) << log();
  expectEndedByItself();
  expectStoresParse(phone);
}

// A logout ends the server and signals the host at once; which of the two
// the host sees first varies, so both orders are tried, many times.
TEST_F(XServerLoss, EndsCleanlyWhenTheServerGoesWithSigterm) {
  const phone::TestPhone::Identity phone;
  ASSERT_TRUE(trust(phone));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::Xvfb display({1280, 800});
    ASSERT_TRUE(startOn(display)) << log();
    if (round % 2 == 0) {
      host_->signal(SIGTERM);
      display.kill();
    } else {
      display.kill();
      host_->signal(SIGTERM);
    }
    const auto status = host_->wait(15s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n" << log();
    host_.reset();
    expectEndedByItself();
    expectStoresParse(phone);
  }
}

}  // namespace
