/*
 * Opens portal sessions against a TestPortal on a private D-Bus, and checks what the portal was
 * asked, what was granted and which restore token stays in the keychain. Tests that open twice use
 * one token store for both, since the token left by the first open decides whether the second
 * shows a dialog. A session lives inside a std::expected, so assigning an error to that destroys
 * the session and ends it before the next step. Further tests cover the order of input and
 * sessions that end while they are in use.
 */
#include "platform/linux/wayland/portal_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "support/memory_keychain.hpp"
#include "support/portal/test_portal.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"

namespace {

using platform::wayland::KeychainRestoreTokenStore;
using platform::wayland::PortalError;
using platform::wayland::PortalSession;

class PortalSessionTest : public ::testing::Test {
 protected:
  // The portal needs the address of a running bus, so the bus is checked first. The portal is held
  // by pointer so that it can be made here, and replaced by tests that want a fresh one for each
  // row.
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    portal = std::make_unique<testsupport::TestPortal>(bus.address());
    ASSERT_TRUE(portal->serving());
    options.busAddress = bus.address();
    options.answerWait = std::chrono::seconds(10);
  }

  // Each call opens a new session on the fixture's one token store, so a second call finds the
  // token the first one left.
  std::expected<std::unique_ptr<PortalSession>, PortalError> open() { return PortalSession::open(tokens, options); }

  testsupport::PrivateBus bus;
  std::unique_ptr<testsupport::TestPortal> portal;
  // Each test gets a new MemoryKeychain, so no token carries over from one test to another.
  security::KeychainStore keychain{KeychainRestoreTokenStore::service, std::nullopt,
                                   std::make_shared<testsupport::MemoryKeychain>()};
  KeychainRestoreTokenStore tokens{keychain};
  PortalSession::Options options;
};

TEST_F(PortalSessionTest, FirstRunAsksOnceAndTheKeptTokenLetsTheNextRunAskNothing) {
  // Node id, x, y, width and height. The second monitor begins at x = 1280, where the first one
  // ends.
  portal->setStreams({{57, 0, 0, 1280, 720}, {58, 1280, 0, 800, 600}});
  {
    auto first = open();
    ASSERT_TRUE(first) << platform::wayland::describe(first.error());
    EXPECT_EQ(portal->dialogs(), 1);
    const auto selection = portal->lastSelection();
    ASSERT_TRUE(selection);
    // Keyboard is bit 1 and pointer bit 2, which together make the 3 that the grant reports below.
    EXPECT_EQ(selection->deviceTypes, platform::wayland::portalKeyboard | platform::wayland::portalPointer);
    EXPECT_EQ(selection->persistMode, platform::wayland::portalPersistUntilRevoked);
    EXPECT_EQ(selection->sourceTypes, platform::wayland::portalMonitorSource);
    EXPECT_EQ(selection->cursorMode, platform::wayland::portalCursorMetadata);
    // The store is still empty, so the first request carries no token.
    EXPECT_FALSE(selection->restoreToken);
    const std::vector<platform::wayland::PortalStream> streams{{57, 0, 0, 1280, 720, 1}, {58, 1280, 0, 800, 600, 1}};
    EXPECT_EQ((*first)->grant().streams, streams);
    EXPECT_EQ((*first)->grant().devices, 3u);
  }
  // The session ended with its owner.
  EXPECT_TRUE(testsupport::waitFor([&] { return portal->openSessions() == 0; }));
  const auto kept = tokens.load();
  ASSERT_TRUE(kept);
  // What the Keychain holds is what the portal handed out.
  ASSERT_TRUE(keychain.read(KeychainRestoreTokenStore::account).value());

  auto second = open();
  ASSERT_TRUE(second) << platform::wayland::describe(second.error());
  EXPECT_EQ(portal->dialogs(), 1) << "the second run asked again";
  // The second request carries the very token the first run kept, and that is what spares the
  // dialog.
  EXPECT_EQ(portal->lastSelection()->restoreToken, kept);
  // The used token is replaced by the next one.
  EXPECT_NE(tokens.load(), kept);
  // The check before this would also pass if the token were gone, so its presence is tested as
  // well.
  EXPECT_TRUE(tokens.load());
}

