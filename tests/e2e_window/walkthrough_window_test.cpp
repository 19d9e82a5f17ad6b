// The real host on a display of its own, from a bundle with the settings the
// build ships, signed in to the fake backend, with the fake agent runtime in
// its bundle. Each walk clicks the window's controls in turn through the X
// server, each checked by what the window shows next or by what the service
// behind it heard (the browser is an xdg-open that notes its addresses).
//
// With this Mac's Anywhere registration online at the fake relay and a
// paired phone: the sidebar's pages, a phone's Forget and its dialog's
// Cancel, Pair another phone, the code screen's store badges, the expired
// code's Refresh code and its Cancel, Settings' account row, the Account
// page's Delete Account and Back, the phone app's store badges on Settings
// and in the sidebar, the Anywhere Access row's info card and switch, Home's
// paired phone row, the turn-off confirmation's Cancel and Turn Off (the host
// stores the owner's choice), the sidebar's profile card, the phone row's
// context menu and its Forget, the dialog's Forget phone (the trusted phones
// lose it), the account menu and its Sign Out (the backend's logout).
//
// A new owner, no phone paired: Home's setup list with the phone app's card,
// its Pair phone, Settings' Software Update (Check for Updates at the fake
// update host, Download to the browser there and in the sidebar, the
// automatic-checks switch), the sidebar's Upgrade chip, the plan sheet's
// Terms, Privacy and Close, the usage card's Upgrade, the plan sheet's Pro and
// Continue to the browser, the waiting sheet's Reopen Checkout, the sheet
// confirming once the owner comes back, and its Close.
//
// An update the fake feed offers while the agent works on a phone's task:
// Check for Updates, Update Now (the update waits for the task), the
// sidebar's Relaunch Now and its dialog's Wait for Task, Stop Task (Ctrl+.),
// and the dialog's Stop Task and Relaunch, which stops the task and
// relaunches into the new program.
//
// Another account signing in on a Mac with paired phones shows the
// account-switched dialog until its OK.
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>

#include "account/account_model.hpp"
#include "anywhere/mac_registration.hpp"
#include "e2e_window/window_accounts.hpp"
#include "e2e_window/agent_update_fixture.hpp"
#include "platform/user_defaults.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "platform/linux/update/linux_update_layer.hpp"
#include "updates/mac_updater.hpp"
#include "updates/update_config.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_update_server.hpp"
#include "support/relay/fake_relay.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

using e2e_window::sidebarWidth;
constexpr auto manifestPath = "/api/mac/latest";

// Where a control sits: the sidebar ends at `sidebarWidth`.
enum class Where { anywhere, page, sidebar };

std::string lower(std::string text) {
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}


// One control of the window and what clicking it does.
struct Step {
  std::string what;
  std::string name;
  int role = 0;
  Where where = Where::anywhere;
  // The window's result, read from its tree; unset: none to read.
  std::function<bool(const json&)> windowShows;
  // The service's side, where the control reaches one; unset: none.
  std::function<bool()> serviceSaw;
  // A key of the window pressed with Control instead of a click on `name`.
  std::string controlKey = "";
};


class WindowWalkthrough : public e2e_window::AgentWindowFixture {
 protected:
  void SetUp() override {
    AgentWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    relay_.trustMacKey(anywhereKey_.publicKeyRaw());
    anywhere_.setPresenceToken([this] { return relay_.issueToken("relay.test"); });
    authorities_.push_back(relay_.caFile());
    // The browser: an xdg-open that notes each address it is handed.
    fs::create_directories(root_ / "bin");
    const auto opener = root_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    environment_["PATH"] = (root_ / "bin").string() + ":/usr/bin:/bin";
    // A code that runs out while the walk looks at it.
    environment_["MACTAVRIN_PAIRING_CODE_SECONDS"] = "8";
  }
  void TearDown() override {
    if (host_) {
      host_->signal(SIGTERM);
      EXPECT_TRUE(host_->wait(10s)) << log();
      host_.reset();
    }
  }

