// The real host on a display of its own, configured for the fake backend
// and signed out: the window opens on the sign-in screen; "Continue with
// email", an address and the code the backend mailed, all typed through
// the X server, sign the Mac in and the window turns to the signed-in
// pages; a wrong code first shows its text and shakes the boxes. The
// password screens sign in the same way after a refused password; a Google
// sign-in left waiting in the browser is called off by the screen's Cancel. The
// window is read through its accessibility tree, which the host writes for
// tests; neither the log nor that tree ever holds the code or the password.
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>

#include "e2e_window/signed_out_window_fixture.hpp"
#include "support/wait_for.hpp"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* ownerEmail = "owner@example.com";

class SignInWindow : public e2e_window::SignedOutWindowFixture {
 protected:
  void type(const std::string& text) { ASSERT_TRUE(e2e_window::typeText(xvfb_.name(), text)) << text; }

  // The launch intro has gone from over the screen.
  static bool introGone(const nlohmann::json& t) { return !t.contains("launchIntro") || t["launchIntro"] == false; }
  // The first tree that satisfies `test` in which `name` stood still over
  // two looks 0.3 s apart: the card grows or shrinks with its content and
  // stays centred, and the methods slide, so what it holds moves meanwhile.
  template <typename Test>
  std::optional<nlohmann::json> still(Test test, const std::string& name, int role) const {
    auto tree = until(test);
    int steady = 0;
    for (int look = 0; tree && look < 30 && steady < 2; ++look) {
      std::this_thread::sleep_for(300ms);
      auto again = until(test, 2s);
      if (!again || !item(*again, name, role)) return again;
      const auto* before = item(*tree, name, role);
      steady = before && (*before)["y"] == (*item(*again, name, role))["y"] ? steady + 1 : 0;
      tree = std::move(again);
    }
    return tree;
  }
  // The editor of that name has the keys: what is typed now reaches it.
  static auto focusedOn(const std::string& name) {
    return [name](const nlohmann::json& t) { return t.contains("focus") && t["focus"]["name"] == name; };
  }
};

TEST_F(SignInWindow, TheEmailAndTheMailedCodeTypedOnTheKeyboardSignTheMacIn) {
  auto host = startSignedOut();
  const auto signedOut = until(signInShown);
  ASSERT_TRUE(signedOut) << log();
  EXPECT_FALSE(item(*signedOut, "Home", pageTabRole)) << "no signed-in pages while signed out";

  // The launch cover never takes the click, but let it go first.
  ASSERT_TRUE(until(introGone)) << log();
  // The editor has the keys on arrival.
  ASSERT_TRUE(clickUntil("Continue with email", buttonRole, focusedOn("Email"))) << dumpText() << log();
  type(std::string(ownerEmail) + "\n");
  ASSERT_TRUE(until(focusedOn("Verification code"))) << dumpText() << log();
  const auto code = server_.lastCode(ownerEmail);
  ASSERT_TRUE(code);
  ASSERT_EQ(code->size(), 6u);

  // A wrong code first: the refusal's text, and the boxes move sideways.
  std::string wrong = *code;
  wrong.back() = wrong.back() == '9' ? '0' : char(wrong.back() + 1);
  std::optional<int> restX;
  if (auto t = read(); t && item(*t, "Verification code", editableRole))
    restX = (*item(*t, "Verification code", editableRole))["x"].get<int>();
  ASSERT_TRUE(restX);
  // The window is read five times a second and a shake is shorter than
  // that on a loaded machine: each refusal shakes, so a shake unseen once
  // is looked for at the next refusal.
  bool moved = false;
  std::optional<nlohmann::json> refused;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    type(attempt == 0 ? wrong : std::string(6, '\b') + wrong);
    refused = until([&](const nlohmann::json& t) {
      if (const auto* field = item(t, "Verification code", editableRole))
        moved = moved || (*field)["x"].get<int>() != *restX;
      return item(t, "That code didn’t work. Try again.", staticTextRole) != nullptr && moved;
    }, attempt == 2 ? 20s : 5s);
  }
  ASSERT_TRUE(refused) << "moved " << moved << "\n" << log();

  // Deleting the digits and typing the mailed code signs in.
  type(std::string(6, '\b') + *code);
  const auto signedIn = until([](const nlohmann::json& t) {
    return item(t, "Home", pageTabRole) && item(t, "Settings", pageTabRole) &&
           !item(t, "Verification code", editableRole);
  });
  ASSERT_TRUE(signedIn) << log();
  // Neither the code nor any typed text reached the log or the dump.
  EXPECT_EQ(log().find(*code), std::string::npos);
  EXPECT_EQ(dumpText().find(*code), std::string::npos);

  // Signing out from the account menu, with real clicks, returns the window
  // to the sign-in screen.
  // The pages may still be settling as they are first read: click More
  // where it shows now until its menu opens.
  const auto menu = clickUntil(
      "More", buttonRole, [](const nlohmann::json& t) { return item(t, "Sign Out", menuItemRole) != nullptr; }, 5s, 4);
  ASSERT_TRUE(menu) << log();
  click(*item(*menu, "Sign Out", menuItemRole));
  EXPECT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Continue with email", buttonRole) && !item(t, "Home", pageTabRole);
  })) << log();

  host->signal(SIGTERM);
  const auto status = host->wait(8s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
}

