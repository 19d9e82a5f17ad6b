// The window's account views and info cards as the QML objects hold them,
// without a display: the Escape monitor on a synthetic key event, the
// account menu's sign-out order, the links opened and the avatar decode.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/avatar_photo_item.hpp"
#include "ui/window_state.hpp"

namespace {

using presentation::AccountEnvironmentView;

// Records the events that reach it.
class Target : public QObject {
 public:
  // Holds only what the event filters let through. A filter that returns true ends delivery before
  // event() runs, so a swallowed key leaves no entry here.
  std::vector<QEvent::Type> seen;
  bool event(QEvent* e) override {
    seen.push_back(e->type());
    return QObject::event(e);
  }
};

// Delivers synchronously through the application, so filters installed on it run before the
// target's own event(). A plain QObject handles no key events and returns false for them, so a
// true result here means that a filter took the key.
bool send(QObject& target, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(type, key, modifiers);
  return QCoreApplication::sendEvent(&target, &event);
}

TEST(EscapeMonitor, SwallowsEscapeAppWideOnlyWhileACardIsOpen) {
  ui::InfoPresenter presenter;
  Target target;
  // No card: Escape reaches the window unchanged, and no monitor exists.
  send(target, QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_EQ(target.seen.size(), 1u);
  EXPECT_FALSE(presenter.monitorInstalled());

  presenter.toggle(QStringLiteral("anywhereAccess"));
  ASSERT_TRUE(presenter.monitorInstalled());
  auto* monitor = presenter.monitor();
  presenter.toggle(QStringLiteral("openAtLogin"));  // switching keeps the one monitor
  EXPECT_EQ(presenter.monitor(), monitor);
  EXPECT_EQ(presenter.open(), QStringLiteral("openAtLogin"));

  // Other keys pass; Escape's shortcut pass is taken so no shortcut fires.
  target.seen.clear();
  send(target, QEvent::KeyPress, Qt::Key_Return);
  EXPECT_TRUE(send(target, QEvent::ShortcutOverride, Qt::Key_Escape));
  // Taking the shortcut pass must not close the card as well; that is left to the key press that
  // follows.
  EXPECT_EQ(presenter.open(), QStringLiteral("openAtLogin"));
  // Escape with a modifier held closes the card and never reaches the target.
  EXPECT_TRUE(send(target, QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier));
  // The one entry is the Return press. The shortcut pass and Shift+Escape were both stopped by the
  // monitor.
  EXPECT_EQ(target.seen, (std::vector<QEvent::Type>{QEvent::KeyPress}));
  EXPECT_TRUE(presenter.open().isEmpty());
  EXPECT_FALSE(presenter.monitorInstalled());
  send(target, QEvent::KeyPress, Qt::Key_Escape);
  // Return plus this last Escape: seen has not been cleared since the first count, and with the
  // card closed Escape passes again.
  EXPECT_EQ(target.seen.size(), 2u);
}

TEST(EscapeMonitor, AMonitorWhosePresenterIsGonePassesEverything) {
  auto presenter = std::make_unique<ui::InfoPresenter>();
  // Built directly and never installed, so the test can destroy the presenter first and then call
  // the filter by hand. The monitor was given a raw pointer and must not follow it once the
  // presenter is gone.
  ui::EscapeMonitor monitor(presenter.get());
  presenter.reset();
  Target target;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(monitor.eventFilter(&target, &escape));
}

TEST(InfoPresenterBridge, TheLaterOfTwoAnchorsWinsAndTheWindowClosesTheCard) {
  ui::WindowState state;
  auto& info = *state.info();
  // Declared after state, so both items are destroyed before it, with first still registered as an
  // anchor.
  QQuickItem first, second;
  info.registerAnchor(QStringLiteral("anywhereAccess"), &first);
  info.registerAnchor(QStringLiteral("anywhereAccess"), &second);
  EXPECT_EQ(info.anchorFor(QStringLiteral("anywhereAccess")), &second);
  // Removing the later anchor uncovers the earlier one, so registering a second item under a name
  // must not discard the first.
  info.unregisterAnchor(QStringLiteral("anywhereAccess"), &second);
  EXPECT_EQ(info.anchorFor(QStringLiteral("anywhereAccess")), &first);
  EXPECT_EQ(info.anchorFor(QStringLiteral("openAtLogin")), nullptr);
  info.show(QStringLiteral("anywhereAccess"));
  // A page change closes the open card.
  state.selectPage(QStringLiteral("Settings"));
  EXPECT_TRUE(info.open().isEmpty());
  // A name that matches no card leaves open() empty instead of being stored as the open card.
  info.show(QStringLiteral("nonsense"));
  EXPECT_TRUE(info.open().isEmpty());
}

// A signed-in environment. The tests sign out by setting one that is still configured but holds no
// account.
AccountEnvironmentView ann() {
  AccountEnvironmentView view;
  view.configured = true;
  view.account = account::Account{"0F3E1C2A-1111-4222-8333-444455556666", std::string("ann@example.com"),
                                  {std::string("Ann Lee"), account::AuthProvider::google, std::nullopt}};
  return view;
}

TEST(AccountViews, SignOutClosesTheMenuFirstThenSignsOut) {
  ui::WindowState state;
  auto& views = *state.accountPages();
  std::vector<std::string> order;
  // The menu is sampled inside the action, because a check after signOut() returns could not tell
  // which of the two steps came first.
  views.signOutAction = [&] { order.push_back(state.accountMenu() ? "sign out, menu open" : "sign out, menu closed"); };
  views.setEnvironment(ann());
  EXPECT_TRUE(state.showsProfileCard());
  state.toggleAccountMenu();
  ASSERT_TRUE(state.accountMenu());
  views.signOut();
  EXPECT_EQ(order, (std::vector<std::string>{"sign out, menu closed"}));
  // Signed out: the card has neither action.
  views.setEnvironment(AccountEnvironmentView{true, std::nullopt, std::nullopt});
  EXPECT_FALSE(state.showsProfileCard());
  // With no account, the fallback alone is enough to bring the card back, but without its further
  // actions.
  views.setFallback(presentation::MacAccount{"Studio", std::nullopt});
  EXPECT_TRUE(state.showsProfileCard());
  EXPECT_FALSE(views.profileCard()[QStringLiteral("hasMore")].toBool());
  // Starts from a known page, so that a jump to Settings from the signed-out card would show up
  // below.
  state.selectPage(QStringLiteral("Home"));
  views.openSettings();
  EXPECT_EQ(state.page(), QStringLiteral("Home"));
}

TEST(AccountViews, TheAccountPageOpensInPlaceAndClosesWhenSettingsShowsAgain) {
  ui::WindowState state;
  auto& views = *state.accountPages();
  views.setEnvironment(ann());
  views.showAccount();
  // The page needs both the flag set by showAccount() and an account in the environment, which is
  // why signing out hides it without clearing the flag.
  EXPECT_TRUE(views.settings()[QStringLiteral("accountPage")].toBool());
  EXPECT_EQ(views.accountPage()[QStringLiteral("rows")].toList().size(), 3);
  // Signing out while it is shown returns to the Settings content.
  views.setEnvironment(AccountEnvironmentView{true, std::nullopt, std::nullopt});
  EXPECT_FALSE(views.settings()[QStringLiteral("accountPage")].toBool());
  EXPECT_FALSE(views.settings()[QStringLiteral("accountSection")].toBool());
  // The flag kept its value; a later sign-in goes straight back to it ...
  views.setEnvironment(ann());
  EXPECT_TRUE(views.settings()[QStringLiteral("accountPage")].toBool());
  // ... until the Settings page shows afresh.
  views.settingsShown();
  // The account is still present here, so it is settingsShown() clearing the flag that closes the
  // page.
  EXPECT_FALSE(views.settings()[QStringLiteral("accountPage")].toBool());
}

TEST(AccountViews, LinksOpenOnlyWhenTheirChecksPassed) {
  ui::WindowState state;
  auto& views = *state.accountPages();
  std::vector<std::string> opened;
  // Records each address in place of opening it, so the test launches no browser and can check the
  // order too.
  views.openURL = [&](const std::string& url) { opened.push_back(url); };
  views.openAppStore();  // no link yet
  views.setDeleteAccountURL(std::string("javascript:alert(1)"));
  views.openDeleteAccount();
  // Neither call may reach openURL: the first has no address to open, and the second was given one
  // with a script scheme.
  EXPECT_TRUE(opened.empty());

  auto snapshot = std::make_shared<app::MacSnapshot>(app::MacSnapshot::initial("Studio"));
  snapshot->iPhoneAppURL = "https://testflight.apple.com/join/AbC";
  state.setSnapshot(snapshot);
  EXPECT_TRUE(state.showsPhoneAppCard());
  EXPECT_EQ(views.appStoreBadge()[QStringLiteral("label")].toString(), QStringLiteral("Download Tavrin for iPhone"));
  // An accepted address takes effect after a refused one, so the earlier refusal does not stick.
  views.setDeleteAccountURL(std::string("https://tavrin.dev/delete-account"));
  views.openAppStore();
  views.openGooglePlay();
  views.openDeleteAccount();
  // The first and last addresses are the ones set above; the test never supplies the middle one.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://testflight.apple.com/join/AbC",
                                              "https://play.google.com/store/apps/details?id=dev.tavrin.phone",
                                              "https://tavrin.dev/delete-account"}));
}

TEST(AvatarPhoto, DecodesABoundedImageAndRefusesTheRest) {
  QImage picture(12, 8, QImage::Format_RGB888);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const QImage decoded = ui::AvatarPhotoItem::decode(png);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), QSize(12, 8));
  // PNG is lossless, so the colour can be compared exactly, without a tolerance.
  EXPECT_EQ(decoded.pixelColor(3, 3), QColor(Qt::red));
  EXPECT_TRUE(ui::AvatarPhotoItem::decode(QByteArray("not a picture")).isNull());
  QByteArray bmp;
  QBuffer bmpBuffer(&bmp);
  bmpBuffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&bmpBuffer, "BMP"));
  // The BMP is a well-formed picture written by Qt itself, so a null result shows that the format
  // is refused, unlike the text above, which is no image at all.
  EXPECT_TRUE(ui::AvatarPhotoItem::decode(bmp).isNull());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The platform plugin is chosen while this object is constructed, so the variable has to be set
  // before it. The tests also need the application to exist, since events are sent through it.
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
