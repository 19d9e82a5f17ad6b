// The signed-out screens as QML draws them over a fake flow: one step per
// screen, the method buttons dimmed and deaf while a provider signs in,
// Escape and Return where each step sends them, focus on arrival, the
// resend link waking within a second of its time, a refused code's text,
// sound and shake, the new-password rule at 11 and 12 characters, and
// typed text that a late value from the flow never overwrites.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>

#include "presentation/kit.hpp"
#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "support/virtual_time.hpp"
#include "ui/engine.hpp"
#include "ui/sign_in_state.hpp"

namespace {

using namespace std::chrono_literals;
using account::AuthFlow;
using account::PasswordSignInFlow;
using Kind = ui::SignInAction::Kind;

using testsupport::eventually;
using testsupport::settle;

// The test plays the flow. What the user does arrives in actions_ through onAction, and the test
// answers with new facts. Nothing answers by itself, so a screen keeps its step until the next
// publish, and an action proves what was asked for, not that it was carried out.
class SignInScene : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.setWall(platform::WallClock::time_point(std::chrono::hours(400000)));
    state_.onAction = [this](const ui::SignInAction& action) { actions_.push_back(action); };
    // Replaced so that the tests make no noise. Refusals are still counted in alerts(), which is
    // what the tests read.
    state_.alertSound = [] {};
  }
  // The fake flow's state, as if every action so far was carried out.
  void publish(const presentation::SignInFacts& facts) { state_.setFacts(facts, state_.sent()); settle(); }
  // The facts go in before the scene is made, so the first frame already has the right step.
  // Passing sent() marks them as newer than every edit so far, so typed text does not hold them
  // back. It can be called again in one test for a fresh scene.
  void show(const presentation::SignInFacts& facts, const char* screen = "MacSignInScreen") {
    state_.setFacts(facts, state_.sent());
    ASSERT_TRUE(scene_.show(QByteArray(screen) + " { signIn: signInFixture }", {1000, 700}, {{"signInFixture", &state_}}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
    settle(300);
  }
  // Opacity is not inherited as visibility is, so the walk looks at each ancestor: a step faded
  // out to 0 may still be in the tree and count as visible. A dimmed item, at 0.5 for instance,
  // counts as shown. Null gives true, but the callers pass real items.
  static bool shown(QQuickItem* item) {
    for (auto* i = item; i; i = i->parentItem())
      if (!i->isVisible() || i->opacity() == 0) return false;
    return true;
  }
  static QQuickItem* search(QQuickItem* item, const std::function<bool(QQuickItem*)>& test) {
    return testsupport::QuickScene::search(item, test);
  }
  // Null means either that no item has the name or that it is hidden, so a single EXPECT_FALSE
  // covers both.
  QQuickItem* named(const char* name) {
    return search(scene_.root(), [&](QQuickItem* i) { return i->objectName() == QLatin1String(name) && shown(i); });
  }
  // A shown text item with exactly this text.
  QQuickItem* text(const QString& value) {
    // The whole string must match, including typographic apostrophes and the single ellipsis
    // character. Text inside an input field is not a QQuickText and is not found this way.
    return search(scene_.root(), [&](QQuickItem* i) {
      return i->inherits("QQuickText") && i->property("text").toString() == value && shown(i);
    });
  }
  // The nearest item up from a text that has `property`.
  static QQuickItem* owner(QQuickItem* item, const char* property) {
    // QObject::property gives an invalid variant for a property the item does not have, so the
    // walk passes plain layout items. "method" leads to a sign-in method's button, "isLoading" to
    // the other buttons. A null start gives null, so a missing text is caught by the caller's
    // check.
    for (auto* i = item; i; i = i->parentItem())
      if (i->property(property).isValid()) return i;
    return nullptr;
  }
  // Sent to the item's centre even when the item is disabled, which is how the tests prove that a
  // button ignores the mouse.
  void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, centre.toPoint());
    settle();
  }
  void key(Qt::Key k) {
    QTest::keyClick(scene_.view(), k);
    settle();
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& a : actions_) out.push_back(a.kind);
    return out;
  }
  // Adds what a step cannot do without: an address for the two code steps and a password state for
  // the password step. Fields left at their defaults stand for a user who has typed nothing.
  static presentation::SignInFacts on(AuthFlow::Screen screen) {
    presentation::SignInFacts facts;
    facts.flow.screen = screen;
    if (screen == AuthFlow::Screen::code || screen == AuthFlow::Screen::codeExpired)
      facts.flow.sentTo = "owner@example.com";
    if (screen == AuthFlow::Screen::password) facts.password = PasswordSignInFlow::State{};
    return facts;
  }

  // Declared before state_, which is constructed from it, since members are initialised in the
  // order they are declared. scene_ comes last and is destroyed first, while the state it draws
  // still exists.
  support::VirtualClock clock_;
  ui::SignInState state_{clock_};
  std::vector<ui::SignInAction> actions_;
  testsupport::QuickScene scene_;
};

