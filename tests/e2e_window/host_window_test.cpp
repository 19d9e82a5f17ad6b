// The real host on a display of its own: its main window comes up at its
// size with the sidebar's pages, a click at a row's place switches the page,
// SIGTERM still ends it cleanly; a trusted test phone shows as connected on
// Home and Phones and is forgotten from there; a phone pairs through the
// window's request sheet and QR code (one whose name would forge a log line
// too, on one escaped line), and a phone's request for a file is
// answered in the window's file dialog, all with real X input. The window is
// read through its accessibility tree, which the host writes out for tests.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>

#include "e2e_window/window_accounts.hpp"
#include "e2e_window/window_fixture.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "pairing/pairing_identity.hpp"
#include "security/security_v2.hpp"
#include "support/forged_lines.hpp"
#include "support/wait_for.hpp"
#include "support/local_network.hpp"
#include "support/phone/file_transfer.hpp"
#include "support/wait_for.hpp"
// libpng's simple API needs size_t and FILE declared first.
#include <cstdio>
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


class HostWindow : public e2e_window::WindowHostFixture {
 protected:
  // Asks the window named `title` to close, as a window manager's close
  // button does.
  bool closeWindow(const char* title) { return e2e_window::closeWindowNamed(xvfb_.name(), title); }

  // Like until(), reading the phone's messages meanwhile and pinging it now
  // and then, so its link stays alive and nothing queues up.
  template <typename Test>
  std::optional<nlohmann::json> untilWithPhone(phone::TestPhone& phone, Test test,
                                               std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto lastPing = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto tree = read(); tree && test(*tree)) return tree;
      if (!phone.isClosed()) {
        (void)phone.receiveSealed(40ms);
        if (std::chrono::steady_clock::now() - lastPing > 2s) {
          phone.sendSealed(protocol::ProtocolMessage::ping(1));
          lastPing = std::chrono::steady_clock::now();
        }
      } else {
        std::this_thread::sleep_for(40ms);
      }
    }
    return std::nullopt;
  }

  // A phone trusted just now, as after a pairing.
  bool trustNow(const phone::TestPhone::Identity& phone) {
    security::TrustedDeviceStore store(
        security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
    security::PairedDeviceRecord record;
    record.id = phone.deviceID;
    record.name = phone.name;
    record.model = phone.model;
    record.publicKey = phone.key.publicKeyRaw();
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    record.pairedAt = now - 978307200;
    return store.save(record).has_value();
  }

  std::unique_ptr<phone::TestPhone> connectPhone(const phone::TestPhone::Identity& identity, const phone::KnownMac& mac) {
    const auto port = std::uint16_t(std::stoi(environment_.at("MACTAVRIN_LISTEN_PORT")));
    auto phone = connectWhenListening(port, identity);
    if (!phone || !phone->authenticateSession(mac).authenticated()) return nullptr;
    return phone;
  }

  // Real key presses through the X server, as the person at the computer
  // types them: each character of `text` (ASCII) on the server's keymap.
  void type(const std::string& text) {
    Display* display = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_TRUE(display);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (char c : text) {
      static const std::map<char, const char*> named = {{'/', "slash"}, {'.', "period"}, {'-', "minus"},
                                                       {'_', "underscore"}, {' ', "space"}};
      const std::string single(1, c);
      const KeySym symbol = XStringToKeysym(named.contains(c) ? named.at(c) : single.c_str());
      const KeyCode code = XKeysymToKeycode(display, symbol);
      ASSERT_NE(code, 0) << c;
      const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
      if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
      XTestFakeKeyEvent(display, code, True, 0);
      XTestFakeKeyEvent(display, code, False, 10);
      if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
      XSync(display, False);
    }
    XCloseDisplay(display);
  }
  void press(KeySym symbol, bool control = false) {
    Display* display = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_TRUE(display);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), False, 10);
    if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
  }

  // The whole screen as the X server holds it, read by a QR reader: what a
  // phone's camera pointed at the screen would see.
  std::string readQrFromScreen() {
    std::string output;
    for (const auto& code : e2e_window::readQrCodes(xvfb_.name(), root_ / "screen.ppm")) {
      if (!output.empty()) output += '\n';
      output += code;
    }
    return output;
  }
  // The six digits of the pairing link on the screen; empty when none shows
  // within 10 s.
  std::string codeOnScreen() {
    for (int look = 0; look < 40; ++look) {
      const auto link = readQrFromScreen();
      if (const auto at = link.find("&code="); at != std::string::npos) return link.substr(at + 6, 6);
      std::this_thread::sleep_for(250ms);
    }
    return {};
  }
  // The owner accepts whenever the request sheet asks, until `pairing` ends;
  // a code still on show from an earlier attempt needs no second acceptance.
  void acceptUntilDone(const std::future<phone::TestPhone::Exchange>& pairing) {
    while (pairing.wait_for(0ms) != std::future_status::ready) {
      if (auto tree = read(); tree && item(*tree, "Accept", buttonRole)) {
        std::this_thread::sleep_for(400ms);  // the sheet fades in before it takes clicks
        if (auto again = read(); again && item(*again, "Accept", buttonRole)) click(*item(*again, "Accept", buttonRole));
      }
      std::this_thread::sleep_for(100ms);
    }
  }
};

