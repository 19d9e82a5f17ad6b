// The kit's and the brand's painted surfaces read back from the window: the
// gradient card's spectrum where its text sits, and the pair-success moment
// standing on the sea.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QFont>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "presentation/sign_in.hpp"
#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "ui/theme.hpp"
#include "ui/window_state.hpp"

namespace {

struct Probe {
  int x, y;
  int r, g, b;
};

testing::AssertionResult near(const QImage& image, const Probe& p, int tolerance) {
  const QColor c = image.pixelColor(p.x, p.y);
  if (std::abs(c.red() - p.r) <= tolerance && std::abs(c.green() - p.g) <= tolerance &&
      std::abs(c.blue() - p.b) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "at " << p.x << "," << p.y << " drawn " << c.red() << "," << c.green() << ","
                                     << c.blue() << ", expected " << p.r << "," << p.g << "," << p.b;
}

// A 400 × 120 card at rest: centre (200, 24), the last stop 500 across and
// 150 down from it. The name and status band (x ≥ 98, y ≈ 60) lies on the
// dark first stop; the bright bands only reach the lower corners, and past
// the rounded corners the ground shows.
TEST(GradientCard, TheSpectrumReachesItsLastStopAtTheWholeCardsRadius) {
  testsupport::QuickScene scene;
  ASSERT_TRUE(scene.show("Rectangle { color: \"black\"; MacGradientCard { x: 0; y: 0; width: 400; height: 120;"
                         " timeSource: TimeSource { still: 0 } } }",
                         {400, 120}));
  QTest::qWait(50);
  const QImage image = scene.view()->grabWindow();
  ASSERT_FALSE(image.isNull());
  const Probe probes[] = {
      {200, 24, 10, 10, 10},    // the centre: the first stop
      {110, 60, 10, 10, 10},    // where the status dot sits: still the first stop
      {40, 60, 20, 47, 92},     // 0.4 out: a third of the way to the blue
      {380, 110, 255, 113, 39}, // 0.68 out: between pink-orange and orange
      {1, 1, 0, 0, 0},          // outside the rounded corners: the ground
      {398, 118, 0, 0, 0},
  };
  for (const auto& p : probes) EXPECT_TRUE(near(image, p, 16));
}

// What a pixel of a device picture shows, over a red ground: the dark
// glass of its screen, the black of its bezel and camera, the light metal
// of its frame, or the ground itself where the picture leaves the frame
// empty.
enum class Ink { glass, litGlass, black, metal, clear, other };

const char* inkName(Ink ink) {
  switch (ink) {
    case Ink::glass: return "glass";
    case Ink::litGlass: return "lit glass";
    case Ink::black: return "black";
    case Ink::metal: return "metal";
    case Ink::clear: return "clear";
    default: return "other";
  }
}

Ink inkAt(const QImage& image, QPoint at) {
  const QColor c = image.pixelColor(at);
  if (c.red() > 200 && c.green() < 40 && c.blue() < 40) return Ink::clear;
  if (c.red() > 120 && c.green() > 120 && c.blue() > 140) return Ink::metal;
  if (std::max({c.red(), c.green(), c.blue()}) < 26) return Ink::black;
  if (c.red() < 45 && c.green() < 50 && c.blue() < 70 && c.blue() > c.red()) return Ink::glass;
  if (c.blue() > 100 && c.blue() > c.red() + 50 && c.blue() > c.green() + 30) return Ink::litGlass;
  return Ink::other;
}

struct InkProbe {
  const char* where;
  QPoint at;
  Ink ink;
};

void expectInk(const QImage& image, std::span<const InkProbe> probes) {
  for (const auto& p : probes) {
    const QColor c = image.pixelColor(p.at);
    EXPECT_STREQ(inkName(inkAt(image, p.at)), inkName(p.ink)) << p.where << " at " << p.at.x() << "," << p.at.y() << " should be "
                                         << inkName(p.ink) << ", drawn " << c.red() << "," << c.green() << ","
                                         << c.blue();
  }
}

// The laptop and the phone at twice and four times their card sizes: a
// glass screen in a black bezel and a metal lid over a wider deck; a lit
// blue screen with a camera, in a black bezel and a metal band with round
// corners, which still reads as a phone at the 18 points of a phone's row;
// nothing drawn beside the lid above the deck.
TEST(DevicePictures, ShowAScreenInAFrameAtTheirOwnAspect) {
  testsupport::QuickScene scene;
  ASSERT_TRUE(scene.show("Rectangle { color: \"red\";"
                         " MacDeviceImage { kind: \"macbook\"; x: 0; y: 0; width: 160; height: 100 }"
                         " MacDeviceImage { kind: \"iphone\"; x: 200; y: 0; width: 127.2; height: 248 } }",
                         {340, 260}));
  QTest::qWait(50);
  const QImage image = scene.view()->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.width(), 340);
  const InkProbe probes[] = {
      {"laptop screen", {80, 44}, Ink::glass},
      {"laptop lid's left edge", {17, 40}, Ink::metal},
      {"laptop bezel", {19, 40}, Ink::black},
      {"beside the lid", {6, 40}, Ink::clear},
      {"laptop deck", {40, 93}, Ink::metal},
      {"phone screen", {263, 124}, Ink::litGlass},
      {"phone camera", {263, 22}, Ink::black},
      {"phone band", {201, 124}, Ink::metal},
      {"phone bezel", {208, 124}, Ink::black},
      {"phone's round corner", {201, 1}, Ink::clear},
      {"below the phone", {263, 252}, Ink::clear},
  };
  expectInk(image, probes);
}

// The pair-success stage draws the same pictures: the laptop 0.98 of its
// 200-point box wide, the phone 0.96 of its 150-point box high.
TEST(DevicePictures, ThePairSuccessStageDrawsTheKitsPictures) {
  testsupport::QuickScene scene;
  ASSERT_TRUE(scene.show("Rectangle { color: \"red\";"
                         " PairSuccessStage { platform: \"mac\"; still: true; t: 5; width: 1240; height: 380 } }",
                         {1240, 380}));
  QTest::qWait(50);
  const QImage image = scene.view()->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.width(), 1240);
  // The stage draws 80 points outside its panel; the laptop spans
  // x 372–568, y 133–255, the phone x 748–822, y 118–262.
  const InkProbe probes[] = {
      {"laptop screen", {470, 186}, Ink::glass},
      {"laptop lid's left edge", {393, 182}, Ink::metal},
      {"beside the lid", {379, 182}, Ink::clear},
      {"laptop deck", {421, 247}, Ink::metal},
      {"phone screen", {785, 190}, Ink::litGlass},
      {"phone band", {749, 190}, Ink::metal},
      {"beside the phone", {744, 190}, Ink::clear},
  };
  expectInk(image, probes);
}

