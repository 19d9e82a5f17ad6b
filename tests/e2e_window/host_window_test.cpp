// The real host on a display of its own: its main window comes up at its
// size with the sidebar's pages, a click at a row's place switches the page,
// SIGTERM still ends it cleanly, and a trusted test phone shows as connected
// on Home and Phones and is forgotten from there. The window is read through
// its accessibility tree, which the host writes out for tests.
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "support/xvfb.hpp"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int pageTabRole = 0x25;  // QAccessible::PageTab
constexpr int headingRole = 0x414;  // QAccessible::Heading
constexpr int buttonRole = 0x2B;    // QAccessible::Button
constexpr int rowRole = 0x1C;       // QAccessible::Row
constexpr int textRole = 0x29;      // QAccessible::StaticText

class HostWindow : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    environment_.erase("MACTAVRIN_NO_WINDOW");
    environment_["DISPLAY"] = xvfb_.name();
    environment_["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment_["MACTAVRIN_UI_DUMP"] = dump_.string();
    // Mesa's software GL leaves a few allocations of a driver it has already
    // unloaded, which the leak checker of a sanitizer build cannot attribute.
    environment_["ASAN_OPTIONS"] = "detect_leaks=0";
    listenOnFreePort();
  }

  std::optional<nlohmann::json> read() const {
    std::ifstream in(dump_);
    if (!in) return std::nullopt;
    auto tree = nlohmann::json::parse(in, nullptr, false);
    if (tree.is_discarded()) return std::nullopt;
    return tree;
  }

  // The first tree (read again every 50 ms for 20 s) that satisfies `test`.
  template <typename Test>
  std::optional<nlohmann::json> until(Test test) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto tree = read(); tree && test(*tree)) return tree;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  static const nlohmann::json* item(const nlohmann::json& tree, const std::string& name, int role) {
    for (const auto& i : tree["items"])
      if (i["name"] == name && i["role"] == role) return &i;
    return nullptr;
  }

  // A real click through the X server at the centre of `i`.
  void click(const nlohmann::json& i) {
    Display* display = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_TRUE(display);
    const int x = i["x"].get<int>() + i["width"].get<int>() / 2;
    const int y = i["y"].get<int>() + i["height"].get<int>() / 2;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, 20);
    XTestFakeButtonEvent(display, 1, False, 40);
    XSync(display, False);
    XCloseDisplay(display);
  }

  // Asks the window named `title` to close, as a window manager's close
  // button does.
  bool closeWindow(const char* title) {
    Display* display = XOpenDisplay(xvfb_.name().c_str());
    if (!display) return false;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    bool sent = false;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !sent; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
          if (std::string(name) == title) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
          }
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
  }

  // The first item whose name starts with `prefix`, of any role.
  static const nlohmann::json* named(const nlohmann::json& tree, const std::string& prefix, int role) {
    for (const auto& i : tree["items"])
      if (i["role"] == role && i["name"].get<std::string>().starts_with(prefix)) return &i;
    return nullptr;
  }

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

  testsupport::Xvfb xvfb_{{1400, 900}};
  fs::path dump_ = root_ / "window.json";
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

TEST_F(HostWindow, APhoneShowsConnectedOnHomeAndPhonesAndIsForgottenWithRealClicks) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  identity.name = "Ana's test phone";
  ASSERT_TRUE(trustNow(identity));
  auto host = start();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Home", headingRole); }))
      << log();

  // Connecting, the card names the phone; within a second of the session
  // it reads connected, and so does the phone's row.
  auto phone = connectPhone(identity, *mac);
  ASSERT_TRUE(phone) << log();
  const auto connectedAt = std::chrono::steady_clock::now();
  const auto connected = untilWithPhone(*phone, [](const nlohmann::json& t) {
    return item(t, "Connected to Ana's test phone", textRole) && item(t, "Ana's test phone, Connected", buttonRole);
  });
  ASSERT_TRUE(connected) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - connectedAt, 1s);

  // Gone: the row no longer says connected.
  phone->close();
  ASSERT_TRUE(until([](const nlohmann::json& t) {
    const auto* row = named(t, "Ana's test phone", buttonRole);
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

  bool notice = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!phone->isClosed() && std::chrono::steady_clock::now() < deadline) {
    auto message = phone->receiveSealed(200ms);
    if (message && message->kind == protocol::MessageKind::pairingForgotten) notice = true;
  }
  EXPECT_TRUE(notice) << log();
  EXPECT_TRUE(phone->isClosed() || phone->waitForClose(2s)) << log();
  EXPECT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Phones", headingRole) && !named(t, "Ana's test phone", rowRole) && !item(t, "Forget phone", buttonRole);
  })) << log();
}

}  // namespace