  // This Mac's Anywhere registration and key, as a linked phone leaves them,
  // and the backend's record of it under the owner.
  void storeRegistration() {
    const anywhere::AnywhereStores stores{
        security::KeychainStore(std::string(anywhere::anywhereStateService), std::nullopt, keychain_),
        security::KeychainStore(std::string(anywhere::anywhereKeyService), std::nullopt, keychain_)};
    const auto raw = anywhereKey_.rawRepresentation();
    ASSERT_TRUE((anywhere::AnywhereMacRegistration{macCloudID_, relay_.url()}.save(stores)));
    ASSERT_TRUE(stores.key.save(raw.view(), anywhere::anywhereSigningKeyAccount).has_value());
    anywhere_.registerMac({lower(macCloudID_.uuidString()), anywhereKey_.publicKeyRaw(), owner_->userID,
                           relay_.url()});
  }

  // The owner's Anywhere preference as the host stored it.
  anywhere::AnywherePreferenceRead storedPreference() const {
    return anywhere::storedPreference(
        security::KeychainStore(std::string(anywhere::anywhereStateService), std::nullopt, keychain_));
  }

  std::vector<security::PairedDeviceRecord> trustedPhones() const {
    return security::TrustedDeviceStore(
               security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_))
        .allRecords();
  }

  // The item of that name and role, on the page or the sidebar or either.
  static const json* find(const json& tree, const std::string& name, int role, Where where) {
    for (const auto& i : tree["items"]) {
      if (i["role"] != role || i["name"] != name) continue;
      const bool inPage = i["x"].get<int>() > sidebarWidth;
      if (where == Where::anywhere || inPage == (where == Where::page)) return &i;
    }
    return nullptr;
  }

  // The item where the window shows it once it stands still. The dump is
  // written on a timer and can catch a layer that has its names but not yet
  // its layout (a dialog's buttons still where an emptier row put them), so
  // two writes must agree on the item's place.
  std::optional<json> settled(const std::string& name, int role, Where where, std::chrono::milliseconds limit) {
    const auto place = [&](const json& t) {
      const auto* i = find(t, name, role, where);
      return i ? json::array({(*i)["x"], (*i)["y"], (*i)["width"], (*i)["height"]}) : json();
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto tree = until([&](const json& t) { return find(t, name, role, where) != nullptr; }, limit);
    while (tree && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(300ms);
      auto again = until([&](const json& t) { return find(t, name, role, where) != nullptr; }, 1s);
      if (!again || place(*again) == place(*tree)) return again;
      tree = std::move(again);
    }
    return tree;
  }
  // Clicks the item where the window shows it now until `done` holds: a
  // page or sheet still moving may take it from under the first click. A
  // control gone after a click has done its part; a busy window may take a
  // while to show what it led to.
  bool clickUntil(const std::string& name, int role, Where where, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto tree = settled(name, role, where, 3s);
      if (!tree && attempt > 0) return testsupport::waitFor(done, 15s);
      // Further down a long page: the wheel over the page brings it up.
      for (int turn = 0; !tree && turn < 12; ++turn) {
        if (!e2e_window::scrollAt(xvfb_.name(), 800, 450, 3)) return false;
        tree = settled(name, role, where, 1s);
      }
      if (!tree) return false;
      if (!e2e_window::clickItem(xvfb_.name(), *find(*tree, name, role, where))) return false;
      if (testsupport::waitFor(done, 6s)) return true;
    }
    return false;
  }
  // Presses Control and `key` in the window until `done` holds.
  bool pressUntil(const std::string& key, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin")) return false;
      if (!e2e_window::holdKey(xvfb_.name(), "Control_L", true)) return false;
      const bool typed = e2e_window::typeText(xvfb_.name(), key);
      if (!e2e_window::holdKey(xvfb_.name(), "Control_L", false) || !typed) return false;
      if (testsupport::waitFor(done, 4s)) return true;
    }
    return false;
  }
  // How many times the browser was handed `url`.
  std::size_t openedCount(const std::string& url) const {
    std::ifstream in(opened_);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line == url;
    return count;
  }
  bool shows(const std::function<bool(const json&)>& test) const {
    const auto tree = read();
    return tree && test(*tree);
  }
  // Each step in turn, until the window or the service shows its effect.
  void walk(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      const auto done = [&] {
        return (!step.windowShows || shows(step.windowShows)) && (!step.serviceSaw || step.serviceSaw());
      };
      const bool reached =
          step.controlKey.empty() ? clickUntil(step.name, step.role, step.where, done) : pressUntil(step.controlKey, done);
      ASSERT_TRUE(reached) << dumpText() << "\n" << log();
    }
  }

  backend::FakeAnywhere anywhere_{server_};
  relay::FakeRelay relay_{root_};
  security::crypto::Ed25519PrivateKey anywhereKey_ = security::crypto::Ed25519PrivateKey::generate();
  protocol::Uuid macCloudID_ = protocol::Uuid::random();
};


