// The host giving way to a new program, after an installed update or the
// window's Quit & Reopen: the old process holds the listener's port in a
// socket that is not close-on-exec, and the new host program must still come
// to listen on that port and let a trusted phone authenticate.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class HostRelaunch : public e2e_input::HostFixture {
 protected:
  ~HostRelaunch() override {
    for (const pid_t pid : hostsOfThisHome()) ::kill(pid, SIGKILL);
  }

  // The host programs running with this test's home: a reopened one runs in
  // a session of its own, no child of the test.
  std::vector<pid_t> hostsOfThisHome() const {
    std::vector<pid_t> found;
    std::error_code error;
    const auto host = fs::canonical(MACTAVRIN_PATH, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ignored;
      if (fs::read_symlink(entry.path() / "exe", ignored) != host) continue;
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      const std::string environ((std::istreambuf_iterator<char>(in)), {});
      if (environ.find(root_.string()) != std::string::npos) found.push_back(pid_t(std::stoi(name)));
    }
    return found;
  }
};

TEST_F(HostRelaunch, TheNewProgramListensOnTheOldOnesPort) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  for (const std::string way : {"update", "reopen"}) {
    SCOPED_TRACE(way);
    const auto port = listenOnFreePort();
    host_ = std::make_unique<e2e_input::HostChild>(
        std::vector<std::string>{RELAUNCH_DRIVER_PATH, way, std::to_string(port), MACTAVRIN_PATH}, environment_,
        root_ / "host.log");
    std::unique_ptr<phone::TestPhone> phone;
    bool authenticated = false;
    // A listener inherited by the new program takes connections that nobody
    // answers; only the new program's own listener lets the phone in.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!authenticated && std::chrono::steady_clock::now() < deadline) {
      phone = connectWhenListening(port, identity);
      authenticated = phone && phone->authenticateSession(*mac).authenticated();
      if (!authenticated) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(authenticated) << log();
    phone.reset();
    for (const pid_t pid : hostsOfThisHome()) ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && !hostsOfThisHome().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(hostsOfThisHome().empty()) << log();
    host_->wait(2s);
    host_.reset();
  }
}

}  // namespace