TEST_F(SignInScene, EachScreenShowsExactlyItsOneStep) {
  struct Case {
    AuthFlow::Screen screen;
    std::optional<PasswordSignInFlow::Screen> password;
    const char* title;
  };
  // Each text must belong to one step alone, because the loop counts all of them on every step. A
  // new case needs a text that no other step shows.
  const Case cases[] = {
      {AuthFlow::Screen::welcome, std::nullopt, "Continue with Google"},
      {AuthFlow::Screen::email, std::nullopt, "What’s your email?"},
      {AuthFlow::Screen::code, std::nullopt, "Resend code"},
      {AuthFlow::Screen::codeExpired, std::nullopt, "This code has expired"},
      {AuthFlow::Screen::completingLink, std::nullopt, "Signing you in…"},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::signIn, "Forgot password?"},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::resetPassword, "Reset your password"},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::resetSent, "Resend link"},
  };
  show(on(AuthFlow::Screen::welcome));
  for (const auto& c : cases) {
    auto facts = on(c.screen);
    facts.flow.passwordScreen = c.password;
    publish(facts);
    // Time for the step being left to fade out. Until its opacity is 0 it counts as shown, and its
    // title would make the count 2.
    settle(300);
    int found = 0;
    // Adds 1 for each of the titles on screen, so the expected 1, with the step's own title
    // present, rules out the others.
    for (const auto& other : cases) found += text(QString::fromUtf8(other.title)) != nullptr;
    EXPECT_TRUE(text(QString::fromUtf8(c.title))) << c.title;
    EXPECT_EQ(found, 1) << c.title;
  }
  // The completing row offers no way back.
  publish(on(AuthFlow::Screen::completingLink));
  key(Qt::Key_Escape);
  // Also proves that walking through all the steps above sent nothing to the flow.
  EXPECT_TRUE(actions_.empty());
}

TEST_F(SignInScene, MethodButtonsDimAndIgnoreClicksWhileAProviderSignsIn) {
  auto facts = on(AuthFlow::Screen::welcome);
  // Without this the Apple button is not offered and the lookup below would find nothing.
  facts.offersApple = true;
  facts.flow.providerInFlight = account::AuthProvider::google;
  show(facts);
  // The button of the provider at work changes its text, so it is found by "Signing in…" and not
  // by its usual title.
  auto* google = owner(text(QStringLiteral("Signing in…")), "method");
  auto* email = owner(text(QStringLiteral("Continue with email")), "method");
  auto* apple = owner(text(QStringLiteral("Continue with Apple")), "method");
  ASSERT_TRUE(google && email && apple);
  // The button at work keeps its full opacity and the others drop to 0.6, yet it is just as deaf
  // to clicks as they are.
  EXPECT_DOUBLE_EQ(google->opacity(), 1);
  EXPECT_DOUBLE_EQ(email->opacity(), 0.6);
  EXPECT_DOUBLE_EQ(apple->opacity(), 0.6);
  click(email);
  click(google);
  EXPECT_TRUE(actions_.empty());
  // The wait on the browser has its own way out.
  click(named("cancelProviderSignIn"));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::cancelProviderSignIn});
  actions_.clear();

  facts.flow.providerInFlight.reset();
  publish(facts);
  EXPECT_FALSE(named("cancelProviderSignIn"));
  click(owner(text(QStringLiteral("Continue with email")), "method"));
  // One action in all: the clicks made during the wait were dropped and not kept for later.
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(actions_[0].kind, Kind::continueWith);
  EXPECT_EQ(actions_[0].provider, account::AuthProvider::email);
}