TEST_F(SignInWindow, APasswordTypedOnTheKeyboardSignsInAfterARefusedOne) {
  const std::string password = "correct horse battery";
  server_.addUser(ownerEmail, password);
  auto host = startSignedOut();
  const auto signedOut = until([](const nlohmann::json& t) { return item(t, "Continue with email", buttonRole) != nullptr; });
  ASSERT_TRUE(signedOut) << log();
  ASSERT_TRUE(until(introGone)) << log();
  ASSERT_TRUE(clickUntil("Continue with email", buttonRole, focusedOn("Email"))) << dumpText() << log();
  type(ownerEmail);
  const auto email = until([](const nlohmann::json& t) { return item(t, "Sign in with password", linkRole) != nullptr; });
  ASSERT_TRUE(email) << log();
  click(*item(*email, "Sign in with password", linkRole));
  // The address came along, so the caret waits in the password field.
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Forgot password?", linkRole) != nullptr; })) << log();
  // The password editor is not in the tree to wait on: a moment for its
  // deferred focus.
  std::this_thread::sleep_for(300ms);
  type("wrong password\n");
  ASSERT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Email or password is incorrect. Try again.", staticTextRole) != nullptr;
  })) << log();
  type(std::string(std::string("wrong password").size(), '\b') + password + "\n");
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Home", pageTabRole) && item(t, "Settings", pageTabRole); }))
      << log();
  EXPECT_EQ(log().find(password), std::string::npos);
  EXPECT_EQ(dumpText().find("horse"), std::string::npos);
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s));
}

// The browser never says when the owner walks away from its sign-in page:
// the screen's Cancel ends the wait, and every method answers again.
TEST_F(SignInWindow, CancelEndsAGoogleSignInLeftInTheBrowserAndEveryMethodAnswersAgain) {
  const auto opened = root_ / "opened.txt";
  const auto browser = root_ / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  environment_["MACTAVRIN_TEST_BROWSER"] = browser.string();
  const auto pagesOpened = [&] {
    std::ifstream in(opened);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  };
  auto host = startSignedOut();
  const auto signedOut = until(signInShown);
  ASSERT_TRUE(signedOut) << log();
  ASSERT_TRUE(until(introGone)) << log();

  const auto waiting = [](const nlohmann::json& t) {
    return item(t, "Continue with Google, signing in", buttonRole) && item(t, "Cancel", linkRole);
  };
  const auto freed = [](const nlohmann::json& t) {
    return item(t, "Continue with Google", buttonRole) && item(t, "Continue with email", buttonRole) &&
           !item(t, "Cancel", linkRole);
  };
  // Twice: the first Cancel leaves Google's button answering for a second wait.
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto now = still(freed, "Continue with Google", buttonRole);
    ASSERT_TRUE(now) << dumpText();
    ASSERT_TRUE(clickUntil("Continue with Google", buttonRole, waiting)) << dumpText() << log();
    const auto wait = still(waiting, "Cancel", linkRole);
    ASSERT_TRUE(wait) << dumpText() << log();
    EXPECT_TRUE(testsupport::waitFor([&] { return pagesOpened() == round; }, 10s)) << "the page went to the browser";
    click(*item(*wait, "Cancel", linkRole));
    ASSERT_TRUE(until(freed)) << dumpText() << log();
  }
  EXPECT_NE(log().find("google:cancelled"), std::string::npos) << log();
  const auto last = still(freed, "Continue with email", buttonRole);
  ASSERT_TRUE(last) << dumpText();
  // No notice: the owner chose to stop.
  EXPECT_FALSE(itemStartingWith(*last, "Google sign-in", staticTextRole)) << dumpText();
  // The e-mail method answers too.
  click(item(*last, "Continue with email", buttonRole));
  EXPECT_TRUE(until(focusedOn("Email"))) << dumpText() << log();

  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s));
}

}  // namespace