TEST_F(HostWindow, OpensTheMainWindowWithItsSidebarAndSwitchesPagesOnAClick) {
  auto host = start();
  const auto shown = until([](const nlohmann::json& t) {
    return t["visible"] == true && item(t, "Home", pageTabRole) && item(t, "Phones", pageTabRole) &&
           item(t, "Settings", pageTabRole);
  });
  ASSERT_TRUE(shown) << log();
  const auto& tree = *shown;
  EXPECT_EQ(tree["title"], "Tavrin");
  EXPECT_EQ(tree["width"], 1200);
  EXPECT_EQ(tree["height"], 780);
  EXPECT_TRUE((*item(tree, "Home", pageTabRole))["selected"].get<bool>());
  EXPECT_FALSE(item(tree, "Plan & Billing", pageTabRole)) << "no billing without an account";
  EXPECT_TRUE(item(tree, "Home", headingRole));

  // Wait until the launch cover has gone; it never takes the click anyway.
  std::this_thread::sleep_for(1200ms);
  click(*item(tree, "Phones", pageTabRole));
  const auto switched = until([](const nlohmann::json& t) {
    const auto* phones = item(t, "Phones", pageTabRole);
    return phones && (*phones)["selected"].get<bool>() && item(t, "Phones", headingRole);
  });
  ASSERT_TRUE(switched) << log();
  EXPECT_FALSE((*item(*switched, "Home", pageTabRole))["selected"].get<bool>());
  EXPECT_FALSE(item(*switched, "Home", headingRole));

  host->signal(SIGTERM);
  const auto status = host->wait(8s);
  ASSERT_TRUE(status) << log();
  ASSERT_TRUE(WIFEXITED(*status)) << log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log();
}

// Mesa's software rasteriser draws the window on two threads unless the
// environment names its own count, which the host then leaves alone.
TEST_F(HostWindow, SoftwareGlDrawsOnTwoThreadsUnlessTheEnvironmentSaysOtherwise) {
  auto rasterThreads = [](pid_t pid) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name.starts_with("llvmpipe-")) ++count;
    }
    return count;
  };
  const struct {
    const char* environment;
    int threads;
  } cases[] = {{nullptr, 2}, {"3", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "unset");
    if (c.environment) environment_["LP_NUM_THREADS"] = c.environment;
    std::filesystem::remove(dump_);  // the last host's window
    auto host = start();
    ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); }))
        << log();
    // The rasteriser starts its threads with the window's first frame, all at once.
    ASSERT_TRUE(testsupport::waitFor([&] { return rasterThreads(host->pid()) > 0; }, 20s)) << log();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rasterThreads(host->pid()), c.threads);
    host->signal(SIGTERM);
    EXPECT_TRUE(host->wait(8s)) << log();
  }
}