TEST_F(SignInScene, TheOfflineNoticeBlocksEveryButtonUntilClosed) {
  auto facts = on(AuthFlow::Screen::welcome);
  facts.flow.notice = AuthFlow::Notice::offline();
  facts.flow.isOnline = false;
  show(facts);
  EXPECT_TRUE(text(QStringLiteral("You’re offline. Check your connection and try again.")));
  auto* google = owner(text(QStringLiteral("Continue with Google")), "method");
  // The opacity is waited for because it may still be moving. 0.38 is the end value, dimmer than
  // the 0.6 used while a provider signs in.
  ASSERT_TRUE(eventually([&] { return google->opacity() == 0.38; }));
  click(google);
  EXPECT_TRUE(actions_.empty());
  click(named("noticeClose"));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::closeNotice});
}

TEST_F(SignInScene, EscapeAndReturnGoWhereEachStepSendsThem) {
  struct Case {
    AuthFlow::Screen screen;
    std::optional<PasswordSignInFlow::Screen> password;
    Qt::Key key;
    std::vector<Kind> expected;
  };
  // An empty list means that the key must send nothing: after a reset link was sent, Escape is
  // idle and Return leads back to signing in. Return on the e-mail step sends even though the
  // field is untouched, so judging the address is left to the flow.
  const Case cases[] = {
      {AuthFlow::Screen::email, std::nullopt, Qt::Key_Escape, {Kind::back}},
      {AuthFlow::Screen::email, std::nullopt, Qt::Key_Return, {Kind::sendCode}},
      {AuthFlow::Screen::code, std::nullopt, Qt::Key_Escape, {Kind::back}},
      {AuthFlow::Screen::codeExpired, std::nullopt, Qt::Key_Escape, {Kind::back}},
      {AuthFlow::Screen::codeExpired, std::nullopt, Qt::Key_Return, {Kind::sendNewCode}},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::signIn, Qt::Key_Escape, {Kind::backToOptions}},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::resetPassword, Qt::Key_Escape, {Kind::backToSignIn}},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::resetSent, Qt::Key_Escape, {}},
      {AuthFlow::Screen::password, PasswordSignInFlow::Screen::resetSent, Qt::Key_Return, {Kind::backToSignIn}},
  };
  for (const auto& c : cases) {
    auto facts = on(c.screen);
    facts.flow.passwordScreen = c.password;
    show(facts);
    // Cleared after the scene is up, so that what earlier cases sent does not count for this key.
    actions_.clear();
    key(c.key);
    EXPECT_EQ(kinds(), c.expected) << int(c.screen) << " " << int(c.key);
  }
}

TEST_F(SignInScene, FocusLandsOnTheStepsFieldOnArrival) {
  show(on(AuthFlow::Screen::email));
  // Looked up again on each try, since the editor may not be there yet on the first one; the first
  // half of the condition guards the second against null.
  EXPECT_TRUE(eventually([&] { return named("emailEditor") && named("emailEditor")->hasActiveFocus(); }));
  publish(on(AuthFlow::Screen::code));
  EXPECT_TRUE(eventually([&] { return named("codeEditor") && named("codeEditor")->hasActiveFocus(); }));

  auto typed = on(AuthFlow::Screen::password);
  // With an address already filled in, the focus skips the e-mail field and goes to the password.
  typed.password->email = "owner@example.com";
  publish(typed);
  // The named item is the field's frame. The item that takes the keys is held in its editor
  // property, so focus has to be asked of that one.
  auto editorOf = [&](const char* field) {
    auto* f = named(field);
    return f ? qvariant_cast<QQuickItem*>(f->property("editor")) : nullptr;
  };
  EXPECT_TRUE(eventually([&] { return editorOf("passwordField") && editorOf("passwordField")->hasActiveFocus(); }));
  // Through the methods and back without an address: the e-mail field.
  publish(on(AuthFlow::Screen::welcome));
  publish(on(AuthFlow::Screen::password));
  EXPECT_TRUE(
      eventually([&] { return editorOf("passwordEmailField") && editorOf("passwordEmailField")->hasActiveFocus(); }));
}

