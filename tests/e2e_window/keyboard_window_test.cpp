// The real host's window driven by the keyboard alone, through real key
// presses on the test's own X server: Tab and Shift+Tab walk every control of
// each page in reading order, the focused one shows the kit's ring on screen,
// Space and Return press it, a dialog's Escape cancels and its destructive
// button never answers Return, and the "Send to phone" chooser picks a file
// that reaches the asking phone.
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e_window/keyboard_driver.hpp"
#include "e2e_window/window_fixture.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "support/phone/file_transfer.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

class KeyboardWindow : public e2e_window::KeyboardDriven<e2e_window::WindowHostFixture> {
 protected:
  bool trustedStillHolds(const phone::TestPhone::Identity& phone) {
    security::TrustedDeviceStore store(
        security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
    return store.record(phone.deviceID).has_value();
  }

  std::unique_ptr<e2e_input::HostChild> startShown() {
    auto host = start();
    EXPECT_TRUE(until([](const json& t) { return t["visible"] == true && item(t, "Home", pageTabRole); })) << log();
    EXPECT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
    return host;
  }
};

// Every control of Home, Phones and Settings takes the focus in reading
// order, the sidebar's first and then the page's from top to bottom, each
// with its ring on screen; Shift+Tab goes back the same way.
TEST_F(KeyboardWindow, TabWalksEveryControlOfEachPageInReadingOrderShowingTheRing) {
  phone::TestPhone::Identity phone;
  phone.name = "Ana's phone";
  ASSERT_TRUE(trust(phone));
  auto host = startShown();
  for (const std::string page : {"Home", "Phones", "Settings"}) {
    SCOPED_TRACE(page);
    walkPage(page);
  }
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// Space and Return press the focused control: a sidebar row opens its page,
// a phone's Forget opens its dialog. The dialog keeps its keys: Return does
// not run the destructive "Forget phone", Escape cancels and the phone stays
// trusted; Space on a focused "Forget phone" forgets it.
TEST_F(KeyboardWindow, KeysPressTheFocusedControlAndDialogsKeepTheirKeys) {
  phone::TestPhone::Identity phone;
  phone.name = "Ana's phone";
  ASSERT_TRUE(trust(phone));
  auto host = startShown();
  ASSERT_TRUE(tabTo("Phones")) << dumpText();
  press("Return");
  ASSERT_TRUE(until([](const json& t) {
    const auto* row = item(t, "Phones", pageTabRole);
    return row && (*row)["selected"] == true;
  })) << dumpText();

  auto dialogShown = [](const json& t) { return item(t, "Forget phone", buttonRole) != nullptr; };
  const auto forget = until([](const json& t) { return itemStartingWith(t, "Forget", buttonRole) != nullptr; });
  ASSERT_TRUE(forget) << dumpText();
  const std::string forgetName = (*itemStartingWith(*forget, "Forget", buttonRole))["name"];
  // Return on the full-window code screen's way in, Escape its Cancel.
  ASSERT_TRUE(tabTo("Pair another phone")) << dumpText();
  press("Return");
  ASSERT_TRUE(until([](const json& t) {
    return item(t, "Cancel", buttonRole) && !item(t, "Pair another phone", buttonRole);
  })) << dumpText();
  ASSERT_TRUE(tabTo("Cancel")) << dumpText();
  press("Escape");
  ASSERT_TRUE(until([](const json& t) { return item(t, "Pair another phone", buttonRole) != nullptr; })) << dumpText();

  // The small destructive Forget: Return leaves it alone, Space presses it.
  ASSERT_TRUE(tabTo(forgetName)) << dumpText();
  press("Return");
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(dialogShown(*read()));
  press("space");
  ASSERT_TRUE(until(dialogShown)) << dumpText();

  {  // The dialog holds the focus: Tab stays on its two buttons.
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i) {
      const auto before = read();
      press("Tab");
      const auto tree = focusMovedFrom(before ? focusKey(*before) : "");
      ASSERT_TRUE(tree) << dumpText();
      names.insert(focusName(*tree));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Cancel", "Forget phone"}));
  }
  ASSERT_TRUE(tabTo("Forget phone"));
  press("Return");
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(dialogShown(*read()));
  EXPECT_TRUE(trustedStillHolds(phone));
  press("Escape");
  EXPECT_TRUE(until([&](const json& t) { return !dialogShown(t); })) << dumpText();
  EXPECT_TRUE(trustedStillHolds(phone));

  ASSERT_TRUE(tabTo(forgetName)) << dumpText();
  press("space");
  ASSERT_TRUE(until(dialogShown)) << dumpText();
  ASSERT_TRUE(tabTo("Forget phone"));
  press("space");
  EXPECT_TRUE(until([&](const json& t) { return !dialogShown(t) && !itemStartingWith(t, forgetName, buttonRole); }))
      << dumpText();
  EXPECT_TRUE(testsupport::waitFor([&] { return !trustedStillHolds(phone); }, 5s));
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// A phone asks for a file and the chooser answers by keyboard alone: a
// typed folder opens, arrows move the selection, Return opens a folder and
// Backspace leaves it, Tab reaches "Send to phone" and Space sends; Return
// on a file sends it straight away. The phone receives each chosen file.
TEST_F(KeyboardWindow, TheSendToPhoneChooserPicksAFileByKeyboardAndThePhoneReceivesIt) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  const auto port = listenOnFreePort();
  const fs::path outbox = root_ / "home" / "Outbox";
  fs::create_directories(outbox / "Inner");
  std::ofstream(outbox / "a-first.txt") << "the first file";
  std::ofstream(outbox / "b-second.txt") << std::string(300'000, 's');
  auto host = startShown();

  auto selected = [](const std::string& name) {
    return [name](const json& t) {
      const auto* row = item(t, name, listItemRole);
      return row && (*row)["selected"] == true;
    };
  };
  auto shown = [](const json& t) {
    return item(t, "Choose a file to send to your phone.", staticTextRole) && item(t, "Send to phone", headingRole);
  };
  auto openOutbox = [&] {
    pressWith("Control_L", "l");
    ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Location"; }, 5s)) << dumpText();
    ASSERT_TRUE(e2e_window::typeText(xvfb_.name(), outbox.string() + "\n"));
    ASSERT_TRUE(until([&](const json& t) { return focusName(t) == "Inner" && selected("Inner")(t); }, 5s))
        << dumpText();
  };

  {  // Arrows, Return into a folder, Backspace out, Tab to the button, Space.
    auto link = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(link) << log();
    const auto id = protocol::Uuid::random();
    auto download = std::async(std::launch::async, [&] { return phone::requestFile(*link, id, 30s); });
    ASSERT_TRUE(until(shown)) << dumpText();
    openOutbox();
    press("Return");
    ASSERT_TRUE(until([](const json& t) { return !item(t, "a-first.txt", listItemRole); }, 5s)) << dumpText();
    press("BackSpace");
    ASSERT_TRUE(until(selected("Inner"), 5s)) << dumpText();
    press("Down");
    ASSERT_TRUE(until(selected("a-first.txt"), 5s)) << dumpText();
    // Return in the location field naming the folder shown opens it again
    // and sends nothing, whatever row was selected.
    pressWith("Control_L", "l");
    ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Location"; }, 5s)) << dumpText();
    press("Return");
    ASSERT_TRUE(until([&](const json& t) { return focusName(t) == "Inner" && selected("Inner")(t); }, 5s))
        << dumpText();
    EXPECT_NE(download.wait_for(500ms), std::future_status::ready);
    press("Down");
    ASSERT_TRUE(until(selected("a-first.txt"), 5s)) << dumpText();
    press("Tab");
    ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Cancel"; }, 5s)) << dumpText();
    press("Tab");
    ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Send to phone"; }, 5s)) << dumpText();
    press("space");
    const auto got = download.get();
    ASSERT_FALSE(got.ended) << int(got.ended->reason) << log();
    ASSERT_TRUE(got.offer && got.complete) << log();
    EXPECT_EQ(got.offer->transferID, id);
    EXPECT_EQ(got.offer->filename, "a-first.txt");
    const std::string first = "the first file";
    EXPECT_EQ(got.content(), protocol::Bytes(first.begin(), first.end()));
    EXPECT_TRUE(until([&](const json& t) { return !shown(t); })) << dumpText();
  }
  {  // Return on a file is the default action: it sends.
    auto link = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(link) << log();
    const auto id = protocol::Uuid::random();
    auto download = std::async(std::launch::async, [&] { return phone::requestFile(*link, id, 30s); });
    ASSERT_TRUE(until(shown)) << dumpText();
    openOutbox();
    press("Down");
    press("Down");
    ASSERT_TRUE(until(selected("b-second.txt"), 5s)) << dumpText();
    press("Return");
    const auto got = download.get();
    ASSERT_TRUE(got.offer && got.complete) << log();
    EXPECT_EQ(got.offer->filename, "b-second.txt");
    EXPECT_EQ(got.offer->fileSize, 300'000u);
    EXPECT_EQ(got.content().size(), 300'000u);
    EXPECT_TRUE(until([&](const json& t) { return !shown(t); })) << dumpText();
  }
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

// The same chooser walked and answered by keys alone: Tab goes round its
// own controls in reading order, each with its ring on screen, and never to
// the window beneath; Escape and Space on Cancel decline, Return is the
// default "Send to phone" wherever the focus is, Space on it sends. The
// phone hears each answer.
TEST_F(KeyboardWindow, TheSendToPhoneChooserIsWalkedByTabAndAnswersItsKeys) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  const auto port = listenOnFreePort();
  const std::string note = "a note for the phone";
  const fs::path outbox = root_ / "home" / "Outbox";
  fs::create_directories(outbox);
  std::ofstream(outbox / "note.txt") << note;
  auto host = startShown();

  using Reason = protocol::FileRequestEndedPayload::Reason;
  std::unique_ptr<phone::TestPhone> link;
  protocol::Uuid id;
  std::future<phone::Download> download;
  std::optional<phone::Download> got;
  const auto ask = [&] {
    link = fileRequestLink(port, identity, *mac);
    ASSERT_TRUE(link) << log();
    id = protocol::Uuid::random();
    got.reset();
    download = std::async(std::launch::async, [&] { return phone::requestFile(*link, id, 30s); });
    // The folder holding the one file, typed in as its location.
    ASSERT_TRUE(until(fileChooserShown)) << dumpText();
    pressWith("Control_L", "l");
    ASSERT_TRUE(until([](const json& t) { return focusName(t) == "Location"; }, 5s)) << dumpText();
    ASSERT_TRUE(e2e_window::typeText(xvfb_.name(), outbox.string() + "\n"));
  };
  const auto shown = [](const json& t) { return fileChooserShown(t) && focusName(t) == "note.txt"; };
  const auto gone = [](const json& t) { return !fileChooserShown(t); };
  const auto answered = [&] {
    if (!got && download.valid() && download.wait_for(0s) == std::future_status::ready) got = download.get();
    return got.has_value();
  };
  const auto declined = [&] {
    return answered() && got->ended == protocol::FileRequestEndedPayload{id, Reason::cancelledOnMac} && !got->offer;
  };
  const auto sent = [&] {
    return answered() && !got->ended && got->offer && got->complete && got->offer->filename == "note.txt" &&
           got->content() == protocol::Bytes(note.begin(), note.end());
  };
  drive({
      {"Escape declines", ask, shown, {"Enclosing Folder", "Location", "note.txt", "Cancel", "Send to phone"}, "",
       "Escape", gone, declined},
      {"Space on Cancel declines", ask, shown, {}, "Cancel", "space", gone, declined},
      {"Return sends the chosen file with the focus on Cancel", ask, shown, {}, "Cancel", "Return", gone, sent},
      {"Space on Send to phone sends", ask, shown, {}, "Send to phone", "space", gone, sent},
  });
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(8s)) << log();
}

}  // namespace
