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

#include "account/account_model.hpp"
#include "e2e_window/window_accounts.hpp"
#include "platform/user_defaults.hpp"
#include "e2e_window/keyboard_driver.hpp"
#include "e2e_window/signed_in_window_fixture.hpp"
#include "e2e_window/signed_out_window_fixture.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/backend/fake_billing.hpp"
#include "support/wait_for.hpp"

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

// The upgrade panel and the checkout sheets by keyboard alone, against the
// fake backend's billing with plans for sale: each sheet's controls take the
// focus in reading order with the ring; Escape closes the plan sheet with no
// checkout, Space chooses the focused plan, Return continues to that plan's
// checkout in the browser; the waiting sheet's Return reopens it, Space on a
// focused button presses it, and Escape is its Cancel.
class CheckoutKeyboardWindow : public SignedInKeyboardWindow {
 protected:
  void SetUp() override {
    SignedInKeyboardWindow::SetUp();
    if (HasFatalFailure()) return;
    recordBrowser();
    billing_.setStatusForAnyToken(e2e_window::freeAccountWithUpgrades());
  }
};

TEST_F(CheckoutKeyboardWindow, TheUpgradePanelAndCheckoutSheetsAnswerTheirKeys) {
  auto host = startConfigured();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Plan & Billing", pageTabRole) != nullptr; }, 40s)) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(launchCoverGone()) << dumpText();
  ASSERT_TRUE(tabTo("Plan & Billing")) << dumpText();
  press("space");
  ASSERT_TRUE(until([](const json& t) { return pageButton(t, "Upgrade") != nullptr; })) << dumpText();

  const auto planSheet = [](const json& t) {
    return item(t, "Plan, Lite", pageTabRole) && item(t, "Continue", buttonRole);
  };
  const auto selected = [](const std::string& tab) {
    return [tab](const json& t) {
      const auto* row = item(t, tab, pageTabRole);
      return row && (*row)["selected"] == true;
    };
  };
  const auto waiting = [](const json& t) { return item(t, "Finish checkout in your browser", headingRole) != nullptr; };
  const auto checkouts = [&] { return server_.requestCount(backend::FakeBilling::checkoutPath); };
  // The page's Upgrade, by the key given.
  const auto upgradeBy = [&](const std::string& key) {
    return [&, key] {
      ASSERT_TRUE(tabTo("Plan & Billing")) << dumpText();
      std::string name;
      for (int i = 0; i < 30 && name.empty(); ++i) {
        const auto before = read();
        press("Tab");
        const auto tree = focusMovedFrom(before ? focusKey(*before) : "");
        ASSERT_TRUE(tree) << dumpText();
        const auto& f = (*tree)["focus"];
        if (f["name"] == "Upgrade" && f["x"].get<int>() > (*tree)["x"].get<int>() + e2e_window::sidebarWidth)
          name = "Upgrade";
      }
      ASSERT_FALSE(name.empty()) << "the page's Upgrade takes no focus\n" << dumpText();
      press(key);
    };
  };
  const std::vector<std::string> planOrder = {"Close", "Plan, Lite", "Plan, Pro", "Continue", "Terms", "Privacy"};
  drive({
      {"Return on the page's Upgrade opens the plan sheet; Escape closes it with no checkout", upgradeBy("Return"),
       planSheet, planOrder, "", "Escape", [&](const json& t) { return !planSheet(t); },
       [&] { return checkouts() == 0; }},
      {"Space on a focused plan chooses it", upgradeBy("space"), planSheet, {}, "Plan, Pro", "space",
       selected("Plan, Pro"), {}},
      {"Return is the sheet's Continue: the chosen plan's checkout opens in the browser", {}, planSheet, {}, "",
       "Return", waiting,
       [&] { return checkouts() > 0 && opened() == std::vector<std::string>{billing_.checkoutURL("cs_1")}; }},
      {"the waiting sheet's Return reopens the checkout", {}, waiting, {"Cancel", "Reopen Checkout"}, "", "Return",
       waiting, [&] { return opened().size() == 2; }},
      {"Space presses the focused Reopen Checkout", {}, waiting, {}, "Reopen Checkout", "space", waiting,
       [&] { return opened().size() == 3; }},
      {"Escape is the waiting sheet's Cancel", {}, waiting, {}, "", "Escape",
       [&](const json& t) { return !waiting(t) && !planSheet(t); }, {}},
  });
  const auto creates = server_.requests(backend::FakeBilling::checkoutPath);
  ASSERT_FALSE(creates.empty());
  EXPECT_EQ(creates.front().json()["action"], "create");
  EXPECT_EQ(creates.front().json()["product_id"], "prod_pro");
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// Signed in to another account than the Mac last was, with a phone paired:
// the dialog that says so holds the keyboard on its OK, which Return presses,
// and the new account is the one recorded.
TEST_F(SignedInKeyboardWindow, TheAccountSwitchedDialogsOKAnswersReturn) {
  platform::UserDefaults defaults(std::filesystem::path(environment_.at("XDG_CONFIG_HOME")) / "MacTavrin" /
                                  "defaults.json");
  ASSERT_TRUE(defaults.setData("account.previousTag", account::accountTag(protocol::Uuid::random())));
  phone::TestPhone::Identity phone;
  ASSERT_TRUE(trust(phone));
  auto host = startConfigured();
  const auto dialog = [](const json& t) {
    return item(t, "Signed in to another account", headingRole) && item(t, "OK", buttonRole);
  };
  ASSERT_TRUE(until(dialog, 40s)) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(launchCoverGone()) << dumpText();
  drive({{"Return is the dialog's OK", {}, dialog, {"OK"}, "", "Return",
          [&](const json& t) { return !dialog(t) && item(t, "Home", pageTabRole); },
          [&] { return platform::UserDefaults(defaults.file()).data("account.previousTag") == owner_->tag; }}});
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// Signed out, the sign-in screen by keyboard alone: its buttons and links
// each take the focus with the ring, Space on "Continue with email" opens
// the e-mail step with its editor ready, and the typed address and the
// mailed code, each ended with Return, sign the Mac in.
using SignInKeyboardWindow = e2e_window::KeyboardDriven<e2e_window::SignedOutWindowFixture>;

TEST_F(SignInKeyboardWindow, TheSignInScreenIsWalkedAndSignedInByKeyboard) {
  auto host = startSignedOut();
  ASSERT_TRUE(until(signInShown)) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(launchCoverGone()) << dumpText();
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