TEST_F(SignInScene, ResendCodeWakesWithinASecondOfItsTime) {
  auto facts = on(AuthFlow::Screen::code);
  // Reckoned from the virtual clock, which stands still until the test moves it. The link
  // therefore stays asleep however long the machine takes.
  facts.flow.resendAvailableAt = clock_.wallNow() + 60s;
  show(facts);
  auto* resend = named("resendCode");
  ASSERT_TRUE(resend);
  EXPECT_FALSE(resend->isEnabled());
  EXPECT_DOUBLE_EQ(resend->opacity(), 0.5);
  click(resend);
  EXPECT_TRUE(actions_.empty());
  // Virtual time jumps by the full 60 seconds at once, but the screen notices at its next look, in
  // real time. The stopwatch measures that delay: a second, plus 100 ms of slack.
  clock_.advance(60s);
  QElapsedTimer woke;
  woke.start();
  ASSERT_TRUE(eventually([&] { return resend->isEnabled(); }, 2000));
  EXPECT_LE(woke.elapsed(), 1100);
  click(resend);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::resendCode});
}

TEST_F(SignInScene, TypedDigitsGoToTheFlowAndARefusedCodeSoundsShakesAndSaysSo) {
  auto facts = on(AuthFlow::Screen::code);
  show(facts);
  // Four keys give four actions, the one for the letter included, while the code ends as "123"
  // because the "a" is dropped.
  for (char c : std::string("12a3")) QTest::keyClick(scene_.view(), c);
  EXPECT_TRUE(eventually([&] { return actions_.size() >= 4u; }));
  ASSERT_EQ(actions_.size(), 4u);
  EXPECT_EQ(actions_.back().kind, Kind::codeChanged);
  // The editor keeps only what the owner kept: the digits.
  EXPECT_EQ(state_.code().toStdString(), "123");
  EXPECT_TRUE(text(QStringLiteral("3")));

  // Found by object name among all children, since named() sees visual items alone.
  auto* shake = scene_.root()->findChild<QObject*>(QStringLiteral("codeShake"));
  ASSERT_TRUE(shake);
  // At rest the shake's clock stands at its end; it moves only while it shakes.
  EXPECT_DOUBLE_EQ(shake->property("elapsed").toDouble(), kit::wrongCodeShakeOffset().totalDuration());
  // Attached before the refusal is published so that the first change is not missed. The signal is
  // given by name because the object is known only as a QObject.
  QSignalSpy shaking(shake, SIGNAL(elapsedChanged()));
  facts.flow.code = "123456";
  facts.flow.codeError = AuthFlow::InlineError::wrongCode;
  facts.flow.wrongCodeAttempts = 1;
  publish(facts);
  EXPECT_TRUE(text(QStringLiteral("That code didn’t work. Try again.")));
  EXPECT_EQ(state_.alerts(), 1);
  // It shook: its run started over (how far it got depends on the machine's load).
  EXPECT_GT(shaking.count(), 0);
  // A second refusal sounds again.
  facts.flow.wrongCodeAttempts = 2;
  publish(facts);
  EXPECT_EQ(state_.alerts(), 2);
}

TEST_F(SignInScene, SavePasswordWaitsForTwelveCharactersAndEscapePutsItOff) {
  presentation::SignInFacts facts;
  facts.newPassword = account::SetNewPasswordFlow::State{};
  // One character short of the limit, so that a single key press crosses it.
  facts.newPassword->password = std::string(11, 'x');
  show(facts, "MacSetNewPasswordScreen");
  auto* save = owner(text(QStringLiteral("Save Password")), "isLoading");
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->isEnabled());
  EXPECT_DOUBLE_EQ(save->opacity(), 0.5);
  auto* field = named("newPasswordField");
  ASSERT_TRUE(field);
  EXPECT_TRUE(eventually([&] { return qvariant_cast<QQuickItem*>(field->property("editor"))->hasActiveFocus(); }));
  // The outline is 1.5 wide while the field has the focus and no error; the weak refusal below
  // brings it down to 1.
  EXPECT_DOUBLE_EQ(field->property("border").value<QObject*>()->property("width").toDouble(), 1.5);

  QTest::keyClick(scene_.view(), Qt::Key_X);
  EXPECT_TRUE(eventually([&] { return save->isEnabled(); }));
  EXPECT_DOUBLE_EQ(save->opacity(), 1);
  click(save);
  key(Qt::Key_Escape);
  // In order: the edit, the click on the button, and Escape. Nothing is published between them, so
  // the screen stays up and can take all three.
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::setNewPassword, Kind::saveNewPassword, Kind::skipNewPassword}));
  // The 11 characters given plus the one typed, so an edit reports the whole text and not just the
  // new key.
  EXPECT_EQ(actions_[0].text, std::string(12, 'x'));

  // A weak refusal outlines the field in red until the next edit.
  facts.newPassword->password = std::string(12, 'x');
  facts.newPassword->error = account::SetNewPasswordFlow::InlineError::weak;
  publish(facts);
  EXPECT_TRUE(text(QStringLiteral("Choose a longer password. Use at least 12 characters.")));
  EXPECT_DOUBLE_EQ(field->property("border").value<QObject*>()->property("width").toDouble(), 1);
  QTest::keyClick(scene_.view(), Qt::Key_Y);
  // No new facts are published after the key, so the message goes because of the edit itself and
  // not because the flow answered.
  EXPECT_TRUE(eventually([&] { return !text(QStringLiteral("Choose a longer password. Use at least 12 characters.")); }));
}