bool selectedTab(const json& t, const std::string& name) {
  const auto* tab = e2e_window::dumpItem(t, name, e2e_window::AccessibleRoles::pageTabRole);
  return tab && (*tab)["selected"] == true;
}
const json* pageSwitch(const json& t) {
  for (const auto& i : t["items"])
    if (i["role"] == e2e_window::AccessibleRoles::checkBoxRole && i["name"] == "Anywhere Access" && i["x"].get<int>() > sidebarWidth) return &i;
  return nullptr;
}
// The Anywhere Access info card, open.
bool infoCard(const json& t) {
  return e2e_window::dumpItem(t, "Anywhere Access", e2e_window::AccessibleRoles::dialogRole) &&
         e2e_window::dumpItem(t, "Anywhere Access", e2e_window::AccessibleRoles::headingRole);
}
bool codeScreen(const json& t) {
  return e2e_window::dumpItemStartingWith(t, "Pairing code ", e2e_window::AccessibleRoles::staticTextRole) != nullptr;
}
bool settingsShown(const json& t) {
  return selectedTab(t, "Settings") &&
         e2e_window::dumpItem(t, "Tavrin for your phone", e2e_window::AccessibleRoles::headingRole);
}
// The phone app's links as the shipped bundle names them.
constexpr auto phoneAppURL = "https://tavrin.dev/app";
constexpr auto googlePlayURL = "https://play.google.com/store/apps/details?id=dev.tavrin.phone";
bool turnOffDialog(const json& t) {
  return e2e_window::dumpItem(t, "Turn off Anywhere Access?", e2e_window::AccessibleRoles::headingRole) &&
         e2e_window::dumpItem(t, "Turn Off", e2e_window::AccessibleRoles::buttonRole);
}