TEST_F(HostWindow, ClosingTheWindowLeavesTheHostRunning) {
  const auto port = std::stoi(environment_.at("MACTAVRIN_LISTEN_PORT"));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); }))
      << log();
  ASSERT_TRUE(closeWindow("Tavrin"));
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == false; })) << log();
  // The phone listener still answers and the process goes on.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(phone::TestPhone::connect(static_cast<std::uint16_t>(port))) << log();
  EXPECT_FALSE(host->wait(0ms)) << log();
}

// While the window does not show, its render thread and graphics context
// are given back; shown again, the window draws its page as before.
TEST_F(HostWindow, AMinimisedWindowGivesBackItsDrawingAndDrawsAgainWhenRestored) {
  auto renderThreads = [](pid_t pid) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name == "QSGRenderThread") ++count;
    }
    return count;
  };
  auto host = start();
  const auto shown = until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Phones", pageTabRole); });
  ASSERT_TRUE(shown) << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return renderThreads(host->pid()) == 1; }, 20s)) << log();
  const auto* tab = item(*shown, "Phones", pageTabRole);
  const std::pair<int, int> place{(*tab)["x"].get<int>() + 4, (*tab)["y"].get<int>() + (*tab)["height"].get<int>() / 2};
  std::this_thread::sleep_for(2s);  // the launch cover goes
  const auto before = e2e_window::screenPixels(xvfb_.name(), {place});
  ASSERT_EQ(before.size(), 1u);

  // What a window manager does: marks the window iconic, then unmaps it.
  Display* x = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_TRUE(x);
  Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, window = 0;
  unsigned count = 0;
  if (XQueryTree(x, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !window; ++i) {
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) && name) {
        if (std::string(name) == "Tavrin") window = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  ASSERT_TRUE(window);
  const Atom wmState = XInternAtom(x, "WM_STATE", False);
  auto setState = [&](long state) {
    const long value[2] = {state, None};
    XChangeProperty(x, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
  };
  setState(3);  // IconicState
  XUnmapWindow(x, window);
  XSync(x, False);
  EXPECT_TRUE(testsupport::waitFor([&] { return renderThreads(host->pid()) == 0; }, 10s)) << log();

  setState(1);  // NormalState
  XMapRaised(x, window);
  XSync(x, False);
  XCloseDisplay(x);
  EXPECT_TRUE(testsupport::waitFor([&] { return renderThreads(host->pid()) == 1; }, 10s)) << log();
  const auto near = [&] {
    const auto now = e2e_window::screenPixels(xvfb_.name(), {place});
    return now.size() == 1 && std::abs(now[0].red - before[0].red) < 40 && std::abs(now[0].green - before[0].green) < 40 &&
           std::abs(now[0].blue - before[0].blue) < 40;
  };
  EXPECT_TRUE(testsupport::waitFor(near, 10s)) << before[0].red << "," << before[0].green << "," << before[0].blue;
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

TEST_F(HostWindow, APhoneShowsConnectedOnHomeAndPhonesAndIsForgottenWithRealClicks) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  identity.name = "Ana's test phone";
  ASSERT_TRUE(trustNow(identity));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", headingRole); }))
      << log();

  // Connecting, the card names the phone; once the session is up it reads
  // connected, and so does the phone's row.
  auto phone = connectPhone(identity, *mac);
  ASSERT_TRUE(phone) << log();
  const auto connected = untilWithPhone(*phone, [](const nlohmann::json& t) {
    return item(t, "Connected to Ana's test phone", staticTextRole) && item(t, "Ana's test phone, Connected", buttonRole);
  });
  ASSERT_TRUE(connected) << log();

  // Gone: the row no longer says connected.
  phone->close();
  ASSERT_TRUE(until([](const nlohmann::json& t) {
    const auto* row = itemStartingWith(t, "Ana's test phone", buttonRole);
    return row && !(*row)["name"].get<std::string>().starts_with("Ana's test phone, Connected");
  })) << log();

  // Back again, then forgotten from the Phones page with real clicks.
  phone = connectPhone(identity, *mac);
  ASSERT_TRUE(phone) << log();
  auto shown = untilWithPhone(*phone, [](const nlohmann::json& t) { return item(t, "Ana's test phone, Connected", buttonRole); });
  ASSERT_TRUE(shown) << log();
  click(*item(*shown, "Phones", pageTabRole));
  auto phones = untilWithPhone(*phone, [](const nlohmann::json& t) {
    return item(t, "Phones", headingRole) && item(t, "Ana's test phone, Connected", rowRole) &&
           item(t, "Forget Ana's test phone", buttonRole);
  });
  ASSERT_TRUE(phones) << log();
  click(*item(*phones, "Forget Ana's test phone", buttonRole));
  auto dialog = untilWithPhone(*phone, [](const nlohmann::json& t) { return item(t, "Forget phone", buttonRole); });
  ASSERT_TRUE(dialog) << log();
  click(*item(*dialog, "Forget phone", buttonRole));

  // A busy window can show the dialog's button before it takes clicks, and
  // such a click does nothing: while the dialog stays and the phone has
  // heard nothing, the button is clicked again where it shows now.
  bool notice = false;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(10s);
  auto clicked = std::chrono::steady_clock::now();
  while (!phone->isClosed() && std::chrono::steady_clock::now() < deadline) {
    auto message = phone->receiveSealed(200ms);
    if (message && message->kind == protocol::MessageKind::pairingForgotten) notice = true;
    if (notice || std::chrono::steady_clock::now() - clicked < testsupport::scaled(2s)) continue;
    if (auto stays = read(); stays && item(*stays, "Forget phone", buttonRole))
      click(*item(*stays, "Forget phone", buttonRole));
    clicked = std::chrono::steady_clock::now();
  }
  EXPECT_TRUE(notice) << log();
  EXPECT_TRUE(phone->isClosed() || phone->waitForClose(2s)) << log();
  EXPECT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Phones", headingRole) && !itemStartingWith(t, "Ana's test phone", rowRole) && !item(t, "Forget phone", buttonRole);
  })) << log();
}


