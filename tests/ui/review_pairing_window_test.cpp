// The Review Pairing window and its hidden command as the application
// draws them, with keys and clicks through the X server: the account
// menu's item comes and goes with Alt, only while the backend's flag is
// set; choosing it opens the window, only then; the set-up, open and closed
// screens, the confirmation dialog and its runs, the link and its copy.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "e2e_window/window_dump.hpp"
#include "support/quick_wait.hpp"
#include "support/virtual_time.hpp"
#include "ui/engine.hpp"
#include "review/review_pairing_codes.hpp"
#include "ui/review_pairing_view_state.hpp"

namespace {

using namespace std::chrono_literals;
using review::ReviewPairingEnd;
using review::ReviewPairingWindowState;
using testsupport::eventually;
using testsupport::settle;
using ui::ReviewPairingFacts;
using ui::ReviewPairingViewState;

// Drives one view state object by hand: tests hand it facts through setFacts, let it open its
// window, then find items in that window by object name or visible text and click them. The
// fixture stands in for the backend. Its callbacks count or record each request and keep the
// completion function, so a run stays in flight until the test calls openDone_ or closeDone_.
// Facts come before openWindow, since the command opens nothing for an ineligible account. The
// clock is fixed at march4, and openState dates its window from the same moment.
std::string display() { return qEnvironmentVariable("DISPLAY").toStdString(); }

// 2027-03-04 15:42:00 UTC
const review::Date march4 = review::Date(std::chrono::seconds(1'804'174'920));
constexpr const char* link = "mactavrin://review-pair?v=1&mac=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0&k=AAAA";

// Builds a new value at each call, so a test can alter its copy, as the cooling step does. The
// secret's bytes are fixed, which lets a test work out the codes that must not appear.
ReviewPairingWindowState openState() {
  ReviewPairingWindowState s;
  s.accountTag = protocol::Bytes(16, 1);
  s.secret = protocol::Bytes(32, 2);
  s.openedAt = march4;
  s.expiresAt = march4 + 7 * 24h;
  // This event carries the 7 that matches expiresAt, seven days after march4. No phone is added,
  // hence "0 of 3" on the open screen.
  s.events.push_back({march4, ReviewPairingWindowState::Event::Kind::opened, std::nullopt, 7});
  return s;
}

// Depth first through the visual children, the parent before its children. Visibility plays no
// part, so a hidden screen or dialog layer is found too and the caller can check its isVisible().
QQuickItem* search(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (auto* child : item->childItems())
    if (auto* found = search(child, name)) return found;
  return nullptr;
}

// The first visible text item showing exactly `text`.
QQuickItem* textItem(QQuickItem* item, const QString& text) {
  // isVisible() is false for an item inside a hidden parent as well, so a hidden screen's whole
  // subtree is skipped here.
  if (!item || !item->isVisible()) return nullptr;
  // Buttons and other controls may have a `text` property too; the class check picks the item that
  // draws the words.
  if (item->property("text").toString() == text && item->inherits("QQuickText")) return item;
  for (auto* child : item->childItems())
    if (auto* found = textItem(child, text)) return found;
  return nullptr;
}

// A real click at the middle of `item`, wherever its window is on screen.
void click(QQuickItem* item) {
  // A fatal assertion leaves only this function: the test that called click goes on after the
  // failure is recorded.
  ASSERT_TRUE(item);
  const QPoint at = item->mapToGlobal(QPointF(0, 0)).toPoint();
  ASSERT_TRUE(e2e_window::clickItem(display(), nlohmann::json{{"x", at.x()},
                                                               {"y", at.y()},
                                                               {"width", int(item->width())},
                                                               {"height", int(item->height())}}));
  // The click comes back as an X event, so its effects are there for the caller's next check only
  // after this wait.
  settle(200);
}

class ReviewWindow : public ::testing::Test {
 protected:
  ReviewWindow() {
    // Names and states are read through the accessibility tree.
    QAccessible::setActive(true);
    state_.setEngine(&engine_);
    ui::prepareEngine(engine_);
    // These three callbacks only record. A completion function is kept instead of called, which
    // lets a test look at the window mid-run and then answer with success, failure or a late
    // reply.
    state_.refresh = [this] { ++refreshes_; };
    state_.open = [this](int days, std::function<void(bool)> done) {
      openedFor_.push_back(days);
      openDone_ = std::move(done);
    };
    state_.close = [this](std::function<void()> done) {
      ++closes_;
      closeDone_ = std::move(done);
    };
    // Copies land in a member, so the tests read what was copied without the desktop's clipboard.
    state_.writeClipboard = [this](const QString& text) { clipboard_ = text; };
  }
  ~ReviewWindow() override {
    // Keys still down would reach the next test.
    e2e_window::holdKey(display(), "Alt_L", false);
    e2e_window::holdKey(display(), "Shift_L", false);
  }

  // Replaces all the facts at once: an argument left out goes back to its default, so
  // setFacts(std::nullopt) also clears the last end and makes the account eligible.
  void setFacts(std::optional<ReviewPairingWindowState> state, std::optional<ReviewPairingEnd> end = std::nullopt,
                bool eligible = true) {
    ReviewPairingFacts facts;
    facts.state = std::move(state);
    facts.lastEnd = end;
    facts.eligible = eligible;
    facts.accountEmail = "reviewer@example.com";
    facts.link = link;
    state_.setFacts(facts);
    settle(50);
  }

  // Needs eligible facts set beforehand. It returns a value, so it can't use ASSERT; callers
  // assert on the result, which is null if no window came.
  QQuickWindow* openWindow() {
    state_.chooseCommand();
    auto* window = state_.window();
    EXPECT_TRUE(window);
    if (!window) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    settle(300);
    return window;
  }
  // Null without a window or a match. An item found may be hidden.
  QQuickItem* in(const char* name) {
    auto* window = state_.window();
    return window ? search(window->contentItem(), QString::fromLatin1(name)) : nullptr;
  }
  // Finds visible text only, so a null result also proves that a text is not on screen. Where two
  // visible items share a text, such as the "Cancel" of the set-up screen and of the dialog, start
  // textItem at the inner item instead.
  QQuickItem* showing(const QString& text) {
    auto* window = state_.window();
    return window ? textItem(window->contentItem(), text) : nullptr;
  }
  QString dialogTitle() { return state_.dialog()[QStringLiteral("title")].toString(); }

  QQmlEngine engine_;
  // Set inside the initialiser so that the time is in place before state_, declared below and
  // built from this clock, is constructed.
  support::VirtualClock clock_ = [] {
    support::VirtualClock clock;
    clock.setWall(march4);
    return clock;
  }();
  ReviewPairingViewState state_{clock_, {"en_US", "UTC"}};
  int refreshes_ = 0;
  int closes_ = 0;
  std::vector<int> openedFor_;
  std::function<void(bool)> openDone_;
  std::function<void()> closeDone_;
  QString clipboard_;
};

TEST_F(ReviewWindow, TheMenuItemShowsWhileAltIsHeldAndOnlyForAnEligibleAccount) {
  QQuickView view;
  ui::prepareEngine(*view.engine());
  // Set before the component is created, because the menu's binding looks up `reviewPairing` by
  // this name. The menu has an engine of its own but shares the fixture's state.
  view.rootContext()->setContextProperty(QStringLiteral("reviewPairing"), &state_);
  QQmlComponent component(view.engine());
  component.setData("import QtQuick\nimport MacTavrin.Ui\nItem { width: 300; height: 200\n"
                    "  MacAccountMenu { objectName: \"menu\"; reviewCommandShown: reviewPairing.commandShown } }",
                    QUrl(QStringLiteral("menu.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.create(view.rootContext()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  view.setContent(QUrl(), &component, root);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));
  // Real key presses go to the window with the focus, so the view must be active before Alt is
  // pressed.
  view.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 3000));
  auto* item = search(root, QStringLiteral("reviewPairingCommand"));
  ASSERT_TRUE(item);
  const auto itemShown = [&] { return item->isVisible(); };

  // Not eligible: Alt shows nothing.
  setFacts(std::nullopt, std::nullopt, false);
  ASSERT_TRUE(e2e_window::holdKey(display(), "Alt_L", true));
  // Waiting until the state has seen the key gives the next check its meaning: without it, the
  // item could be missing only because the press had not arrived.
  ASSERT_TRUE(eventually([&] { return state_.optionKey().held(); }));
  EXPECT_FALSE(itemShown());
  ASSERT_TRUE(e2e_window::holdKey(display(), "Alt_L", false));
  // The release must be seen before the account becomes eligible, or the "no item without Alt"
  // check could meet a key still held.
  ASSERT_TRUE(eventually([&] { return !state_.optionKey().held(); }));

  setFacts(std::nullopt, std::nullopt, true);
  EXPECT_FALSE(itemShown()) << "no item without Alt";
  ASSERT_TRUE(e2e_window::holdKey(display(), "Alt_L", true));
  ASSERT_TRUE(eventually(itemShown));
  // Shift pressed and released while Alt stays down keeps it.
  ASSERT_TRUE(e2e_window::holdKey(display(), "Shift_L", true));
  ASSERT_TRUE(e2e_window::holdKey(display(), "Shift_L", false));
  // A fixed wait, since nothing should change: eventually() would succeed at once, before a wrong
  // reaction to Shift could show.
  settle(200);
  EXPECT_TRUE(itemShown());
  ASSERT_TRUE(e2e_window::holdKey(display(), "Alt_L", false));
  EXPECT_TRUE(eventually([&] { return !itemShown(); }));
  // The flag going while Alt is held takes the item away too.
  ASSERT_TRUE(e2e_window::holdKey(display(), "Alt_L", true));
  ASSERT_TRUE(eventually(itemShown));
  setFacts(std::nullopt, std::nullopt, false);
  // Alt is still down here; the fixture's destructor releases it.
  EXPECT_FALSE(itemShown());
}

TEST_F(ReviewWindow, TheCommandOpensItsOwnWindowOnlyWhileEligible) {
  setFacts(std::nullopt, std::nullopt, false);
  state_.chooseCommand();
  EXPECT_FALSE(state_.window()) << "an item drawn before the flag went opens nothing";

  setFacts(std::nullopt, std::nullopt, true);
  auto* window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), QStringLiteral("Review Pairing"));
  EXPECT_EQ(window->objectName(), QStringLiteral("review-pairing"));
  EXPECT_EQ(window->width(), 560);
  // One in total, so the refused choice above asked for nothing.
  EXPECT_EQ(refreshes_, 1) << "the view asks for the backend's status as it comes on screen";
  // Chosen again, the same window comes forward.
  state_.chooseCommand();
  EXPECT_EQ(state_.window(), window);
  EXPECT_EQ(refreshes_, 1);
  // Its "Cancel" closes it.
  click(showing(QStringLiteral("Cancel")));
  EXPECT_TRUE(eventually([&] { return state_.window() == nullptr; }));
}

TEST_F(ReviewWindow, OpeningGoesThroughTheConfirmationAndAFailureShowsOnTheSetUpScreen) {
  setFacts(std::nullopt);
  ASSERT_TRUE(openWindow());
  EXPECT_TRUE(showing(QStringLiteral("Let a store reviewer pair")));
  EXPECT_TRUE(showing(QStringLiteral(
      "Phones signed in to reviewer@example.com can pair with this Mac over the internet, with no one at the Mac.")));
  EXPECT_TRUE(showing(QStringLiteral("7 days")));
  // The layer exists from the start and is only hidden, so it can be looked up before any dialog
  // opens.
  EXPECT_FALSE(in("reviewDialogLayer")->isVisible());

  click(in("reviewOpenButton"));
  ASSERT_TRUE(in("reviewDialogLayer")->isVisible());
  EXPECT_EQ(dialogTitle(), QStringLiteral("Open Review Pairing for 7 days?"));
  EXPECT_TRUE(showing(QStringLiteral("Open Review Pairing for 7 days?")));
  // Cancel closes the dialog; nothing ran.
  click(textItem(in("reviewDialog"), QStringLiteral("Cancel")));
  EXPECT_FALSE(in("reviewDialogLayer")->isVisible());
  EXPECT_TRUE(openedFor_.empty());

  // Five days from the list, which opens round the chosen seven.
  click(in("reviewDaysButton"));
  click(showing(QStringLiteral("5 days")));
  // The index counts from zero: 5 days is index 4, and the default 7 days is index 6.
  EXPECT_EQ(state_.dayIndex(), 4);
  EXPECT_TRUE(showing(QStringLiteral("5 days")));
  click(in("reviewOpenButton"));
  EXPECT_EQ(dialogTitle(), QStringLiteral("Open Review Pairing for 5 days?"));
  click(in("reviewConfirmButton"));
  // Comparing the whole list shows that the confirmed run is the only one. It also guards
  // openDone_ below, as calling an empty std::function throws.
  ASSERT_EQ(openedFor_, std::vector<int>{5});
  // In flight: neither the dialog's Open nor the screen's takes a second run.
  EXPECT_FALSE(in("reviewConfirmButton")->isEnabled());
  click(in("reviewConfirmButton"));
  EXPECT_EQ(openedFor_.size(), 1u);

  // Answers the run held since the confirmation; no facts changed, so the set-up screen stays.
  openDone_(false);
  ASSERT_TRUE(eventually([&] { return !in("reviewDialogLayer")->isVisible(); }));
  EXPECT_TRUE(showing(QStringLiteral("Review Pairing didn’t open. Check your connection and try again.")));
  EXPECT_TRUE(showing(QStringLiteral("Let a store reviewer pair")));
  // The window grew by the line; let the X server catch up before clicking.
  settle(400);

  // Again, and the window model publishes the open window.
  click(in("reviewOpenButton"));
  // Asking again clears the old failure, before the new run has any result.
  EXPECT_FALSE(showing(QStringLiteral("Review Pairing didn’t open. Check your connection and try again.")));
  click(in("reviewConfirmButton"));
  ASSERT_EQ(openedFor_.size(), 2u);
  // The facts arrive before the answer. They choose the screen, while the answer ends the run and
  // takes the dialog away.
  setFacts(openState());
  openDone_(true);
  EXPECT_TRUE(eventually([&] { return !in("reviewDialogLayer")->isVisible(); }));
  EXPECT_TRUE(in("reviewOpenScreen")->isVisible());
}

TEST_F(ReviewWindow, TheOpenScreenShowsTheLinkCopiesItAndClosesThroughItsDialog) {
  setFacts(openState());
  ASSERT_TRUE(openWindow());
  EXPECT_TRUE(showing(QStringLiteral("Review Pairing is open")));
  EXPECT_TRUE(showing(QString::fromLatin1(link)));
  EXPECT_EQ(in("reviewQRCode")->property("payload").toString(), QString::fromLatin1(link));
  EXPECT_TRUE(showing(QStringLiteral("0 of 3")));
  EXPECT_TRUE(showing(QStringLiteral("Opened for 7 days")));
  EXPECT_TRUE(showing(QStringLiteral("reviewer@example.com")));
  // No code is shown anywhere on this computer.
  for (const auto& code : review::codes(openState().secret, march4))
    EXPECT_FALSE(showing(QString::fromStdString(code))) << code;

  click(in("reviewCopyButton"));
  EXPECT_EQ(clipboard_, QString::fromLatin1(link));
  EXPECT_TRUE(showing(QStringLiteral("Copied")));
  // The button's label goes back by itself; the wait allows four seconds for it.
  EXPECT_TRUE(eventually([&] { return showing(QStringLiteral("Copy Link")) != nullptr; }, 4000));

  // Cooling: paused, the code dimmed, the link row still there.
  auto cooling = openState();
  // Ten minutes past the fixed clock, so the pause is in force. Publishing openState() again,
  // which has no such time, ends it without moving the clock.
  cooling.coolDownUntil = march4 + 10min;
  setFacts(cooling);
  EXPECT_TRUE(showing(QStringLiteral("Review Pairing is paused")));
  EXPECT_DOUBLE_EQ(in("reviewQRCode")->opacity(), 0.35);
  EXPECT_TRUE(in("reviewLinkRow")->isVisible());
  setFacts(openState());

  click(in("reviewCloseButton"));
  EXPECT_EQ(dialogTitle(), QStringLiteral("Close Review Pairing?"));
  click(in("reviewConfirmButton"));
  ASSERT_EQ(closes_, 1);
  // Published before closeDone_, as in a successful opening: no state together with an end brings
  // up the closed screen, and the kind of end picks its sentence.
  setFacts(std::nullopt, ReviewPairingEnd{ReviewPairingEnd::Kind::closedByOwner, std::nullopt});
  closeDone_();
  ASSERT_TRUE(eventually([&] { return in("reviewClosedScreen")->isVisible(); }));
  EXPECT_TRUE(showing(QStringLiteral("Review Pairing closed")));
  EXPECT_TRUE(showing(QStringLiteral("You closed it. The review phones were removed from this Mac.")));
  click(showing(QStringLiteral("Open Again…")));
  // "Open Again…" leads back to the set-up screen, so opening again still passes through the
  // choice of days and the confirmation.
  EXPECT_TRUE(in("reviewSetupScreen")->isVisible());
}

TEST_F(ReviewWindow, AClosedWindowStartsItsViewAfreshAndDropsTheOldRunsAnswer) {
  setFacts(std::nullopt);
  ASSERT_TRUE(openWindow());
  // Takes an index, not a number of days: 2 means 3 days, as the recorded run shows.
  state_.chooseDays(2);
  click(in("reviewOpenButton"));
  click(in("reviewConfirmButton"));
  ASSERT_EQ(openedFor_, std::vector<int>{3});
  // Dismissed while the run is unanswered; openDone_ still holds that run's completion for use
  // after the window is opened again.
  state_.dismiss();
  ASSERT_TRUE(eventually([&] { return state_.window() == nullptr; }));
  ASSERT_TRUE(openWindow());
  EXPECT_EQ(state_.dayIndex(), 6) << "7 days again";
  // The old run fails only now, with a new view on screen, which must show no failure line.
  openDone_(false);
  settle(100);
  EXPECT_FALSE(showing(QStringLiteral("Review Pairing didn’t open. Check your connection and try again.")));
  // The unanswered run had disabled its dialog's button; none of that carries over to the new
  // view.
  EXPECT_TRUE(in("reviewOpenButton")->isEnabled());
}

}  // namespace