TEST_F(WindowWalkthrough, EveryControlReachesItsServiceOrShowsItsResult) {
  ASSERT_NO_FATAL_FAILURE(storeRegistration());
  ASSERT_NO_FATAL_FAILURE(trustOwnersPhone());
  host_ = startConfigured();
  ASSERT_TRUE(relay_.waitForPresence(40s)) << log();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Settings", pageTabRole) && item(t, "More", buttonRole); }, 40s))
      << dumpText() << "\n" << log();
  ASSERT_TRUE(launchCoverGone()) << dumpText();

  using R = e2e_window::AccessibleRoles;
  const std::vector<Step> steps = {
      {"the Phones page", "Phones", R::pageTabRole, Where::anywhere,
       [](const json& t) { return selectedTab(t, "Phones") && e2e_window::dumpItem(t, "Phones", R::headingRole); }, {}},
      {"a phone's Forget asks first", "Forget Ana's phone", R::buttonRole, Where::page,
       [](const json& t) { return e2e_window::dumpItem(t, "Forget phone", R::buttonRole) != nullptr; }, {}},
      {"the forget dialog's Cancel keeps the phone", "Cancel", R::buttonRole, Where::page,
       [](const json& t) {
         return !e2e_window::dumpItem(t, "Forget phone", R::buttonRole) &&
                e2e_window::dumpItem(t, "Forget Ana's phone", R::buttonRole);
       },
       {}},
      {"Pair another phone shows a code", "Pair another phone", R::buttonRole, Where::page,
       [](const json& t) {
         return e2e_window::dumpItem(t, "Pairing QR code", R::graphicRole) &&
                e2e_window::dumpItemStartingWith(t, "Pairing code ", R::staticTextRole);
       },
       {}},
      // An owner without the phone app gets it from the code screen.
      {"the code screen's App Store badge", "Download Tavrin for iPhone", R::buttonRole, Where::page, codeScreen,
       [this] { return openedCount(phoneAppURL) == 1; }},
      {"the code screen's Google Play badge", "Get it on Google Play", R::buttonRole, Where::page, codeScreen,
       [this] { return openedCount(googlePlayURL) == 1; }},
      // The code runs out on the screen (its QR loses its label); Refresh
      // code brings a code that runs again.
      {"the expired code's Refresh code", "Refresh code", R::buttonRole, Where::page,
       [](const json& t) {
         return !e2e_window::dumpItem(t, "Refresh code", R::buttonRole) &&
                e2e_window::dumpItem(t, "Pairing QR code", R::graphicRole) &&
                e2e_window::dumpItemStartingWith(t, "Pairing code ", R::staticTextRole);
       },
       {}},
      {"the code screen's Cancel returns to the page", "Cancel", R::buttonRole, Where::page,
       [](const json& t) {
         return !e2e_window::dumpItem(t, "Pairing QR code", R::graphicRole) &&
                e2e_window::dumpItem(t, "Pair another phone", R::buttonRole);
       },
       {}},
      {"the Plan & Billing page", "Plan & Billing", R::pageTabRole, Where::anywhere,
       [](const json& t) {
         return selectedTab(t, "Plan & Billing") &&
                e2e_window::dumpItem(t, "Free, Your current plan", R::staticTextRole);
       },
       {}},
      {"the Settings page with its General row and switch", "Settings", R::pageTabRole, Where::anywhere,
       [](const json& t) {
         return selectedTab(t, "Settings") && e2e_window::dumpItem(t, "General", R::headingRole) && pageSwitch(t) &&
                (*pageSwitch(t))["checked"] == true;
       },
       {}},
      {"the Anywhere Access row's info button", "More about Anywhere Access", R::buttonRole, Where::page,
       [](const json& t) { return infoCard(t) && e2e_window::dumpItem(t, "Close", R::buttonRole); },
       {}},
      {"the info card's Close", "Close", R::buttonRole, Where::page,
       [](const json& t) { return !infoCard(t) && pageSwitch(t); },
       {}},
      {"the account row opens the Account page", "owner@example.com, owner@example.com", R::buttonRole, Where::page,
       [](const json& t) {
         return e2e_window::dumpItem(t, "Back", R::buttonRole) && !e2e_window::dumpItem(t, "General", R::headingRole);
       },
       {}},
      {"the Account page's Delete Account opens the deletion page", "Delete Account", R::buttonRole, Where::page,
       [](const json& t) { return e2e_window::dumpItem(t, "Back", R::buttonRole) != nullptr; },
       [this] { return openedCount("https://tavrin.dev/delete-account") == 1; }},
      {"the Account page's Back returns to Settings", "Back", R::buttonRole, Where::page,
       [](const json& t) { return e2e_window::dumpItem(t, "General", R::headingRole) && pageSwitch(t); }, {}},
      // The phone app's badges, on the Settings card and the sidebar's.
      {"Settings' App Store badge", "Download Tavrin for iPhone", R::buttonRole, Where::page, settingsShown,
       [this] { return openedCount(phoneAppURL) == 2; }},
      {"Settings' Google Play badge", "Get it on Google Play", R::buttonRole, Where::page, settingsShown,
       [this] { return openedCount(googlePlayURL) == 2; }},
      {"the sidebar card's App Store badge", "Download Tavrin for iPhone", R::buttonRole, Where::sidebar,
       settingsShown, [this] { return openedCount(phoneAppURL) == 3; }},
      {"the sidebar card's Google Play badge", "Get it on Google Play", R::buttonRole, Where::sidebar, settingsShown,
       [this] { return openedCount(googlePlayURL) == 3; }},
      {"Settings' Anywhere Access switch asks first", "Anywhere Access", R::checkBoxRole, Where::page, turnOffDialog, {}},
      {"the confirmation's Cancel keeps it on", "Cancel", R::buttonRole, Where::page,
       [](const json& t) { return !turnOffDialog(t) && pageSwitch(t) && (*pageSwitch(t))["checked"] == true; },
       [this] { return storedPreference() != anywhere::AnywherePreferenceRead::off; }},
      {"the Home page", "Home", R::pageTabRole, Where::anywhere,
       [](const json& t) { return selectedTab(t, "Home") && e2e_window::dumpItem(t, "Home", R::headingRole); }, {}},
      {"a paired phone's row on Home shows the Phones page", "Ana's phone, Not connected", R::buttonRole, Where::page,
       [](const json& t) { return selectedTab(t, "Phones") && e2e_window::dumpItem(t, "Phones", R::headingRole); },
       {}},
      {"the Home page again", "Home", R::pageTabRole, Where::sidebar,
       [](const json& t) { return selectedTab(t, "Home") && e2e_window::dumpItem(t, "Home", R::headingRole); }, {}},
      // Further down the page, brought up with the wheel.
      {"Home's Anywhere Access switch asks first", "Anywhere Access", R::checkBoxRole, Where::page, turnOffDialog, {}},
      {"the confirmation's Turn Off stores Anywhere as off", "Turn Off", R::buttonRole, Where::page,
       [](const json& t) { return !turnOffDialog(t) && pageSwitch(t) && (*pageSwitch(t))["checked"] == false; },
       [this] { return storedPreference() == anywhere::AnywherePreferenceRead::off; }},
      {"the sidebar's profile card opens Settings", "owner@example.com, Free", R::buttonRole, Where::sidebar,
       [](const json& t) { return selectedTab(t, "Settings") && e2e_window::dumpItem(t, "General", R::headingRole); },
       {}},
      {"the Phones page once more", "Phones", R::pageTabRole, Where::sidebar,
       [](const json& t) {
         return selectedTab(t, "Phones") && e2e_window::dumpItem(t, "Forget Ana's phone", R::buttonRole);
       },
       {}},
  };
  walk(steps);
  if (HasFatalFailure()) return;
  // The phone's row offers Forget in its context menu too.
  const auto forgetItem = "Forget \u201CAna's phone\u201D\u2026";
  {
    SCOPED_TRACE("a right click on the phone's row opens its menu");
    const auto tree = read();
    const auto* row = tree ? find(*tree, "Ana's phone, Not connected", R::rowRole, Where::page) : nullptr;
    ASSERT_TRUE(row) << dumpText();
    ASSERT_TRUE(e2e_window::clickItem(xvfb_.name(), *row, 3));
    ASSERT_TRUE(until([&](const json& t) { return find(t, forgetItem, R::menuItemRole, Where::page) != nullptr; }))
        << dumpText();
  }
  const std::vector<Step> forgetting = {
      {"the row menu's Forget asks", forgetItem, R::menuItemRole, Where::page,
       [&](const json& t) {
         return e2e_window::dumpItem(t, "Forget phone", R::buttonRole) &&
                !find(t, forgetItem, R::menuItemRole, Where::page);
       },
       {}},
      {"the forget dialog's Forget phone removes the phone", "Forget phone", R::buttonRole, Where::page,
       [](const json& t) {
         return !e2e_window::dumpItem(t, "Forget phone", R::buttonRole) &&
                !e2e_window::dumpItem(t, "Forget Ana's phone", R::buttonRole);
       },
       [this] { return trustedPhones().empty(); }},
      {"the sidebar's account menu", "More", R::buttonRole, Where::anywhere,
       [](const json& t) { return e2e_window::dumpItem(t, "Sign Out", R::menuItemRole) != nullptr; }, {}},
      {"the account menu's Sign Out", "Sign Out", R::menuItemRole, Where::anywhere,
       [](const json& t) {
         return e2e_window::dumpItem(t, "Continue with email", R::buttonRole) &&
                !e2e_window::dumpItem(t, "Home", R::pageTabRole);
       },
       [this] { return server_.requestCount("/auth/v1/logout") > 0; }},
  };
  walk(forgetting);
}