// Without an account the sidebar shows who the Mac's phone says its owner
// is: the name and picture the phone sent, kept across a restart.
TEST_F(HostWindow, ThePhonesChosenNameAndPictureShowInTheSidebar) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  identity.name = "Ana's test phone";
  ASSERT_TRUE(trustNow(identity));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", headingRole); }))
      << log();
  EXPECT_FALSE(item(*read(), "Ana Lima", staticTextRole));
  auto phone = connectPhone(identity, *mac);
  ASSERT_TRUE(phone) << log();
  const auto picture = e2e_window::redPicture(64);
  ASSERT_TRUE(phone->sendSealed(
      protocol::ProtocolMessage::peerProfile({"Ana Lima", protocol::Bytes(picture.begin(), picture.end())})));
  const auto named = untilWithPhone(*phone, [](const nlohmann::json& t) { return item(t, "Ana Lima", staticTextRole); });
  ASSERT_TRUE(named) << dumpText() << "\n" << log();
  // The picture, not the initials on blue, in the avatar left of the name;
  // the place is read again each time, as the card may still be settling.
  std::pair<int, int> avatar{};
  const auto red = [&] {
    const auto tree = read();
    const auto* name = tree ? item(*tree, "Ana Lima", staticTextRole) : nullptr;
    if (!name) return false;
    avatar = {(*name)["x"].get<int>() - 14, (*name)["y"].get<int>() + (*name)["height"].get<int>() / 2};
    const auto pixels = e2e_window::screenPixels(xvfb_.name(), {avatar});
    return pixels.size() == 1 && pixels[0].red > 200 && pixels[0].green < 70 && pixels[0].blue < 70;
  };
  EXPECT_TRUE(testsupport::waitFor(red, 10s)) << avatar.first << "," << avatar.second << "\n" << dumpText();
  phone->close();
  host->signal(SIGTERM);
  ASSERT_TRUE(host->wait(8s)) << log();

  // Stored: the next start shows it with no phone around.
  auto again = start();
  EXPECT_TRUE(until([](const nlohmann::json& t) { return item(t, "Ana Lima", staticTextRole) != nullptr; })) << log();
  again->signal(SIGTERM);
  EXPECT_TRUE(again->wait(8s));
}