// A test portal answering as `desktop` on a bus of its own, and what an
// open needs to reach it.
struct OnDesktop {
  // The portal can take the bus's address here because bus is declared before it: members are
  // built in the order of their declaration.
  explicit OnDesktop(testsupport::TestPortal::Desktop desktop) : portal(bus.address(), desktop) {
    options.busAddress = bus.address();
    options.answerWait = std::chrono::seconds(10);
  }
  std::expected<std::unique_ptr<PortalSession>, PortalError> open() { return PortalSession::open(tokens, options); }
  testsupport::PrivateBus bus;
  testsupport::TestPortal portal;
  security::KeychainStore keychain{KeychainRestoreTokenStore::service, std::nullopt,
                                   std::make_shared<testsupport::MemoryKeychain>()};
  KeychainRestoreTokenStore tokens{keychain};
  PortalSession::Options options;
};

// The open sequence against portals answering as the desktops people run:
// what is asked follows what each one offers, and the grant is kept only
// where the desktop keeps it.
TEST(PortalSessionOnDesktops, AsksOnlyForWhatEachDesktopOffersAndKeepsTheGrantWhereItCan) {
  using Desktop = testsupport::TestPortal::Desktop;
  using platform::wayland::PortalPersistence;
  // Takes the desktop by value, changes that copy and returns it, so a row of the table can differ
  // from a preset in one property.
  auto with = [](Desktop d, auto change) {
    change(d);
    return d;
  };
  struct Case {
    const char* name;
    Desktop desktop;
    // Whether the session goes through the remote desktop portal. If not, no devices are selected
    // and none are granted.
    bool remoteDesktopSession;
    std::uint32_t devicesGranted;
    // Cursor modes are bits: 1 hidden, 2 embedded, 4 metadata. A desktop that offers 3, which is
    // hidden and embedded, is asked for 2, and one that offers metadata for 4. Without a value the
    // request names no mode.
    std::optional<std::uint32_t> cursorMode;
    PortalPersistence persistence;
  };
  // Where remote desktop is missing or fails, a plain screen cast takes its place and keeps the
  // grant itself if its version can. A grant of 0 devices is still a remote desktop session, not a
  // reason to fall back.
  const Case cases[] = {
      {"remote desktop version 2 keeps its grant", Desktop{}, true, 3, 4, PortalPersistence::remoteDesktop},
      {"GNOME 43: remote desktop version 1 keeps nothing", testsupport::TestPortal::gnome43(), true, 3, 4,
       PortalPersistence::none},
      {"Share without remote interaction grants no devices",
       with(testsupport::TestPortal::gnome43(), [](Desktop& d) { d.grantedDevices = 0; }), true, 0, 4,
       PortalPersistence::none},
      {"wlroots: no remote desktop, cursor hidden or embedded", testsupport::TestPortal::wlroots(), false, 0, 2,
       PortalPersistence::screenCast},
      {"remote desktop turned down by the desktop's backend",
       with(Desktop{}, [](Desktop& d) { d.remoteDesktopFails = true; }), false, 0, 4, PortalPersistence::screenCast},
      {"cursor modes hidden and embedded only", with(Desktop{}, [](Desktop& d) { d.cursorModes = 3; }), true, 3, 2,
       PortalPersistence::remoteDesktop},
      {"a screen cast too old for cursor modes or keeping grants",
       with(testsupport::TestPortal::wlroots(), [](Desktop& d) { d.screenCastVersion = 1; }), false, 0,
       std::nullopt, PortalPersistence::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnDesktop on(c.desktop);
    ASSERT_TRUE(on.portal.serving());
    auto& portal = on.portal;
    auto& tokens = on.tokens;

    auto first = on.open();
    ASSERT_TRUE(first) << platform::wayland::describe(first.error());
    const auto selection = portal.lastSelection();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->remoteDesktop, c.remoteDesktopSession);
    EXPECT_EQ((*first)->plan().remoteDesktop, c.remoteDesktopSession);
    EXPECT_EQ(selection->selectedDevices, c.remoteDesktopSession);
    // The request names keyboard and pointer, 3, even on the desktop that then grants none: what
    // is asked and what is granted are checked apart.
    EXPECT_EQ(selection->deviceTypes, c.remoteDesktopSession ? 3u : 0u);
    EXPECT_EQ((*first)->grant().devices, c.devicesGranted);
    EXPECT_EQ(selection->cursorMode, c.cursorMode);
    EXPECT_EQ(selection->sourceTypes, platform::wayland::portalMonitorSource);
    EXPECT_EQ((*first)->plan().persistence, c.persistence);
    // Persistence is asked for only where the desktop keeps it.
    EXPECT_EQ(selection->persistMode != 0, c.persistence == PortalPersistence::remoteDesktop);
    EXPECT_EQ(selection->sourcePersistMode != 0, c.persistence == PortalPersistence::screenCast);
    // A token is stored only where one of the two portals keeps the grant; its absence is why the
    // second open below has to ask again.
    EXPECT_EQ(tokens.load().has_value(), c.persistence != PortalPersistence::none);
    first = std::unexpected(PortalError::closed);

    auto second = on.open();
    ASSERT_TRUE(second) << platform::wayland::describe(second.error());
    // With a kept grant the second open needs no dialog, so the count stays at 1. Without one the
    // user is asked both times, which makes 2.
    EXPECT_EQ(portal.dialogs(), c.persistence == PortalPersistence::none ? 2 : 1);
  }
}