// The moment stands on a sea that runs while it shows and stops when it
// is hidden, under the compact 150-wide lockup and a semibold title.
TEST(PairSuccessMoment, StandsOnTheSeaUnderTheCompactLockup) {
  testsupport::QuickScene scene;
  ASSERT_TRUE(scene.show("PairSuccessView { timeSource: TimeSource { still: 3 } title: \"Paired\"; subtitle: \"Ada's phone\" }", {1000, 700}));
  QTest::qWait(50);
  auto* sea = scene.named("pairSuccessSea");
  ASSERT_TRUE(sea);
  EXPECT_TRUE(sea->isVisible());
  EXPECT_GT(sea->opacity(), 0.9);
  auto* logo = scene.named("pairSuccessLogo");
  ASSERT_TRUE(logo);
  EXPECT_DOUBLE_EQ(logo->width(), 150);
  EXPECT_TRUE(logo->property("compact").toBool());
  auto* title = scene.named("pairSuccessTitle");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->property("font").value<QFont>().weight(), QFont::DemiBold);

  // The vignette darkens the corners against the clear middle.
  const QImage image = scene.view()->grabWindow().convertToFormat(QImage::Format_RGB32);
  auto light = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() + c.green() + c.blue();
  };
  int corners = 0, middle = 0;
  for (int d = 0; d < 20; d += 4) {
    corners += light(4 + d, 4 + d) + light(995 - d, 4 + d) + light(4 + d, 695 - d) + light(995 - d, 695 - d);
    middle += light(380 + 10 * d, 150) * 4;
  }
  EXPECT_LT(corners, middle);

  auto* clock = sea->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  scene.root()->setVisible(false);
  QTest::qWait(50);
  EXPECT_EQ(clock->property("frameRate").toInt(), 0);
}