// A new owner, no phone paired yet, on the free plan with upgrades for sale:
// Home says what to do next and offers the phone app; its Pair phone, the
// usage card's upgrade and the checkout through the browser and back.
TEST_F(WindowWalkthrough, ANewOwnersWalkFromHomeToACheckout) {
  billing_.setStatusForAnyToken(e2e_window::freeAccountWithUpgrades());
  // The web update path at the fake update host, a newer version on offer;
  // automatic checks off, so only the owner's check asks.
  backend::FakeUpdateServer updateHost(root_ / "web-updates");
  const auto download = updateHost.url("/MacTavrin-99.0.tar.xz");
  updateHost.serve(manifestPath, {.body = json{{"version", "99.0"},
                                               {"build", 9900},
                                               {"downloadURL", download},
                                               {"sha256", std::string(64, 'a')}}
                                              .dump(),
                                  .contentType = "application/json"});
  bundleSettings_["MacTavrinUpdateManifestURL"] = updateHost.url(manifestPath);
  bundleSettings_["CFBundleShortVersionString"] = "1.0";
  bundleSettings_["CFBundleVersion"] = "100";
  authorities_.push_back(updateHost.caFile());
  platform::UserDefaults defaults(fs::path(environment_.at("XDG_CONFIG_HOME")) / "MacTavrin" / "defaults.json");
  ASSERT_TRUE(defaults.setBoolean(updates::webAutomaticChecksKey, false));
  const auto automaticChecks = [&] {
    return platform::UserDefaults(defaults.file()).boolean(updates::webAutomaticChecksKey);
  };
  host_ = startConfigured();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Home", pageTabRole) != nullptr; }, 40s))
      << dumpText() << "\n" << log();
  ASSERT_TRUE(launchCoverGone()) << dumpText();

  using R = e2e_window::AccessibleRoles;
  const auto firstRunHome = [](const json& t) {
    return selectedTab(t, "Home") && e2e_window::dumpItem(t, "Finish setup", R::headingRole) &&
           find(t, "Pair phone", R::buttonRole, Where::page) &&
           find(t, "Download Tavrin for iPhone", R::buttonRole, Where::sidebar);
  };
  const auto planSheet = [](const json& t) {
    return e2e_window::dumpItem(t, "Plan, Lite", R::pageTabRole) && e2e_window::dumpItem(t, "Continue", R::buttonRole);
  };
  const auto waitingOnBrowser = [](const json& t) {
    return e2e_window::dumpItem(t, "Finish checkout in your browser", R::headingRole) != nullptr;
  };
  const std::vector<Step> steps = {
      {"the first run's Home: the setup list and the phone app", "Home", R::pageTabRole, Where::sidebar,
       firstRunHome, {}},
      {"Home's Pair phone shows a code", "Pair phone", R::buttonRole, Where::page,
       [](const json& t) { return codeScreen(t) && e2e_window::dumpItem(t, "Pairing QR code", R::graphicRole); }, {}},
      // Home shows through while the code screen still fades in, when a
      // Cancel may not take yet: Home alone is the answer.
      {"the code screen's Cancel returns to Home", "Cancel", R::buttonRole, Where::page,
       [&](const json& t) { return firstRunHome(t) && !codeScreen(t); }, {}},
      {"Settings' Software Update section", "Settings", R::pageTabRole, Where::sidebar,
       [](const json& t) {
         const auto* automatic = find(t, "Automatically check for updates", R::checkBoxRole, Where::page);
         return e2e_window::dumpItem(t, "Software Update", R::headingRole) &&
                find(t, "Check for Updates", R::buttonRole, Where::page) && automatic &&
                (*automatic)["checked"] == false;
       },
       {}},
      {"Check for Updates asks the update host", "Check for Updates", R::buttonRole, Where::page,
       [](const json& t) { return find(t, "Download", R::buttonRole, Where::page) != nullptr; },
       [&] { return updateHost.requestCount(manifestPath) == 1; }},
      {"Download hands the new version to the browser", "Download", R::buttonRole, Where::page, {},
       [&] { return openedCount(download) == 1; }},
      {"the sidebar's update card's Download", "Download", R::buttonRole, Where::sidebar, {},
       [&] { return openedCount(download) == 2; }},
      {"the automatic-checks switch turns them on", "Automatically check for updates", R::checkBoxRole, Where::page,
       [](const json& t) {
         const auto* automatic = find(t, "Automatically check for updates", R::checkBoxRole, Where::page);
         return automatic && (*automatic)["checked"] == true;
       },
       [&] { return automaticChecks() == std::optional<bool>(true); }},
      {"back to Home", "Home", R::pageTabRole, Where::sidebar,
       [](const json& t) { return selectedTab(t, "Home") && find(t, "Upgrade", R::buttonRole, Where::page); }, {}},
      {"the sidebar's Upgrade chip offers the plans", "Upgrade", R::buttonRole, Where::sidebar, planSheet, {}},
      {"the plan sheet's Terms", "Terms", R::linkRole, Where::page, planSheet,
       [this] { return openedCount("https://tavrin.dev/terms") == 1; }},
      {"the plan sheet's Privacy", "Privacy", R::linkRole, Where::page, planSheet,
       [this] { return openedCount("https://tavrin.dev/privacy") == 1; }},
      {"the plan sheet's Close", "Close", R::buttonRole, Where::page,
       [&](const json& t) { return !planSheet(t) && selectedTab(t, "Home"); }, {}},
      {"the usage card's Upgrade offers the plans", "Upgrade", R::buttonRole, Where::page,
       [](const json& t) {
         const auto* lite = e2e_window::dumpItem(t, "Plan, Lite", R::pageTabRole);
         return lite && (*lite)["selected"] == true && e2e_window::dumpItem(t, "Continue", R::buttonRole);
       },
       {}},
      {"the plan sheet's Pro", "Plan, Pro", R::pageTabRole, Where::page,
       [](const json& t) {
         const auto* pro = e2e_window::dumpItem(t, "Plan, Pro", R::pageTabRole);
         return pro && (*pro)["selected"] == true;
       },
       {}},
      {"Continue hands the checkout to the browser", "Continue", R::buttonRole, Where::page, waitingOnBrowser,
       [this] { return openedCount(billing_.checkoutURL("cs_1")) == 1; }},
      {"the waiting sheet's Reopen Checkout", "Reopen Checkout", R::buttonRole, Where::page, waitingOnBrowser,
       [this] { return openedCount(billing_.checkoutURL("cs_1")) == 2; }},
  };
  walk(steps);
  if (HasFatalFailure()) return;
  // The owner goes to the browser and comes back: the sheet confirms.
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), ""));
  // Long enough for the window to hear that it lost the focus.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(shows(waitingOnBrowser)) << "the sheet waits while the owner is away\n" << dumpText();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(until([](const json& t) { return item(t, "Confirming your payment", headingRole) != nullptr; }, 15s))
      << dumpText() << "\n" << log();
  walk({{"the confirming sheet's Close", "Close", R::buttonRole, Where::page,
         [](const json& t) {
           return !e2e_window::dumpItem(t, "Confirming your payment", R::headingRole) && selectedTab(t, "Home");
         },
         {}}});
}