TEST(PortalSessionOnDesktops, ADesktopThatCannotShowAMonitorIsNoPortalForTheHost) {
  auto desktop = testsupport::TestPortal::wlroots();
  desktop.sourceTypes = 2;  // windows only
  OnDesktop on(desktop);
  ASSERT_TRUE(on.portal.serving());
  auto session = on.open();
  ASSERT_FALSE(session);
  // The same error as for a bus with no portal at all, and it comes before any selection reaches
  // the portal.
  EXPECT_EQ(session.error(), PortalError::portalMissing);
  EXPECT_FALSE(on.portal.lastSelection()) << "a session was asked for";
}

TEST_F(PortalSessionTest, RefusalsAndLostGrantsLeaveNoTokenThatWouldFailAgain) {
  struct Case {
    const char* name;
    bool firstApproved;
    bool revokeBetween;
    bool secondRefused;
    PortalError secondError;
    int dialogs;
  };
  // In the first row both opens show a dialog and both are refused, which makes 2. In the second
  // the first open is approved and leaves a token; once that is revoked the next open has to ask
  // again, and the second dialog is the one refused.
  const Case cases[] = {
      {"refused at once", false, false, true, PortalError::refused, 2},
      {"revoked, then refused", true, true, true, PortalError::refused, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old portal is destroyed first, as a plain assignment would build the new one while the
    // old was still on the bus. A new portal also counts its dialogs from zero, which the expected
    // numbers rely on.
    portal.reset();
    portal = std::make_unique<testsupport::TestPortal>(bus.address());
    ASSERT_TRUE(portal->serving());
    // The token store outlives the portal, so each row begins by emptying it.
    tokens.forget();
    portal->setRefuses(!c.firstApproved);
    auto first = open();
    EXPECT_EQ(first.has_value(), c.firstApproved);
    if (!c.firstApproved) {
      EXPECT_EQ(first.error(), PortalError::refused);
    }
    first = std::unexpected(PortalError::closed);
    // Only an approved open leaves a token behind.
    EXPECT_EQ(tokens.load().has_value(), c.firstApproved);
    if (c.revokeBetween) portal->revokeTokens();
    portal->setRefuses(c.secondRefused);
    auto second = open();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), c.secondError);
    EXPECT_EQ(portal->dialogs(), c.dialogs);
    EXPECT_FALSE(tokens.load()) << "a refused grant's token was kept";
  }
}

TEST_F(PortalSessionTest, ARevokedTokenAsksAgainAndKeepsTheNewToken) {
  // The session is a temporary that ends with this statement; what remains of it is the stored
  // token.
  ASSERT_TRUE(open());
  const auto first = tokens.load();
  // The portal drops the token while the store still holds it, so the next open offers one that is
  // no longer good and has to fall back to the dialog.
  portal->revokeTokens();
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(portal->dialogs(), 2);
  EXPECT_TRUE(tokens.load());
  EXPECT_NE(tokens.load(), first);
}

TEST(PortalSessionWithoutPortal, NoPortalOrNoBusIsAnErrorNotAHang) {
  testsupport::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  security::KeychainStore keychain{KeychainRestoreTokenStore::service, std::nullopt,
                                   std::make_shared<testsupport::MemoryKeychain>()};
  KeychainRestoreTokenStore tokens{keychain};
  struct Case {
    const char* name;
    std::string address;
    PortalError error;
  };
  // The two failures are told apart: a bus that answers but has no portal on it, and an address
  // where no bus can be reached.
  const Case cases[] = {
      {"bus without a portal", bus.address(), PortalError::portalMissing},
      {"no bus", "unix:path=/nonexistent/bus", PortalError::busUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalSession::Options options;
    options.busAddress = c.address;
    auto session = PortalSession::open(tokens, options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), c.error);
  }
}

