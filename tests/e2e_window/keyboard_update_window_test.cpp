// The software update's relaunch question by keyboard alone, through real
// key presses on the test's own X server: with the agent at work on a
// phone's task, Settings' Check for Updates and Update Now leave the
// downloaded update waiting for the task, and the sidebar's Relaunch Now
// asks before stopping it. The dialog's two buttons take the focus with the
// ring; Return and Escape both keep the task running, even with the focus
// on the destructive "Stop Task and Relaunch", which only Space presses:
// the task stops and the host relaunches into the new program.
#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_window/agent_update_fixture.hpp"
#include "e2e_window/keyboard_driver.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using UpdateKeyboardWindow = e2e_window::KeyboardDriven<e2e_window::AgentUpdateWindowFixture>;

TEST_F(UpdateKeyboardWindow, TheRelaunchQuestionWaitsOnReturnAndEscapeAndRelaunchesOnlyOnSpace) {
  host_ = startConfigured();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Settings", pageTabRole) != nullptr; }, 40s)) << log();
  ASSERT_TRUE(agentWorks()) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(launchCoverGone()) << dumpText();

  ASSERT_TRUE(tabTo("Settings")) << dumpText();
  press("space");
  ASSERT_TRUE(until([](const json& t) { return pageButton(t, "Check for Updates") != nullptr; })) << dumpText();
  ASSERT_TRUE(tabTo("Check for Updates")) << dumpText();
  press("space");
  ASSERT_TRUE(until([](const json& t) { return pageButton(t, "Update Now") != nullptr; })) << dumpText() << log();
  ASSERT_TRUE(tabTo("Update Now")) << dumpText();
  press("Return");
  ASSERT_TRUE(until([](const json& t) { return item(t, "Relaunch Now", buttonRole) != nullptr; }, 40s))
      << dumpText() << log();
  EXPECT_EQ(updateHost_.requestCount(archivePath), 1u);

  const auto dialog = [](const json& t) {
    return item(t, "Stop the task and relaunch?", headingRole) && item(t, "Stop Task and Relaunch", buttonRole) &&
           item(t, "Wait for Task", buttonRole);
  };
  const auto waiting = [&](const json& t) { return !dialog(t) && item(t, "Relaunch Now", buttonRole); };
  const auto taskGoesOn = [&] { return agentHeardCount("agent.stop") == 0 && !relaunched(); };
  // The sidebar's Relaunch Now, by the key given.
  const auto askBy = [&](const std::string& key) {
    return [&, key] {
      ASSERT_TRUE(tabTo("Relaunch Now")) << dumpText();
      press(key);
    };
  };
  drive({
      {"Return on Relaunch Now asks; Return is the dialog's Wait for Task", askBy("Return"), dialog,
       {"Stop Task and Relaunch", "Wait for Task"}, "", "Return", waiting, taskGoesOn},
      {"Escape waits for the task too", askBy("space"), dialog, {}, "", "Escape", waiting, taskGoesOn},
      {"Return with the focus on the destructive button still waits", askBy("Return"), dialog, {},
       "Stop Task and Relaunch", "Return", waiting, taskGoesOn},
      {"Space on Stop Task and Relaunch stops the task and relaunches", askBy("Return"), dialog, {},
       "Stop Task and Relaunch", "space", {}, [&] { return relaunched() && agentHeardCount("agent.stop") >= 1; }},
  });
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s)) << log();
}

}  // namespace