// The update feed at the fake update host offers 2.0, signed with the key
// the bundle names: Settings' Check for Updates finds it, and Update Now
// installs it and relaunches into the new program.
TEST_F(WindowWalkthrough, AnUpdateTheFeedOffersInstallsAndRelaunchesFromSettings) {
  ASSERT_NO_FATAL_FAILURE(offerUpdate());
  ASSERT_NO_FATAL_FAILURE(trustOwnersPhone());
  host_ = startConfigured();
  ASSERT_TRUE(until([](const json& t) { return item(t, "Settings", pageTabRole) != nullptr; }, 40s))
      << dumpText() << "\n" << log();
  // The agent works on a task of the owner's phone, and goes on until told.
  ASSERT_TRUE(agentWorks()) << log();
  ASSERT_TRUE(launchCoverGone()) << dumpText();

  using R = e2e_window::AccessibleRoles;
  const auto relaunchDialog = [](const json& t) {
    return e2e_window::dumpItem(t, "Stop the task and relaunch?", R::headingRole) &&
           e2e_window::dumpItem(t, "Stop Task and Relaunch", R::buttonRole) &&
           e2e_window::dumpItem(t, "Wait for Task", R::buttonRole);
  };
  // The stops the agent heard before the dialog opened again.
  std::size_t stopsBefore = 0;
  const std::vector<Step> steps = {
      {"Settings' Software Update section", "Settings", R::pageTabRole, Where::sidebar,
       [](const json& t) { return find(t, "Check for Updates", R::buttonRole, Where::page) != nullptr; }, {}},
      {"Check for Updates finds the offer", "Check for Updates", R::buttonRole, Where::page,
       [](const json& t) {
         return e2e_window::dumpItem(t, "Update available · 2.0", R::staticTextRole) &&
                find(t, "Update Now", R::buttonRole, Where::page) &&
                find(t, "Update Now", R::buttonRole, Where::sidebar);
       },
       [&] { return updateHost_.requestCount("/appcast.json") >= 1; }},
      {"Update Now downloads and waits for the task", "Update Now", R::buttonRole, Where::page,
       [](const json& t) { return find(t, "Relaunch Now", R::buttonRole, Where::anywhere) != nullptr; },
       [&] { return updateHost_.requestCount("/MacTavrin-2.0.tar.gz") == 1 && !relaunched(); }},
      {"Relaunch Now asks before stopping the task", "Relaunch Now", R::buttonRole, Where::anywhere, relaunchDialog,
       {}},
      {"the dialog's Wait for Task keeps the update waiting", "Wait for Task", R::buttonRole, Where::anywhere,
       [&](const json& t) { return !relaunchDialog(t) && find(t, "Relaunch Now", R::buttonRole, Where::anywhere); },
       [&] { return agentHeardCount("agent.stop") == 0 && !relaunched(); }},
      {"Stop Task (Ctrl+.) asks the agent to stop", "", 0, Where::anywhere, {},
       [&] { return agentHeardCount("agent.stop") >= 1; }, "."},
      {"Relaunch Now asks again", "Relaunch Now", R::buttonRole, Where::anywhere, relaunchDialog,
       [&] {
         stopsBefore = agentHeardCount("agent.stop");
         return true;
       }},
      {"the dialog's Stop Task and Relaunch stops the task and relaunches", "Stop Task and Relaunch", R::buttonRole,
       Where::anywhere, {},
       [&] { return relaunched() && agentHeardCount("agent.stop") > stopsBefore; }},
  };
  walk(steps);
  if (HasFatalFailure()) return;
  // The installed folder is the new version's.
  const auto installed = json::parse(std::ifstream(bundle_ / "Contents" / "Info.json"), nullptr, false);
  EXPECT_EQ(installed.value("CFBundleShortVersionString", ""), "2.0");
}