TEST_F(PortalSessionTest, InputArrivesAsThePortalsNotificationsInOrder) {
  auto session = open();
  ASSERT_TRUE(session);
  auto& s = **session;
  ASSERT_TRUE(s.pointerMotionAbsolute(42, 100, 200));
  // 0x110 is the kernel's code for the left button and shows up as 272 in the expected list. In
  // the same way the euro sign's keysym 0x20ac shows up as 8364.
  ASSERT_TRUE(s.pointerButton(0x110, true));
  ASSERT_TRUE(s.pointerButton(0x110, false));
  ASSERT_TRUE(s.pointerAxisDiscrete(0, 2));
  // Keycodes are the kernel's, without the 8 that XKB adds: the A key is 30 here and 38 in an XKB
  // keymap.
  ASSERT_TRUE(s.keyboardKeycode(30, true));
  ASSERT_TRUE(s.keyboardKeycode(30, false));
  ASSERT_TRUE(s.keyboardKeysym(0x20ac, true));
  ASSERT_TRUE(s.keyboardKeysym(0x20ac, false));
  const std::vector<std::string> expected{
      "NotifyPointerMotionAbsolute 42 100 200",
      "NotifyPointerButton 272 1",
      "NotifyPointerButton 272 0",
      "NotifyPointerAxisDiscrete 0 2",
      "NotifyKeyboardKeycode 30 1",
      "NotifyKeyboardKeycode 30 0",
      "NotifyKeyboardKeysym 8364 1",
      "NotifyKeyboardKeysym 8364 0",
  };
  EXPECT_EQ(portal->notifications(), expected);
}

TEST_F(PortalSessionTest, ASessionThePortalClosedRefusesInputInsteadOfSendingIt) {
  auto session = open();
  ASSERT_TRUE(session);
  portal->closeSessions();
  // Input sent before the close arrives still reaches the portal, which no
  // longer knows the session; once it is heard, nothing is sent.
  ASSERT_TRUE(testsupport::waitFor([&] {
    // This may be sent several times before the close is heard, so an error other than closed does
    // not end the wait.
    auto sent = (*session)->pointerButton(0x110, false);
    return !sent && sent.error() == PortalError::closed;
  }));
  // Taken only once the close has been heard, so releases that still got through are already in
  // it. Anything added later would be input sent on a closed session.
  const auto before = portal->notifications();
  auto sent = (*session)->keyboardKeycode(30, true);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), PortalError::closed);
  auto remote = (*session)->openPipeWireRemote();
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), PortalError::closed);
  EXPECT_EQ(portal->notifications(), before);
}

}  // namespace

namespace {

// The ways a portal goes while a session is open: each one ends the
// session, and nothing waits on a portal that no longer answers.
TEST_F(PortalSessionTest, APortalThatClosesLeavesOrHangsEndsTheSessionWithoutHoldingItsCaller) {
  // Each row pairs a name with the step that makes the portal go, run once the session is known to
  // be open.
  const std::pair<const char*, std::function<void(testsupport::TestPortal&)>> cases[] = {
      {"closed by the portal", [](testsupport::TestPortal& p) { p.closeSessions(); }},
      {"the portal left the bus", [](testsupport::TestPortal& p) { p.leaveBus(); }},
      {"the portal hangs", [](testsupport::TestPortal& p) { p.setHangs(true); }},
  };
  for (const auto& [name, go] : cases) {
    SCOPED_TRACE(name);
    // As the row before may have left its portal closed, off the bus or hung, each row starts with
    // a new one.
    portal.reset();
    portal = std::make_unique<testsupport::TestPortal>(bus.address());
    ASSERT_TRUE(portal->serving());
    auto session = open();
    ASSERT_TRUE(session) << platform::wayland::describe(session.error());
    ASSERT_FALSE((*session)->closed());
    go(*portal);
    // Input is how a hung portal is found out: each call is bounded.
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
          (void)(*session)->pointerButton(0x110, false);
          // The call's own result is dropped; what ends the wait is that the session knows it has
          // ended.
          return (*session)->closed();
        },
        std::chrono::seconds(20)));
    auto sent = (*session)->keyboardKeycode(30, true);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), PortalError::closed);
    // Ending it does not wait on the portal.
    session = std::unexpected(PortalError::closed);
    // Lifts the hang before the portal is destroyed, by the next row or with the fixture.
    portal->setHangs(false);
  }
}

}  // namespace