// A phone on the local network asks to pair; the owner accepts on the
// window's request sheet with a real click, and the phone pairs with the link
// and code it reads from the QR code on the screen, then comes back trusted.
// Then one whose name would forge a log line pairs on one escaped line.
TEST_F(HostWindow, PhonePairsWithTheLinkReadFromTheQrCodeOnTheScreen) {
  const auto from = testsupport::enterLocalNetwork();
  if (!from) GTEST_SKIP() << "needs root and ip(8) for a network namespace";
  const auto port = std::uint16_t(std::stoi(environment_.at("MACTAVRIN_LISTEN_PORT")));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); }))
      << log();

  phone::TestPhone::Identity identity;
  identity.name = "Anna’s Phone";
  std::unique_ptr<phone::TestPhone> asking;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!asking && std::chrono::steady_clock::now() < deadline) {
    asking = phone::TestPhone::connect(port, identity, *from);
    if (!asking) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(asking) << log();
  std::promise<std::string> typed;
  auto code = typed.get_future().share();
  phone::TestPhone::PairingOptions options;
  options.answerTimeout = 30s;
  options.codeAfterChallenge = [code] { return code.wait_for(30s) == std::future_status::ready ? code.get() : ""; };
  auto pairing = std::async(std::launch::async, [&] { return asking->pair("", options); });

  const auto sheet = until([](const nlohmann::json& t) { return item(t, "Accept", buttonRole) != nullptr; });
  if (!sheet) typed.set_value("");
  ASSERT_TRUE(sheet) << log();
  EXPECT_TRUE(item(*sheet, "Pair phone?", headingRole));
  // The sheet fades in before it takes clicks.
  std::this_thread::sleep_for(400ms);
  click(*item(*sheet, "Accept", buttonRole));

  const auto codeScreen = until([](const nlohmann::json& t) { return item(t, "Pairing QR code", graphicRole); });
  if (!codeScreen) typed.set_value("");
  ASSERT_TRUE(codeScreen) << log();
  // The pairing link among the codes on the screen: the sidebar's phone-app
  // card has a QR code of its own, which shows through while the code
  // screen fades in.
  std::string link;
  for (int attempt = 0; attempt < 20 && link.empty(); ++attempt) {
    std::this_thread::sleep_for(250ms);
    for (const auto& read : e2e_window::readQrCodes(xvfb_.name(), root_ / "screen.ppm"))
      if (read.find("&code=") != std::string::npos) link = read;
  }
  const auto at = link.find("&code=");
  typed.set_value(at == std::string::npos ? "" : link.substr(at + 6, 6));
  ASSERT_NE(at, std::string::npos) << "no QR code read from the screen: '" << link << "'";

  const auto exchange = pairing.get();
  ASSERT_TRUE(exchange.challenge) << log();
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << log();
  // The link names this Mac and its key, as the phone checks before it dials.
  const auto mac = exchange.ack->deviceID;
  const auto fingerprint = security::SecurityV2::keyFingerprint(exchange.challenge->macIdentityKey);
  const auto expected = pairing::PairingQRPayload::make(mac, link.substr(at + 6, 6), fingerprint);
  ASSERT_TRUE(expected);
  EXPECT_EQ(link, expected->url());

  // The paired moment names the phone, then the window lands on Home.
  EXPECT_TRUE(until([](const nlohmann::json& t) {
    return itemStartingWith(t, "Anna’s Phone is paired, ", headingRole) != nullptr;
  })) << dumpText();
  EXPECT_TRUE(until([](const nlohmann::json& t) { return item(t, "Home", headingRole) != nullptr; })) << log();
  asking->close();

  // Trusted now: the phone's next connection authenticates and is admitted.
  auto trusted = phone::TestPhone::connect(port, identity, *from);
  ASSERT_TRUE(trusted);
  phone::TestPhone::SessionOptions session;
  session.phoneLink = protocol::LinkClass::lan;
  ASSERT_TRUE(trusted->authenticateSession({mac, exchange.challenge->macIdentityKey}, session).authenticated())
      << log();
  bool admitted = false;
  for (int i = 0; i < 20 && !admitted; ++i) {
    auto message = trusted->receiveSealed(5s);
    if (!message) break;
    admitted = message->kind == protocol::MessageKind::macStatus;
  }
  EXPECT_TRUE(admitted) << log();
  trusted->close();

  // A phone whose name would forge a log line (a line break and a line of
  // its own, terminal controls, a line separator, an escape spelled out)
  // pairs as any other: the host's log says so on one line of its own, the
  // name escaped.
  phone::TestPhone::Identity forger;
  forger.name = "Ada\n00:00:00.000 [com.sorvell:forged] fault: INJECTED\x1b[2J\x07\u2028\\x0a";
  const std::string shown =
      "Ada\\x0a00:00:00.000 [com.sorvell:forged] fault: INJECTED\\x1b[2J\\x07\\u2028\\\\x0a";
  auto forging = phone::TestPhone::connect(port, forger, *from);
  ASSERT_TRUE(forging) << log();
  options.codeAfterChallenge = [this] { return codeOnScreen(); };
  auto forgedPairing = std::async(std::launch::async, [&] { return forging->pair("", options); });
  acceptUntilDone(forgedPairing);
  const auto forged = forgedPairing.get();
  ASSERT_TRUE(forged.authenticated()) << forged.reason() << log();
  forging->close();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();

  const auto text = log();
  const auto lines = testsupport::logLines(text);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.ends_with("] info: Paired with " + shown); }),
            1)
      << text;
  testsupport::expectNothingRaw(text, "00:00:00.000 ");
}