TEST_F(WindowWalkthrough, AnotherAccountOnAMacWithPairedPhonesShowsTheSwitchedDialogUntilOK) {
  // The Mac was last signed in to another account, and has a paired phone.
  platform::UserDefaults defaults(fs::path(environment_.at("XDG_CONFIG_HOME")) / "MacTavrin" / "defaults.json");
  ASSERT_TRUE(defaults.setData("account.previousTag", account::accountTag(protocol::Uuid::random())));
  phone::TestPhone::Identity phone;
  ASSERT_TRUE(trust(phone));
  host_ = startConfigured();
  const auto asked = until(
      [](const json& t) {
        return item(t, "Signed in to another account", headingRole) && item(t, "OK", buttonRole) &&
               item(t, "This Mac is now signed in to a different account than before. Paired phones on the other "
                       "account will show this Mac as on another account.",
                    staticTextRole);
      },
      40s);
  ASSERT_TRUE(asked) << dumpText() << "\n" << log();
  ASSERT_TRUE(launchCoverGone()) << dumpText();
  ASSERT_TRUE(clickUntil("OK", buttonRole, Where::page, [&] {
    return shows([](const json& t) { return !item(t, "Signed in to another account", headingRole); });
  })) << dumpText() << "\n" << log();
  // The new account is the one recorded now.
  EXPECT_EQ(platform::UserDefaults(defaults.file()).data("account.previousTag"),
            owner_->tag);
  EXPECT_TRUE(until([](const json& t) { return item(t, "Home", pageTabRole) != nullptr; })) << log();
}

}  // namespace
