// The real host on a display of its own, signed in to the fake backend,
// which marks the account and this Mac for review, with this Mac's Anywhere
// registration in its Keychain and a presence at the fake relay. Holding
// Alt shows the account menu's hidden "Review Pairing…"; the confirmation
// opens the window, which shows the link as text and as a QR code and no
// code; the code the backend computes from the secret the registrar sent is
// the window's; a test phone of the same account pairs through the relay
// with it and moves the pointer; closing the window refuses the next phone.
// Everything is clicked and held through the X server; the windows are read
// through the accessibility trees the host writes for tests.
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/wait.h>
#include <thread>

#include "anywhere/mac_registration.hpp"
#include "e2e_window/keyboard_driver.hpp"
#include "e2e_window/signed_in_window_fixture.hpp"
#include "review/review_pairing_codes.hpp"
#include "review/review_pairing_state.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/relay/fake_relay.hpp"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using phone::TestPhone;

std::string lower(std::string text) {
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class ReviewPairingHost : public e2e_window::SignedInWindowFixture {
 protected:
  void SetUp() override {
    SignedInWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    // The relay's presence: the Anywhere key the registration was made with.
    relay_.trustMacKey(anywhereKey_.publicKeyRaw());
    // The backend hands the host the relay's presence tokens.
    anywhere_.setPresenceToken([this] { return relay_.issueToken("relay.test"); });
    authorities_.push_back(relay_.caFile());
  }

  // This Mac's Anywhere registration and key, as a linked phone leaves them.
  bool storeRegistration() {
    const anywhere::AnywhereStores stores{
        security::KeychainStore(std::string(anywhere::anywhereStateService), std::nullopt, keychain_),
        security::KeychainStore(std::string(anywhere::anywhereKeyService), std::nullopt, keychain_)};
    const auto raw = anywhereKey_.rawRepresentation();
    return anywhere::AnywhereMacRegistration{macCloudID_, relay_.url()}.save(stores) &&
           stores.key.save(raw.view(), anywhere::anywhereSigningKeyAccount).has_value();
  }

  std::optional<review::ReviewPairingWindowState> storedWindow() const {
    review::KeychainReviewPairingStorage storage(
        security::KeychainStore(std::string(review::KeychainReviewPairingStorage::service), std::nullopt, keychain_));
    return storage.load();
  }

  template <typename Test>
  std::optional<nlohmann::json> untilReview(Test test, std::chrono::milliseconds limit = 20s) const {
    return e2e_window::untilDump(reviewDump_, test, limit);
  }
  void holdAlt(bool down) { ASSERT_TRUE(e2e_window::holdKey(xvfb_.name(), "Alt_L", down)); }

  // Alt held down until the menu shows the hidden command. On a loaded
  // machine a press can reach the server while the menu's popup is still
  // taking the keyboard, and then no window gets it: the key is let go and
  // pressed again, as a person would.
  std::optional<nlohmann::json> holdAltUntilTheCommandShows() {
    const auto shown = [](const nlohmann::json& t) { return item(t, "Review Pairing…", menuItemRole) != nullptr; };
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt > 0 && !e2e_window::holdKey(xvfb_.name(), "Alt_L", false)) return std::nullopt;
      if (!e2e_window::holdKey(xvfb_.name(), "Alt_L", true)) return std::nullopt;
      if (auto tree = until(shown, std::chrono::seconds(4))) return tree;
    }
    return std::nullopt;
  }

  std::optional<std::pair<int, int>> pointer() const {
    Display* display = XOpenDisplay(xvfb_.name().c_str());
    if (!display) return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const bool found = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(display);
    if (!found) return std::nullopt;
    return std::pair{x, y};
  }

  // Both windows' trees, as the host last wrote them.
  std::string dumped() const {
    std::ifstream in(reviewDump_);
    return dumpText() + std::string(std::istreambuf_iterator<char>(in), {});
  }

  backend::FakeAnywhere anywhere_{server_};
  relay::FakeRelay relay_{root_};
  security::crypto::Ed25519PrivateKey anywhereKey_ = security::crypto::Ed25519PrivateKey::generate();
  protocol::Uuid macCloudID_ = protocol::Uuid::random();
  fs::path reviewDump_ = root_ / "window-review-pairing.json";
};