// Decline on the request sheet, clicked for real, sends the phone its refusal.
// Five wrong codes in a row, each after the owner accepted on the request
// sheet with a real click: the window shows the lock-out, and the phone is
// told each time that the code was wrong.
TEST_F(HostWindow, FiveWrongCodesShowTheLockOut) {
  const auto from = testsupport::enterLocalNetwork();
  if (!from) GTEST_SKIP() << "needs root and ip(8) for a network namespace";
  const auto port = std::uint16_t(std::stoi(environment_.at("MACTAVRIN_LISTEN_PORT")));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); }))
      << log();
  phone::TestPhone::Identity identity;
  identity.name = "Anna’s Phone";
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    std::unique_ptr<phone::TestPhone> asking;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!asking && std::chrono::steady_clock::now() < deadline) {
      asking = phone::TestPhone::connect(port, identity, *from);
      if (!asking) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(asking) << log();
    phone::TestPhone::PairingOptions options;
    options.answerTimeout = 30s;
    // The phone's user misreads the code on the screen by one.
    options.codeAfterChallenge = [this] {
      const auto shown = codeOnScreen();
      if (shown.empty()) return std::string("no code");
      char wrong[8];
      std::snprintf(wrong, sizeof wrong, "%06d", (std::stoi(shown) + 1) % 1'000'000);
      return std::string(wrong);
    };
    auto pairing = std::async(std::launch::async, [&] { return asking->pair("", options); });
    acceptUntilDone(pairing);
    const auto exchange = pairing.get();
    EXPECT_FALSE(exchange.authenticated());
    asking->close();
  }
  EXPECT_TRUE(until([](const nlohmann::json& t) { return item(t, "Too many incorrect codes", headingRole) ||
                                                         item(t, "Too many incorrect codes", staticTextRole); }))
      << log();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

