// The software update in the real host's window, on the test's own X
// server, with the fake agent at work on a phone's task and an update feed
// offering 2.0: once a check finds the update, the sidebar's update card
// shows; in a window too short for both, the phone-app card gives way to it
// and comes back once the window is tall again. The relaunch question the
// card asks lies over the page area, not the whole window, and its Wait for
// Task keeps the task.
#include <csignal>
#include <nlohmann/json.hpp>

#include "e2e_window/agent_update_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class UpdateWindow : public e2e_window::AgentUpdateWindowFixture {
 protected:
  // An item of the sidebar, not of the page (the Settings page has store
  // badges of its own).
  static const json* inSidebar(const json& t, const std::string& name, int role) {
    for (const auto& i : t["items"])
      if (i["role"] == role && i["name"] == name && i["x"].get<int>() < e2e_window::sidebarWidth) return &i;
    return nullptr;
  }
  static bool phoneAppCard(const json& t) { return inSidebar(t, "Get it on Google Play", buttonRole) != nullptr; }
  static bool updateCard(const json& t) { return inSidebar(t, "Update Now", buttonRole) != nullptr; }
  // The window this high, its sidebar showing the update card or not, the
  // phone-app card or not.
  std::optional<json> sized(int height, bool update, bool phoneApp) {
    if (!e2e_window::resizeWindowNamed(xvfb_.name(), "Tavrin", 1200, height)) return std::nullopt;
    return until([=](const json& t) {
      return t.value("height", 0) == height && updateCard(t) == update && phoneAppCard(t) == phoneApp;
    });
  }
};

TEST_F(UpdateWindow, AShortWindowKeepsOnlyTheUpdateCardAndTheRelaunchQuestionCentresOverThePage) {
  host_ = startConfigured();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Settings", pageTabRole) != nullptr; }, 40s)) << log();
  ASSERT_TRUE(agentWorks()) << log();
  // Short with nothing on offer: the phone-app card stays.
  ASSERT_TRUE(sized(680, false, true)) << dumpText();
  ASSERT_TRUE(sized(780, false, true)) << dumpText();

  // A check finds 2.0: a tall window has room for both cards, a short one
  // only for the update's, and the phone-app card comes back with the height.
  ASSERT_TRUE(clickUntil([](const json& t) { return item(t, "Settings", pageTabRole); },
                         [](const json& t) { return pageButton(t, "Check for Updates") != nullptr; }))
      << dumpText();
  ASSERT_TRUE(clickUntil([](const json& t) { return pageButton(t, "Check for Updates"); },
                         [](const json& t) { return updateCard(t) && phoneAppCard(t); }))
      << dumpText() << log();
  ASSERT_TRUE(sized(680, true, false)) << dumpText();
  ASSERT_TRUE(sized(780, true, true)) << dumpText();

  // The card's Update Now downloads and waits for the task; its Relaunch Now asks.
  ASSERT_TRUE(clickUntil([](const json& t) { return inSidebar(t, "Update Now", buttonRole); },
                         [](const json& t) { return inSidebar(t, "Relaunch Now", buttonRole) != nullptr; }, 40s))
      << dumpText() << log();
  const auto asked = clickUntil([](const json& t) { return inSidebar(t, "Relaunch Now", buttonRole); },
                                [](const json& t) {
                                  return item(t, "Stop the task and relaunch?", dialogRole) &&
                                         item(t, "Wait for Task", buttonRole);
                                });
  ASSERT_TRUE(asked) << dumpText();
  // Centred over the page area beside the 232-point sidebar, not over the
  // whole window.
  const auto& dialog = *item(*asked, "Stop the task and relaunch?", dialogRole);
  const int centre = dialog["x"].get<int>() + dialog["width"].get<int>() / 2 - asked->value("x", 0);
  EXPECT_NEAR(centre, 232 + (1200 - 232) / 2, 8) << dumpText();

  ASSERT_TRUE(clickUntil([](const json& t) { return item(t, "Wait for Task", buttonRole); },
                         [](const json& t) {
                           return !item(t, "Stop the task and relaunch?", dialogRole) &&
                                  inSidebar(t, "Relaunch Now", buttonRole);
                         }))
      << dumpText();
  EXPECT_EQ(agentHeardCount("agent.stop"), 0u);
  EXPECT_FALSE(relaunched());

  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s)) << log();
}

}  // namespace
