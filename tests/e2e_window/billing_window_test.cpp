// The real host on a display of its own, signed in to the fake backend
// whose billing function bills the account: Home's usage card shows the
// backend's usage values and the sidebar's profile card the plan; on Plan & Billing, Upgrade opens the plan sheet,
// Continue hands the checkout address to the browser (a recording program
// here), and when the backend completes the purchase the page follows the
// checkout to its welcome and the paid plan. All through real X input and
// the accessibility tree the host writes for tests.
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>

#include "e2e_window/window_accounts.hpp"
#include "e2e_window/signed_in_window_fixture.hpp"
#include "support/backend/fake_billing.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

class BillingWindow : public e2e_window::SignedInWindowFixture {
 protected:
  void SetUp() override {
    SignedInWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    recordBrowser();
    // The host renews the session it restores, so its token is not known here.
    billing_.setStatusForAnyToken(e2e_window::freeAccountWithUpgrades());
  }

  // Clicks the item where the window shows it now until `done` holds: a
  // sheet still sliding in may move it from under the first click.
  template <typename Find, typename Done>
  bool clickFoundUntil(Find find, Done done) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const auto tree = read();
      const json* target = tree ? find(*tree) : nullptr;
      if (target && !e2e_window::clickItem(xvfb_.name(), *target)) return false;
      if (testsupport::waitFor(done, 3s)) return true;
    }
    return false;
  }
  template <typename Done>
  bool clickUntil(const std::string& name, int role, Done done) {
    return clickFoundUntil([&](const json& tree) { return item(tree, name, role); }, done);
  }
  backend::FakeBilling billing_{server_};
};

TEST_F(BillingWindow, HomesUsageCardShowsTheBackendsUsage) {
  auto host = startConfigured();
  // The backend's percentage and period end, in the card's words.
  const auto home = until(
      [](const json& t) {
        return item(t, "Home", pageTabRole) && item(t, "12% of Monthly AI Usage left, Resets Mar 14", staticTextRole);
      },
      40s);
  ASSERT_TRUE(home) << dumpText() << "\n" << log();
  const auto& card = *item(*home, "12% of Monthly AI Usage left, Resets Mar 14", staticTextRole);
  // The card's own offer, on its row.
  const auto* upgrade = pageButton(*home, "Upgrade");
  ASSERT_TRUE(upgrade) << dumpText();
  const int middle = (*upgrade)["y"].get<int>() + (*upgrade)["height"].get<int>() / 2;
  EXPECT_GE(middle, card["y"].get<int>() - 20) << dumpText();
  EXPECT_LE(middle, card["y"].get<int>() + card["height"].get<int>() + 20) << dumpText();
  // The sidebar's profile card names the account's plan under the name.
  EXPECT_TRUE(until([](const json& t) { return item(t, "owner@example.com, Free", buttonRole) != nullptr; }))
      << dumpText();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s));
}