TEST_F(HostWindow, DecliningOnTheRequestSheetRefusesThePhone) {
  const auto from = testsupport::enterLocalNetwork();
  if (!from) GTEST_SKIP() << "needs root and ip(8) for a network namespace";
  const auto port = std::uint16_t(std::stoi(environment_.at("MACTAVRIN_LISTEN_PORT")));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); }))
      << log();
  std::unique_ptr<phone::TestPhone> asking;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!asking && std::chrono::steady_clock::now() < deadline) {
    asking = phone::TestPhone::connect(port, phone::TestPhone::Identity{}, *from);
    if (!asking) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(asking) << log();
  phone::TestPhone::PairingOptions options;
  options.answerTimeout = 30s;
  auto pairing = std::async(std::launch::async, [&] { return asking->pair("000000", options); });
  const auto sheet = until([](const nlohmann::json& t) { return item(t, "Decline", buttonRole) != nullptr; });
  ASSERT_TRUE(sheet) << log();
  std::this_thread::sleep_for(400ms);
  click(*item(*sheet, "Decline", buttonRole));
  const auto exchange = pairing.get();
  EXPECT_FALSE(exchange.authenticated());
  EXPECT_EQ(exchange.reason(), "The pairing request was declined.") << log();
  EXPECT_TRUE(until([](const nlohmann::json& t) { return item(t, "Decline", buttonRole) == nullptr; }));
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// A phone asks the computer for a file: the window's file dialog opens, the
// person types the file's path and Return, and the phone receives the file;
// Escape in the dialog sends the phone the cancel answer.
TEST_F(HostWindow, APhonesRequestForAFileIsAnsweredInTheWindowsFileDialog) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  const auto port = listenOnFreePort();
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); }))
      << log();
  const fs::path chosen = root_ / "home" / "notes-for-phone.txt";
  const std::string text(700'000, 'n');
  std::ofstream(chosen) << text;

  auto dialogGone = [](const nlohmann::json& t) { return !fileChooserShown(t); };
  using Reason = protocol::FileRequestEndedPayload::Reason;

  {  // Escape cancels.
    auto link = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(link) << log();
    const auto id = protocol::Uuid::random();
    auto download = std::async(std::launch::async, [&] { return phone::requestFile(*link, id, 30s); });
    ASSERT_TRUE(until(fileChooserShown)) << log();
    std::this_thread::sleep_for(300ms);
    press(XK_Escape);
    const auto got = download.get();
    ASSERT_TRUE(got.ended) << log();
    EXPECT_EQ(*got.ended, (protocol::FileRequestEndedPayload{id, Reason::cancelledOnMac}));
    EXPECT_FALSE(got.offer);
    EXPECT_TRUE(until(dialogGone));
  }
  {  // Chosen by typing its path.
    auto link = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(link) << log();
    const auto id = protocol::Uuid::random();
    auto download = std::async(std::launch::async, [&] { return phone::requestFile(*link, id, 30s); });
    ASSERT_TRUE(until(fileChooserShown)) << log();
    std::this_thread::sleep_for(300ms);
    press(XK_l, true);  // the dialog's path field
    type(chosen.string());
    press(XK_Return);
    const auto got = download.get();
    ASSERT_FALSE(got.ended) << int(got.ended->reason) << log();
    ASSERT_TRUE(got.offer && got.complete) << log();
    EXPECT_EQ(got.offer->transferID, id);
    EXPECT_EQ(got.offer->filename, "notes-for-phone.txt");
    EXPECT_GT(got.chunks.size(), 1u);
    EXPECT_EQ(got.content(), protocol::Bytes(text.begin(), text.end()));
    EXPECT_TRUE(until(dialogGone));
  }
  {  // A phone that goes away takes its dialog with it, and the next one opens.
    auto link = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(link) << log();
    ASSERT_TRUE(link->sendSealed(protocol::ProtocolMessage::fileRequest({protocol::Uuid::random()})));
    ASSERT_TRUE(until(fileChooserShown)) << log();
    link->close();
    EXPECT_TRUE(until(dialogGone)) << log();
    auto next = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(next) << log();
    const auto id = protocol::Uuid::random();
    auto download = std::async(std::launch::async, [&] { return phone::requestFile(*next, id, 30s); });
    ASSERT_TRUE(until(fileChooserShown)) << log();
    std::this_thread::sleep_for(300ms);
    press(XK_Escape);
    const auto got = download.get();
    ASSERT_TRUE(got.ended) << log();
    EXPECT_EQ(got.ended->reason, Reason::cancelledOnMac);
  }
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

}  // namespace
