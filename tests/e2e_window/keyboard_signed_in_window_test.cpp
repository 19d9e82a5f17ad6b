// The real host signed in to the fake backend, driven by the keyboard alone
// through real key presses on the test's own X server: every page of the
// signed-in window (Home, Phones, Settings, Plan & Billing, the Account page)
// takes the focus control by control in reading order with the ring on
// screen, Return and Space open and leave the Account page, and the account
// menu keeps the keyboard until Escape or its Sign Out. Signed out, the
// sign-in screen is walked the same way and signs in by keyboard.
#include <csignal>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e_window/window_accounts.hpp"
#include "e2e_window/keyboard_driver.hpp"
#include "e2e_window/signed_in_window_fixture.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/backend/fake_billing.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;


class SignedInKeyboardWindow : public e2e_window::KeyboardDriven<e2e_window::SignedInWindowFixture> {
 protected:
  void SetUp() override {
    SignedInWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    billing_.setStatusForAnyToken(e2e_window::freeAccount());
  }

  backend::FakeBilling billing_{server_};
};

TEST_F(SignedInKeyboardWindow, EveryPageIsWalkedByTabAndTheAccountPageOpensByKeys) {
  phone::TestPhone::Identity phone;
  phone.name = "Ana's phone";
  ASSERT_TRUE(trust(phone));
  auto host = startConfigured();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Plan & Billing", pageTabRole) != nullptr; }, 40s)) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  for (const std::string page : {"Home", "Phones", "Settings", "Plan & Billing"}) {
    SCOPED_TRACE(page);
    walkPage(page);
  }

  // Settings' account row opens the Account page on Return; its Back, on
  // Space, returns to Settings.
  ASSERT_TRUE(tabTo("Settings")) << dumpText();
  press("space");
  const std::string accountRow = "owner@example.com, owner@example.com";
  ASSERT_TRUE(until([&](const json& t) { return item(t, accountRow, buttonRole) != nullptr; })) << dumpText();
  ASSERT_TRUE(tabTo(accountRow)) << dumpText();
  press("Return");
  ASSERT_TRUE(until([](const json& t) { return item(t, "Back", buttonRole) != nullptr; })) << dumpText();
  const auto stops = walk();
  std::set<std::string> focused;
  for (const auto& stop : stops) {
    focused.insert(focusName(stop.tree));
    EXPECT_TRUE(stop.ring) << focusName(stop.tree);
  }
  for (const auto& name : controls(*read())) EXPECT_TRUE(focused.contains(name)) << name << " takes no focus";
  ASSERT_TRUE(tabTo("Back")) << dumpText();
  press("space");
  EXPECT_TRUE(until([](const json& t) { return item(t, "Back", buttonRole) == nullptr; })) << dumpText();

  // The account menu holds the keyboard while open: Tab stays on its Sign
  // Out, Escape closes it, and Return on Sign Out signs the Mac out at the
  // backend.
  auto menuShown = [](const json& t) { return item(t, "Sign Out", menuItemRole) != nullptr; };
  ASSERT_TRUE(tabTo("More")) << dumpText();
  press("space");
  ASSERT_TRUE(until(menuShown)) << dumpText();
  press("Tab");
  ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Sign Out"; }, 5s)) << dumpText();
  press("Tab");
  pressWith("Shift_L", "Tab");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(focusName(*read()), "Sign Out");
  press("Escape");
  ASSERT_TRUE(until([&](const json& t) { return !menuShown(t); })) << dumpText();
  EXPECT_EQ(server_.requestCount("/auth/v1/logout"), 0u);
  ASSERT_TRUE(tabTo("More")) << dumpText();
  press("Return");
  ASSERT_TRUE(until(menuShown)) << dumpText();
  press("Tab");
  ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Sign Out"; }, 5s)) << dumpText();
  press("Return");
  EXPECT_TRUE(testsupport::waitFor([&] { return server_.requestCount("/auth/v1/logout") > 0; }, 10s)) << log();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// Signed out, the sign-in screen by keyboard alone: its buttons and links
// each take the focus with the ring, Space on "Continue with email" opens
// the e-mail step with its editor ready, and the typed address and the
// mailed code, each ended with Return, sign the Mac in.
class SignInKeyboardWindow : public e2e_window::KeyboardDriven<e2e_window::WindowHostFixture> {
 protected:
  std::unique_ptr<e2e_input::HostChild> startSignedOut() {
    const auto program = e2e_input::bundledProgram(
        bundle_, {{"CFBundleName", "MacTavrin"},
                  {"MacTavrinSupabaseHost", server_.host()},
                  {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}});
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server_.caFile().string();
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                  root_ / "host.log");
  }

  backend::FakeBackend server_{root_ / "backend"};
  std::filesystem::path bundle_ = root_ / "MacTavrin.app";
};

TEST_F(SignInKeyboardWindow, TheSignInScreenIsWalkedAndSignedInByKeyboard) {
  auto host = startSignedOut();
  ASSERT_TRUE(until([](const json& t) {
    return t["visible"] == true && item(t, "Continue with email", buttonRole) &&
           item(t, "Continue with Google", buttonRole);
  })) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  std::this_thread::sleep_for(1200ms);  // the launch cover
  const auto stops = walk();
  ASSERT_FALSE(stops.empty()) << dumpText();
  std::set<std::string> focused;
  for (const auto& stop : stops) {
    focused.insert(focusName(stop.tree));
    EXPECT_TRUE(stop.ring) << focusName(stop.tree);
  }
  for (const auto& name : controls(*read())) EXPECT_TRUE(focused.contains(name)) << name << " takes no focus";

  ASSERT_TRUE(tabTo("Continue with email")) << dumpText();
  press("space");
  ASSERT_TRUE(until([](const json& t) { return item(t, "Email", editableRole) != nullptr; })) << dumpText();
  ASSERT_TRUE(e2e_window::typeText(xvfb_.name(), "owner@example.com\n"));
  ASSERT_TRUE(until([](const json& t) { return item(t, "Verification code", editableRole) != nullptr; })) << log();
  const auto code = server_.lastCode("owner@example.com");
  ASSERT_TRUE(code);
  ASSERT_TRUE(e2e_window::typeText(xvfb_.name(), *code + "\n"));
  EXPECT_TRUE(until([](const json& t) { return item(t, "Home", pageTabRole) != nullptr; }, 30s)) << log();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

}  // namespace