TEST_F(ReviewPairingHost, AltOpensTheWindowWhoseLinkAndCodePairAReviewPhoneUntilItCloses) {
  const auto& tag = owner_->tag;
  ASSERT_TRUE(storeRegistration());
  anywhere_.registerMac({lower(macCloudID_.uuidString()), anywhereKey_.publicKeyRaw(), owner_->userID,
                         relay_.url()});
  anywhere_.setReviewFlags(true, true);
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  host_ = startConfigured();

  // Signed in: the account menu, then Alt held over it.
  const auto signedIn = until([](const nlohmann::json& t) { return item(t, "More", buttonRole) != nullptr; });
  ASSERT_TRUE(signedIn) << log();
  // No window manager runs to give the clicked window the keyboard, and
  // Alt goes where the keyboard is.
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(launchCoverGone()) << dumpText();
  // The button where the window shows it now (a busy window can still be
  // sizing itself when it first shows it), again while no menu follows.
  std::optional<nlohmann::json> menu;
  for (int attempt = 0; attempt < 4 && !menu; ++attempt) {
    const auto more = until([](const nlohmann::json& t) { return item(t, "More", buttonRole) != nullptr; });
    ASSERT_TRUE(more) << log();
    click(item(*more, "More", buttonRole));
    menu = until([](const nlohmann::json& t) { return item(t, "Sign Out", menuItemRole) != nullptr; }, 5s);
  }
  ASSERT_TRUE(menu) << log();
  EXPECT_FALSE(item(*menu, "Review Pairing…", menuItemRole)) << "hidden without Alt";
  const auto held = holdAltUntilTheCommandShows();
  ASSERT_TRUE(held) << log();
  holdAlt(false);
  ASSERT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Sign Out", menuItemRole) && !item(t, "Review Pairing…", menuItemRole);
  })) << "released, the item goes\n" << log();
  const auto again = holdAltUntilTheCommandShows();
  ASSERT_TRUE(again) << log();
  click(item(*again, "Review Pairing…", menuItemRole));
  holdAlt(false);

  // The window's set-up screen, then the confirmation.
  const auto setup = untilReview([](const nlohmann::json& t) {
    return t["title"] == "Review Pairing" && item(t, "Let a store reviewer pair", headingRole) &&
           item(t, "Open Review Pairing…", buttonRole);
  });
  ASSERT_TRUE(setup) << log();
  EXPECT_EQ((*setup)["width"], 560);
  EXPECT_TRUE(item(*setup, "Phones signed in to owner@example.com can pair with this Mac over the internet, with no "
                           "one at the Mac.",
                   staticTextRole));
  std::this_thread::sleep_for(300ms);
  click(item(*setup, "Open Review Pairing…", buttonRole));
  const auto confirming = [](const nlohmann::json& t) {
    return item(t, "Open Review Pairing for 7 days?", headingRole) && item(t, "Open", buttonRole);
  };
  auto dialog = untilReview(confirming);
  ASSERT_TRUE(dialog) << log();
  EXPECT_FALSE(anywhere_.reviewWindow()) << "nothing is registered before the confirmation";
  // The dialog may still be moving in as it is first read, and a click that
  // misses it dismisses it: click its Open where it shows now, opening it
  // again from the set-up screen if it went, until the window says open.
  const auto opened = [](const nlohmann::json& t) {
    return item(t, "Review Pairing is open", headingRole) && itemStartingWith(t, "mactavrin://review-pair", staticTextRole);
  };
  std::optional<nlohmann::json> open;
  for (int attempt = 0; attempt < 4 && !open; ++attempt) {
    click(item(*dialog, "Open", buttonRole));
    open = untilReview(opened, 5s);
    if (open) break;
    if (auto now = untilReview(confirming, 1s)) {
      dialog = now;
      continue;
    }
    const auto back = untilReview([](const nlohmann::json& t) { return item(t, "Open Review Pairing…", buttonRole); }, 1s);
    if (!back) break;
    click(item(*back, "Open Review Pairing…", buttonRole));
    dialog = untilReview(confirming, 5s);
    if (!dialog) break;
  }
  if (!open) open = untilReview(opened);
  ASSERT_TRUE(open) << e2e_window::readDump(reviewDump_).value_or(nlohmann::json()).dump(1) << log();

  // The link as text and as a QR code, both this Mac's.
  const std::string link = (*itemStartingWith(*open, "mactavrin://review-pair", staticTextRole))["name"];
  EXPECT_EQ(link, review::link(mac->id, mac->identityKey));
  std::this_thread::sleep_for(300ms);
  const auto codes = e2e_window::readQrCodes(xvfb_.name(), root_ / "screen.ppm");
  EXPECT_NE(std::find(codes.begin(), codes.end(), link), codes.end()) << "read: " << ::testing::PrintToString(codes);

  // The backend's code, from the secret the registrar sent, is the window's.
  const auto registered = anywhere_.reviewWindow();
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->secret.size(), 32u);
  const auto stored = storedWindow();
  ASSERT_TRUE(stored);
  const auto now = platform::WallClock::now();
  const auto backendCode = review::codes(registered->secret, now).front();
  EXPECT_EQ(backendCode, review::codes(stored->secret, now).front());
  EXPECT_EQ(registered->expiresAt,
            std::uint64_t(std::chrono::floor<std::chrono::seconds>(stored->expiresAt.time_since_epoch()).count()));
  // No code on this computer's screen or in its log.
  for (const auto& code : review::codes(registered->secret, now)) {
    EXPECT_EQ(dumped().find(code), std::string::npos) << code;
    EXPECT_EQ(log().find(code), std::string::npos) << code;
  }

  // A phone of the same account pairs through the relay with that code and
  // moves the pointer.
  ASSERT_TRUE(relay_.waitForPresence(15s)) << log();
  TestPhone::Identity reviewer;
  auto phone = TestPhone::connectThroughRelay(relay_.phonePort(), reviewer);
  ASSERT_TRUE(phone);
  auto exchange = phone->reviewPair(
      backendCode, assertions_.issue(tag, reviewer.key.publicKeyRaw(), std::chrono::system_clock::now()), tag);
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();
  ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::mouseMove({{0.25, 0.5}})));
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i) {
    const auto at = pointer();
    moved = at && std::abs(at->first - 350) <= 2 && std::abs(at->second - 450) <= 2;
    if (!moved) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(moved) << log();
  EXPECT_TRUE(untilReview([](const nlohmann::json& t) { return item(t, "1 of 3", staticTextRole) != nullptr; }))
      << "the window counts the review phone";

  // Closing, confirmed, ends it here and at the backend.
  // The activity list grows as the phone pairs and may move the button from
  // under a click: click where the window shows it now until the dialog opens.
  const auto dialogShown = [](const nlohmann::json& t) {
    return item(t, "Close Review Pairing?", headingRole) && item(t, "Close", buttonRole);
  };
  std::optional<nlohmann::json> closing;
  for (int attempt = 0; attempt < 4 && !closing; ++attempt) {
    const auto counted =
        untilReview([](const nlohmann::json& t) { return item(t, "Close Review Pairing…", buttonRole); });
    ASSERT_TRUE(counted);
    click(item(*counted, "Close Review Pairing…", buttonRole));
    closing = untilReview(dialogShown, 5s);
  }
  ASSERT_TRUE(closing) << log();
  // The dialog may still be moving in as it is first read: click its Close
  // where it shows now until the window says it closed.
  const auto closed = [](const nlohmann::json& t) {
    return item(t, "Review Pairing closed", headingRole) &&
           item(t, "You closed it. The review phones were removed from this Mac.", staticTextRole);
  };
  bool ended = false;
  for (int attempt = 0; attempt < 4 && !ended; ++attempt) {
    if (const auto* close = item(*closing, "Close", buttonRole)) click(close);
    ended = untilReview(closed, 5s).has_value();
    if (!ended) {
      const auto now = untilReview(dialogShown, 1s);
      if (!now) break;
      closing = now;
    }
  }
  ASSERT_TRUE(ended || untilReview(closed)) << log();
  EXPECT_FALSE(anywhere_.reviewWindow()) << "the backend hears of the close";
  EXPECT_FALSE(storedWindow());
  EXPECT_TRUE(phone->waitForClose(10s)) << "the review phone is removed from this Mac";

  // The next phone, with a code of the old secret, is refused.
  TestPhone::Identity next;
  auto late = TestPhone::connectThroughRelay(relay_.phonePort(), next);
  ASSERT_TRUE(late);
  const auto refused = late->reviewPair(review::codes(registered->secret, platform::WallClock::now()).front(),
                                        assertions_.issue(tag, next.key.publicKeyRaw(), std::chrono::system_clock::now()),
                                        tag);
  EXPECT_FALSE(refused.authenticated()) << log();
  // Turned away at its hello: no window admits an unknown phone on the relay.
  ASSERT_TRUE(refused.ack) << log();
  EXPECT_FALSE(refused.ack->accepted);
  EXPECT_EQ(refused.ack->reason, std::optional<std::string>("v2.phone_not_recognized"));

  host_->signal(SIGTERM);
  const auto status = host_->wait(8s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
}

// The same window by keyboard alone: the account menu by Tab and Space, its
// hidden command clicked with Alt held; in the window each screen's and each
// dialog's controls take the focus in reading order with the ring, the
// dialogs keep the keyboard, Escape is their Cancel, Return opens, and the
// destructive Close leaves Return alone and answers Space. The backend hears
// the open and the close.
class ReviewPairingByKeys : public e2e_window::KeyboardDriven<ReviewPairingHost> {};

TEST_F(ReviewPairingByKeys, TheWindowAndItsDialogsAnswerTheirKeys) {
  ASSERT_TRUE(storeRegistration());
  anywhere_.registerMac({lower(macCloudID_.uuidString()), anywhereKey_.publicKeyRaw(), owner_->userID,
                         relay_.url()});
  anywhere_.setReviewFlags(true, true);
  host_ = startConfigured();
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "More", buttonRole) != nullptr; }, 40s)) << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Tavrin"));
  ASSERT_TRUE(launchCoverGone()) << dumpText();
  ASSERT_TRUE(tabTo("More")) << dumpText();
  press("space");
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Sign Out", menuItemRole) != nullptr; })) << log();
  // The hidden command shows only while Alt is held, and Tab with Alt held
  // moves no focus: it is clicked, the one way in.
  const auto held = holdAltUntilTheCommandShows();
  ASSERT_TRUE(held) << log();
  click(item(*held, "Review Pairing…", menuItemRole));
  holdAlt(false);

  const auto setup = [](const nlohmann::json& t) {
    return t["title"] == "Review Pairing" && item(t, "Let a store reviewer pair", headingRole) &&
           item(t, "Open Review Pairing…", buttonRole) && !item(t, "Open Review Pairing for 7 days?", headingRole);
  };
  const auto openDialog = [](const nlohmann::json& t) {
    return item(t, "Open Review Pairing for 7 days?", headingRole) && item(t, "Open", buttonRole);
  };
  const auto isOpen = [](const nlohmann::json& t) {
    return item(t, "Review Pairing is open", headingRole) && item(t, "Close Review Pairing…", buttonRole) &&
           !item(t, "Close Review Pairing?", headingRole);
  };
  const auto closeDialog = [](const nlohmann::json& t) {
    return item(t, "Close Review Pairing?", headingRole) && item(t, "Close", buttonRole);
  };
  const auto closed = [](const nlohmann::json& t) { return item(t, "Review Pairing closed", headingRole) != nullptr; };
  keysDump_ = reviewDump_;
  ASSERT_TRUE(until(setup)) << dumped() << log();
  ASSERT_TRUE(e2e_window::focusWindowNamed(xvfb_.name(), "Review Pairing"));
  const auto askOpen = [&] {
    ASSERT_TRUE(tabTo("Open Review Pairing…", 12)) << dumped();
    press("Return");
  };
  const auto askClose = [&] {
    ASSERT_TRUE(tabTo("Close Review Pairing…", 12)) << dumped();
    press("space");
  };
  drive({
      {"Escape is the open dialog's Cancel", askOpen, openDialog, {"Cancel", "Open"}, "", "Escape", setup,
       [&] { return !anywhere_.reviewWindow(); }},
      {"Return is the open dialog's Open", askOpen, openDialog, {}, "", "Return", isOpen,
       [&] { return anywhere_.reviewWindow().has_value() && storedWindow().has_value(); }},
      {"Escape is the close dialog's Cancel", askClose, closeDialog, {"Cancel", "Close"}, "", "Escape", isOpen,
       [&] { return anywhere_.reviewWindow().has_value(); }},
  });
  if (HasFatalFailure()) return;
  // Return never runs the destructive Close; Space on it does.
  askClose();
  ASSERT_TRUE(until(closeDialog)) << dumped();
  ASSERT_TRUE(tabTo("Close", 6)) << dumped();
  press("Return");
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(closeDialog(*read())) << dumped();
  EXPECT_TRUE(anywhere_.reviewWindow().has_value());
  press("space");
  EXPECT_TRUE(until(closed)) << dumped();
  EXPECT_TRUE(testsupport::waitFor([&] { return !anywhere_.reviewWindow(); }, 10s));
  EXPECT_FALSE(storedWindow());
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(8s)) << log();
}

}  // namespace