TEST_F(BillingWindow, ThePlanSheetsCheckoutOpensInTheBrowserAndThePageFollowsItToThePaidPlan) {
  billing_.activateAfter(2, "pro", "prod_pro", "Pro");
  auto host = startConfigured();
  const auto signedIn = until([](const json& t) { return item(t, "Plan & Billing", pageTabRole) != nullptr; }, 40s);
  ASSERT_TRUE(signedIn) << log();
  // The launch cover never takes the click, but let it go first.
  std::this_thread::sleep_for(1200ms);
  const auto pageShows = [](const json& t) {
    return item(t, "Free, Your current plan", staticTextRole) && pageButton(t, "Upgrade");
  };
  ASSERT_TRUE(clickUntil("Plan & Billing", pageTabRole, [&] {
    const auto tree = read();
    return tree && pageShows(*tree);
  })) << dumpText() << "\n" << log();
  // The sheet offers the plans for sale, the next one up chosen; the owner
  // chooses Pro.
  const auto sheetShows = [](const json& t) {
    const auto* lite = item(t, "Plan, Lite", pageTabRole);
    return lite && (*lite)["selected"] == true && item(t, "Plan, Pro", pageTabRole) && item(t, "Continue", buttonRole);
  };
  ASSERT_TRUE(clickFoundUntil([](const json& t) { return pageButton(t, "Upgrade"); },
                              [&] {
                                const auto tree = read();
                                return tree && sheetShows(*tree);
                              }))
      << dumpText() << "\n" << log();
  ASSERT_TRUE(clickUntil("Plan, Pro", pageTabRole, [&] {
    const auto tree = read();
    const auto* tab = tree ? item(*tree, "Plan, Pro", pageTabRole) : nullptr;
    return tab && (*tab)["selected"] == true;
  })) << dumpText();
  ASSERT_TRUE(clickUntil("Continue", buttonRole,
                         [&] { return server_.requestCount(backend::FakeBilling::checkoutPath) > 0; }))
      << dumpText() << "\n" << log();

  // The chosen plan's checkout, and its address goes to the browser, once.
  ASSERT_TRUE(testsupport::waitFor([&] { return !opened().empty(); }, 10s)) << log();
  EXPECT_EQ(opened(), std::vector<std::string>{billing_.checkoutURL("cs_1")});
  const auto creates = server_.requests(backend::FakeBilling::checkoutPath);
  ASSERT_FALSE(creates.empty());
  EXPECT_EQ(creates.front().json()["action"], "create");
  EXPECT_EQ(creates.front().json()["product_id"], "prod_pro");
  // The backend completes the checkout on its second poll; the page
  // welcomes the plan and then shows it as the account's.
  const auto welcome = until([](const json& t) { return item(t, "Tavrin Pro", headingRole) != nullptr; }, 30s);
  ASSERT_TRUE(welcome) << dumpText() << "\n" << log();
  EXPECT_TRUE(item(*welcome, "Your Monthly AI Usage is ready.", staticTextRole)) << dumpText();
  ASSERT_TRUE(clickUntil("Done", buttonRole, [&] {
    const auto tree = read();
    return tree && !item(*tree, "Tavrin Pro", headingRole);
  })) << dumpText();
  const auto paid = until([](const json& t) {
    return !item(t, "Tavrin Pro", headingRole) && item(t, "Tavrin Pro, Renews Mar 14, 2030", staticTextRole);
  });
  ASSERT_TRUE(paid) << dumpText() << "\n" << log();
  // Paid through the web checkout for the top plan: no upgrade is left to
  // offer, and the subscription is managed where it was bought.
  EXPECT_FALSE(pageButton(*paid, "Upgrade")) << dumpText();
  EXPECT_FALSE(itemStartingWith(*paid, "Manage subscription, Apple", buttonRole)) << dumpText();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s));
}

// The owner leaves for the browser's checkout and comes back to the window:
// the waiting sheet turns to confirming, and the window's facts are looked at
// again (the wake probe among them).
TEST_F(BillingWindow, ComingBackFromTheBrowserTurnsTheSheetToConfirming) {
  auto host = startConfigured();
  const auto signedIn = until([](const json& t) { return item(t, "Plan & Billing", pageTabRole) != nullptr; }, 40s);
  ASSERT_TRUE(signedIn) << log();
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(clickUntil("Plan & Billing", pageTabRole, [&] {
    const auto tree = read();
    return tree && pageButton(*tree, "Upgrade");
  })) << dumpText() << "\n" << log();
  ASSERT_TRUE(clickFoundUntil([](const json& t) { return pageButton(t, "Upgrade"); },
                              [&] {
                                const auto tree = read();
                                return tree && item(*tree, "Continue", buttonRole);
                              }))
      << dumpText() << "\n" << log();
  const auto waiting = [](const json& t) { return item(t, "Finish checkout in your browser", headingRole); };
  ASSERT_TRUE(clickUntil("Continue", buttonRole, [&] {
    const auto tree = read();
    return tree && waiting(*tree);
  })) << dumpText() << "\n" << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return !opened().empty(); }, 10s)) << log();

  const auto probes = [&] {
    std::size_t n = 0;
    const auto text = log();
    for (auto at = text.find("Wake probe: checking"); at != std::string::npos;
         at = text.find("Wake probe: checking", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), ""));
  // Long enough for the window to hear that it lost the focus.
  std::this_thread::sleep_for(1500ms);
  const auto tree = read();
  ASSERT_TRUE(tree && waiting(*tree)) << "the sheet waits while the owner is away\n" << dumpText();
  const auto probesBefore = probes();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  const auto confirming = until([](const json& t) { return item(t, "Confirming your payment", headingRole) != nullptr; }, 15s);
  EXPECT_TRUE(confirming) << dumpText() << "\n" << log();
  EXPECT_TRUE(testsupport::waitFor([&] { return probes() > probesBefore; }, 15s)) << log();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s));
}

}  // namespace
