// The end-to-end fixtures start the probe exactly as they start the host:
// headless, and with the window's environment. Each case has the probe do
// one fault; scripts/sanitizer_gate_check.sh runs each under the sanitizer
// stage's environment and expects the stage to fail. They are disabled so
// that the suite itself never runs them.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e_window/window_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class HeadlessProbe : public e2e_input::HostFixture {
 protected:
  void run(const char* fault) {
    host_ = start({fault});
    EXPECT_TRUE(host_->wait(30s));
  }
};

class WindowedProbe : public e2e_window::WindowHostFixture {
 protected:
  void run(const char* fault) {
    host_ = start({fault});
    EXPECT_TRUE(host_->wait(30s));
  }
};

TEST_F(HeadlessProbe, DISABLED_UseAfterFree) { run("use-after-free"); }
TEST_F(HeadlessProbe, DISABLED_SignedOverflow) { run("signed-overflow"); }
TEST_F(WindowedProbe, DISABLED_UseAfterFree) { run("use-after-free"); }
TEST_F(WindowedProbe, DISABLED_SignedOverflow) { run("signed-overflow"); }

}  // namespace