TEST_F(SignInScene, RevealingTwiceKeepsTheTextAndTheKeysInTheField) {
  auto facts = on(AuthFlow::Screen::password);
  facts.password->email = "owner@example.com";
  facts.password->password = "xxxxxxxx";
  facts.password->isSigningIn = true;
  facts.passwordOperation = true;
  show(facts);
  auto* field = named("passwordField");
  ASSERT_TRUE(field);
  auto* editor = qvariant_cast<QQuickItem*>(field->property("editor"));
  ASSERT_TRUE(eventually([&] { return editor->hasActiveFocus(); }));
  // The toggle is found by its size of 28 by 28, so resizing it, or putting another item of that
  // size before it in the field, breaks this lookup.
  auto* toggle = search(field, [](QQuickItem* i) { return i->width() == 28 && i->height() == 28; });
  ASSERT_TRUE(toggle);
  // The field starts hidden, so the first click reveals the text and the second hides it again.
  // The numbers are the values of TextInput's echo modes.
  for (int echo : {0 /* Normal */, 2 /* Password */}) {
    click(toggle);
    EXPECT_EQ(editor->property("echoMode").toInt(), echo);
    EXPECT_EQ(editor->property("text").toString().toStdString(), "xxxxxxxx");
    // The click lands outside the editor, so the focus has to be kept or handed back for typing to
    // go on.
    EXPECT_TRUE(eventually([&] { return editor->hasActiveFocus(); }));
  }
  // While signing in, "Sign In" is dimmed and Return presses nothing more.
  auto* button = owner(text(QStringLiteral("Sign In")), "isLoading");
  ASSERT_TRUE(button);
  EXPECT_DOUBLE_EQ(button->opacity(), 0.5);
  EXPECT_FALSE(button->isEnabled());
  actions_.clear();
  click(button);
  EXPECT_TRUE(actions_.empty());
}

TEST(SignInState, ALateValueNeverOverwritesWhatIsBeingTyped) {
  const platform::SystemClock clock;
  ui::SignInState state(clock);
  std::vector<std::string> typed;
  state.onAction = [&](const ui::SignInAction& a) { typed.push_back(a.text); };
  presentation::SignInFacts facts;
  facts.flow.screen = AuthFlow::Screen::email;
  // The second argument says how many edits the flow had taken in when it made these facts.
  // Compared with the number sent, it tells whether the flow's text is up to date.
  state.setFacts(facts, 0);
  state.setEmailInput(QStringLiteral("ow"));
  state.setEmailInput(QStringLiteral("own"));
  facts.flow.emailInput = "ow";  // the flow has taken the first edit only
  facts.flow.emailError = AuthFlow::InlineError::offline;
  // Two edits were sent and one was taken, so "ow" is out of date and the typed "own" stays. The
  // error in the same facts is applied all the same.
  state.setFacts(facts, 1);
  EXPECT_EQ(state.emailInput().toStdString(), "own");
  EXPECT_FALSE(state.emailError().isEmpty());  // everything else is the flow's
  facts.flow.emailInput = "owner";  // both taken, and the flow changed it
  // Both edits are taken now, so the flow's text is newer than the user's and "owner" replaces
  // "own".
  state.setFacts(facts, 2);
  EXPECT_EQ(state.emailInput().toStdString(), "owner");
  // One action for each edit and none for the three setFacts calls, so a value coming from the
  // flow is not sent back to it as typing.
  EXPECT_EQ(typed, (std::vector<std::string>{"ow", "own"}));
}

}  // namespace