// The word's white ink reaches its box: as tall as the box, or as wide,
// whichever it meets first, at the sidebar's size and the sign-in screen's.
TEST(BrandWordmark, TheWordFillsItsBoxInTheLockup) {
  for (const double lockupWidth : {118.0, 266.25}) {
    testsupport::QuickScene scene;
    ASSERT_TRUE(scene.show("Rectangle { color: \"black\"; BrandLockup { x: 10; y: 10; lockupWidth: " +
                               QByteArray::number(lockupWidth) + " } }",
                           {320, 140}));
    QTest::qWait(50);
    auto* word = scene.named("wordmark");
    ASSERT_TRUE(word);
    const QImage image = scene.view()->grabWindow().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = scene.view()->devicePixelRatio();
    const QRectF box = word->mapRectToScene(QRectF(0, 0, word->width(), word->height()));
    // The ink's extent inside the box, a pixel of margin around it.
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = int((box.top() - 1) * dpr); y < int((box.bottom() + 1) * dpr); ++y)
      for (int x = int((box.left() - 1) * dpr); x < int((box.right() + 1) * dpr); ++x)
        if (qGray(image.pixel(x, y)) > 128) {
          top = std::min(top, y), bottom = std::max(bottom, y);
          left = std::min(left, x), right = std::max(right, x);
        }
    ASSERT_GE(bottom, top) << lockupWidth;
    const double height = (bottom - top + 1) / dpr, width = (right - left + 1) / dpr;
    EXPECT_GE(std::max(height / box.height(), width / box.width()), 0.92)
        << lockupWidth << ": ink " << width << " × " << height << " in " << box.width() << " × " << box.height();
    EXPECT_LE(height, box.height() + 1) << lockupWidth;
    EXPECT_LE(width, box.width() + 1) << lockupWidth;
  }
}

// The window's and the sign-in screen's lockups idle (blink and swim) when
// motion is allowed; the checkout card's stands still.
TEST(BrandLockups, TheSidebarAndSignInLockupsIdle) {
  ui::Theme::setProcessReduceMotion(false);
  struct Case {
    const char* name;
    QByteArray qml;
    const char* lockup;
    bool idles;
  };
  const Case cases[] = {
      {"sidebar", "Sidebar { width: 232; height: 700; windowState: fixture }", nullptr, true},
      {"sign-in", "MacSignInBackdrop { width: 1000; height: 700 }", "signInLockup", true},
      {"upgrade card", "Item { MacUpgradeCard { } }", nullptr, false},
  };
  ui::WindowState state;
  for (const auto& c : cases) {
    testsupport::QuickScene scene;
    ASSERT_TRUE(scene.show(c.qml, {1000, 700}, {{"fixture", &state}})) << c.name;
    QTest::qWait(30);
    auto* lockup = c.lockup ? scene.named(c.lockup) : testsupport::QuickScene::search(scene.root(), [](QQuickItem* i) {
      return QString::fromLatin1(i->metaObject()->className()).startsWith("BrandLockup");
    });
    ASSERT_TRUE(lockup) << c.name;
    auto* motion = lockup->findChild<QObject*>(QStringLiteral("lockupMotion"));
    ASSERT_TRUE(motion) << c.name;
    EXPECT_EQ(motion->property("animates").toBool(), c.idles) << c.name;
    scene.close();
  }
  ui::Theme::setProcessReduceMotion(true);
}

// The legibility fade over black: every 8 × 8 block of the picture averages
// to the fade's exact colour there, where 8-bit steps would stray by up to
// half a level and show as bands across the slope.
TEST(LegibilityFade, BlocksAverageToTheExactSlope) {
  testsupport::QuickScene scene;
  ASSERT_TRUE(scene.show("Rectangle { color: \"black\"; MacSeaLegibilityFade { anchors.fill: parent } }", {1024, 64}));
  QTest::qWait(50);
  const QImage image = scene.view()->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.width(), 1024);
  double worst = 0;
  for (int bx = 0; bx < 1024; bx += 8) {
    double drawn = 0, exact = 0;
    for (int y = 16; y < 24; ++y)
      for (int x = bx; x < bx + 8; ++x) {
        drawn += QColor(image.pixel(x, y)).blue();
        exact += presentation::legibilityFadeAt((x + 0.5) / 1024).b * 255;
      }
    worst = std::max(worst, std::abs(drawn - exact) / 64);
  }
  EXPECT_LT(worst, 0.2);
}

}  // namespace
