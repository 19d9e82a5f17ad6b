// The sea as the GPU draws it, under the test's own Xvfb on Mesa's
// software rasteriser: its pixels against the CPU reference, its edge
// fades, and the frames it draws at the normal and low-power rates,
// minimised and still; low power as a mock power-profiles daemon on the
// test's own bus reports it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QVector2D>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "platform/linux/system_dbus/low_power_watch.hpp"
#include "presentation/decoration.hpp"
#include "presentation/sea.hpp"
#include "presentation/sea_picture.hpp"
#include "presentation/sign_in.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"
#include "ui/decoration_ticker.hpp"
#include "ui/engine.hpp"
#include "ui/low_power_state.hpp"
#include "ui/theme.hpp"

namespace {

void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class SeaScene : public ::testing::Test {
 protected:
  void SetUp() override { ui::Theme::setProcessReduceMotion(false); }
  void TearDown() override { ui::Theme::setProcessReduceMotion(true); }

  std::unique_ptr<QQuickView> show(const QByteArray& qml, QSize size) {
    auto view = std::make_unique<QQuickView>();
    ui::prepareEngine(*view->engine());
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(size);
    auto* component = new QQmlComponent(view->engine(), view.get());
    component->setData("import QtQuick\nimport MacTavrin.Ui\n" + qml, QUrl(QStringLiteral("test.qml")));
    auto* root = qobject_cast<QQuickItem*>(component->create(view->rootContext()));
    EXPECT_TRUE(root) << component->errorString().toStdString();
    if (!root) return view;
    view->setContent(QUrl(), component, root);
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [this] { ++swapped_; });
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), 5000));
    settle(200);
    return view;
  }

  // The sea's rates on this renderer as a share of its rates on a GPU: a
  // software rasteriser, as under Xvfb, draws decoration at a lower rate.
  static double rateScale() {
    return ui::DecorationTicker::softwareRendering() ? presentation::softwareDecorationRate / 30 : 1;
  }

  // Frames the window puts on screen for each frame of the sea: two where it
  // draws into a layer of its own, since the scene graph follows a frame
  // that changed a layer with a second one.
  static int framesPerSeaFrame(const QQuickItem& root) {
    const auto* shader = root.findChild<QQuickItem*>(QStringLiteral("seaShader"));
    const auto* layer = shader ? shader->property("layer").value<QObject*>() : nullptr;
    return layer && layer->property("enabled").toBool() ? 2 : 1;
  }

  // Frames the window put on screen over `milliseconds`.
  int framesOver(int milliseconds) {
    const int before = swapped_;
    settle(milliseconds);
    return swapped_ - before;
  }

  // Over two seconds the window draws no more frames than the sea under
  // `root` ticked (give or take the first and the last).
  void expectOneWindowFramePerSeaFrame(const QQuickItem& root) {
    auto* clock = root.property("clock").value<QObject*>();
    ASSERT_TRUE(clock);
    const double ticks = clock->property("ticks").toDouble();
    const int frames = framesOver(2000);
    const double ticked = clock->property("ticks").toDouble() - ticks;
    ASSERT_GT(ticked, 0);
    EXPECT_LE(frames, ticked + 2) << "frames " << frames << " for " << ticked << " ticks";
  }

  int swapped_ = 0;
};

const float navy[3] = {29 / 255.f, 33 / 255.f, 51 / 255.f};

// The still sea of these parameters at pixel (x, y) of an image this size,
// over its navy backing, then under navy at `fade` opacity, or under the
// signed-out screens' legibility fade. A sea drawn at fewer pixels
// (`drawn`) and scaled up is sampled as the scaling does: between the
// centres of its four nearest drawn pixels.
std::array<float, 3> expectedSea(const QImage& image, int octaves, int x, int y, float fade = 0,
                                 QSize drawn = QSize(), bool legibilityFade = false) {
  if (!drawn.isValid()) drawn = image.size();
  presentation::SeaUniforms uniforms;
  uniforms.width = float(drawn.width());
  uniforms.height = float(drawn.height());
  uniforms.time = 14;
  uniforms.zoom = 0.3f;
  uniforms.brightness = 0.9f;
  uniforms.opacity = 1;
  uniforms.octaves = octaves;
  // Premultiplied colour over the navy backing, at one drawn pixel.
  const auto at = [&](int dx, int dy) {
    dx = std::clamp(dx, 0, drawn.width() - 1);
    dy = std::clamp(dy, 0, drawn.height() - 1);
    const auto p = presentation::seaPixel(uniforms, (dx + 0.5f) / float(drawn.width()), (dy + 0.5f) / float(drawn.height()));
    const float sea[3] = {p.r, p.g, p.b};
    std::array<float, 3> over{};
    for (int c = 0; c < 3; ++c) over[c] = sea[c] + navy[c] * (1 - p.a);
    return over;
  };
  const float tx = (x + 0.5f) / float(image.width()) * float(drawn.width()) - 0.5f;
  const float ty = (y + 0.5f) / float(image.height()) * float(drawn.height()) - 0.5f;
  const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
  const float fx = tx - float(x0), fy = ty - float(y0);
  const auto a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const float sea = (a[i] * (1 - fx) + b[i] * fx) * (1 - fy) + (c[i] * (1 - fx) + d[i] * fx) * fy;
    out[i] = sea * (1 - fade) + navy[i] * fade;
  }
  if (legibilityFade) {
    const auto f = presentation::legibilityFadeAt((x + 0.5) / image.width());
    const double veil[3] = {f.r, f.g, f.b};
    for (int i = 0; i < 3; ++i) out[i] = float(veil[i] + out[i] * (1 - f.a));
  }
  return out;
}

// The pixels the sea under `root` is drawn at: the per-pixel program's, or
// the texels of the picture a software rasteriser scales up.
QSize drawnSize(const QQuickItem& root) {
  const auto* shader = root.findChild<QQuickItem*>(QStringLiteral("seaShader"));
  const auto* picture = root.findChild<QQuickItem*>(QStringLiteral("seaImage"));
  if (!shader || !picture) return {};
  if (picture->isVisible()) return picture->property("texels").toSize();
  const auto size = shader->property("seaSize").value<QVector2D>();
  return {int(size.x()), int(size.y())};
}

// The noise layers of `octaves` the sea under `root` is drawn with: the
// picture leaves out those finer than its texels show.
int drawnOctaves(const QQuickItem& root, int octaves) {
  const auto* picture = root.findChild<QQuickItem*>(QStringLiteral("seaImage"));
  return picture && picture->isVisible() ? presentation::seaPictureOctaves(octaves) : octaves;
}

int worstChannel(const QColor& got, const std::array<float, 3>& expected) {
  const int actual[3] = {got.red(), got.green(), got.blue()};
  int error = 0;
  for (int c = 0; c < 3; ++c) error = std::max(error, std::abs(actual[c] - int(std::lround(expected[c] * 255))));
  return error;
}

// A still sea's window, as grabbed, against the CPU reference over a grid
// of its pixels: 32-bit floats on both sides; a sample that falls on a
// noise cell's seam may round apart, so the odd outlier is allowed but not
// a different picture.
void expectTheReferenceSea(QQuickView& view, bool legibilityFade = false) {
  const QImage image = view.grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), view.size() * view.devicePixelRatio());
  const auto* clock = view.rootObject()->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  const int octaves = drawnOctaves(*view.rootObject(), clock->property("octaves").toInt());
  // On a software rasteriser the sea is drawn at fewer pixels and scaled up.
  const QSize drawn = drawnSize(*view.rootObject());
  ASSERT_TRUE(drawn.isValid());
  // A picture scaled up from texels several pixels apart is blended with
  // the rasteriser's rounded weights, a little further from the model.
  const int near = drawn == image.size() ? 3 : 5;
  int compared = 0, close = 0, worst = 0;
  for (int y = 3; y < image.height(); y += 11) {
    for (int x = 2; x < image.width(); x += 13) {
      const auto expected = expectedSea(image, octaves, x, y, 0, drawn, legibilityFade);
      const int error = worstChannel(image.pixelColor(x, y), expected);
      ++compared;
      if (error <= near) ++close;
      worst = std::max(worst, error);
    }
  }
  EXPECT_GE(close, compared * 97 / 100) << "worst " << worst;
  EXPECT_LE(worst, 24);
}

// The sea filling its item (on a software rasteriser, as under Xvfb, the
// processor's picture) and a drawable of fixed pixels as large as the item
// (the per-pixel program, drawn straight in) both show the CPU reference.
TEST_F(SeaScene, StillFrameMatchesTheCpuReference) {
  for (const char* drawable : {"", "renderPixels: Qt.size(240, 180)"}) {
    SCOPED_TRACE(drawable);
    auto view = show(QByteArray("SeaBackground { still: true; stillTime: 14; speed: 1; zoom: 0.3; brightness: 0.9; ") +
                         drawable + " }",
                     {240, 180});
    ASSERT_TRUE(view->rootObject());
    if (view->devicePixelRatio() != 1 && *drawable) continue;  // the drawable is sized for one pixel a point
    expectTheReferenceSea(*view);
  }
}

// The signed-out screens' legibility fade over the sea: on a software
// rasteriser drawn into the sea's picture, so that no second picture the
// size of the window is blended at each frame; on a GPU an item over the
// sea. Either way the window shows the sea under the fade.
TEST_F(SeaScene, TheLegibilityFadeLiesOverTheSea) {
  auto view = show("SeaBackground { still: true; stillTime: 14; speed: 1; zoom: 0.3; brightness: 0.9; "
                   "legibilityFade: true }",
                   {480, 180});
  ASSERT_TRUE(view->rootObject());
  const auto* fade = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("legibilityFade"));
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->isVisible(), !ui::DecorationTicker::softwareRendering());
  expectTheReferenceSea(*view, true);
}

TEST_F(SeaScene, FrameRatesMinimisedAndStill) {
  auto view = show("SeaBackground { function reduce(on) { Theme.reduceMotion = on } }", {200, 150});
  ASSERT_TRUE(view->rootObject());
  auto* clock = view->rootObject()->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  const double scale = rateScale();
  const int layered = framesPerSeaFrame(*view->rootObject());
  EXPECT_DOUBLE_EQ(clock->property("frameRate").toDouble(), 30 * scale);
  const int normal = framesOver(2000);
  EXPECT_GE(normal, 40 * scale) << normal;
  EXPECT_LE(normal, (66 * scale + 1) * layered) << normal;

  view->rootObject()->setProperty("lowPower", true);
  EXPECT_DOUBLE_EQ(clock->property("frameRate").toDouble(), 15 * scale);
  settle(100);
  const int low = framesOver(2000);
  EXPECT_GE(low, 20 * scale) << low;
  EXPECT_LE(low, (34 * scale + 1) * layered) << low;
  view->rootObject()->setProperty("lowPower", false);

  // Hidden: the clock stops and nothing is drawn. (Minimising needs a
  // window manager, which the test's Xvfb has not; both count alike.)
  view->hide();
  settle(300);
  EXPECT_DOUBLE_EQ(clock->property("frameRate").toDouble(), 0);
  const double ticks = clock->property("ticks").toDouble();
  EXPECT_LE(framesOver(1000), 1);
  EXPECT_EQ(clock->property("ticks").toDouble(), ticks);
  view->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 5000));
  settle(300);
  EXPECT_DOUBLE_EQ(clock->property("frameRate").toDouble(), 30 * scale);

  // Reduce motion: one still picture at the still time, and nothing of the
  // sea keeps the shared clock ticking, not even its on-screen watch.
  auto* onScreen = view->rootObject()->findChild<QObject*>("seaOnScreen");
  ASSERT_TRUE(onScreen);
  EXPECT_TRUE(onScreen->property("moving").toBool());
  QMetaObject::invokeMethod(view->rootObject(), "reduce", Q_ARG(QVariant, true));
  settle(200);
  EXPECT_DOUBLE_EQ(clock->property("frameRate").toDouble(), 0);
  EXPECT_DOUBLE_EQ(clock->property("time").toDouble(), 14);
  EXPECT_FALSE(onScreen->property("moving").toBool());
  EXPECT_LE(framesOver(1000), 1);
  QMetaObject::invokeMethod(view->rootObject(), "reduce", Q_ARG(QVariant, false));
  settle(200);
  EXPECT_TRUE(onScreen->property("moving").toBool());
  EXPECT_DOUBLE_EQ(clock->property("frameRate").toDouble(), 30 * scale);
}

// A sea with a layer over it, or hidden inside a page that is not shown,
// stops its clock; back on screen it runs again.
TEST_F(SeaScene, ASeaOffScreenDrawsNoFrames) {
  auto view = show("Item { property alias sea: sea; SeaBackground { id: sea; anchors.fill: parent } }", {200, 150});
  ASSERT_TRUE(view->rootObject());
  auto* sea = view->rootObject()->property("sea").value<QQuickItem*>();
  ASSERT_TRUE(sea);
  auto* clock = sea->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  auto rate = [&] { return clock->property("frameRate").toDouble(); };
  const double full = 30 * rateScale();
  EXPECT_DOUBLE_EQ(rate(), full);
  struct Step {
    const char* name;
    bool covered, visible;
    double rate;
  };
  const Step steps[] = {
      {"covered", true, true, 0},
      {"uncovered", false, true, full},
      {"hidden", false, false, 0},
      {"shown again", false, true, full},
  };
  for (const auto& step : steps) {
    sea->setProperty("covered", step.covered);
    sea->setVisible(step.visible);
    settle(50);
    EXPECT_DOUBLE_EQ(rate(), step.rate) << step.name;
    if (step.rate == 0) {
      const double ticks = clock->property("ticks").toDouble();
      settle(300);
      EXPECT_EQ(clock->property("ticks").toDouble(), ticks) << step.name;
    }
  }
}

// A fixed drawable as large as the sea's own pixels, as the sidebar card's
// 208 × 194 on a 207-point card, is drawn straight into the window, once a
// frame of the sea; one smaller than the sea's pixels is drawn into a layer
// of exactly its size. Both draw the drawable's picture.
TEST_F(SeaScene, AFixedDrawableTakesALayerOnlyWhereItIsTheSmaller) {
  struct Case {
    const char* what;
    QSize view;
    bool layer;
  };
  const Case cases[] = {
      {"a pixel narrower than the drawable", {207, 194}, false},
      {"twice the drawable", {416, 388}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = show("SeaBackground { renderPixels: Qt.size(208, 194) }", c.view);
    ASSERT_TRUE(view->rootObject());
    const qreal ratio = view->devicePixelRatio();
    if (ratio != 1) GTEST_SKIP() << "the cases are sized for one pixel a point";
    auto* shader = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("seaShader"));
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->property("seaSize").value<QVector2D>(), QVector2D(208, 194));
    EXPECT_EQ(shader->property("layer").value<QObject*>()->property("enabled").toBool(), c.layer);
    if (c.layer) {
      EXPECT_EQ(shader->property("layer").value<QObject*>()->property("textureSize").toSize(), QSize(208, 194));
      continue;
    }
    expectOneWindowFramePerSeaFrame(*view->rootObject());
  }
}

// A sea that fills its item is drawn by the per-pixel program on a GPU; on
// a software rasteriser, as under Xvfb, from a small picture straight into
// the window, with no layer, so each frame of the sea is one of the window.
TEST_F(SeaScene, ASeaFillingItsItemIsAPictureOnlyOnASoftwareRasteriser) {
  auto view = show("SeaBackground {}", {240, 180});
  ASSERT_TRUE(view->rootObject());
  auto* shader = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("seaShader"));
  auto* picture = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("seaImage"));
  ASSERT_TRUE(shader && picture);
  const QSize pixels = QSize(240, 180) * view->devicePixelRatio();
  const bool software = ui::DecorationTicker::softwareRendering();
  EXPECT_EQ(picture->isVisible(), software);
  EXPECT_EQ(shader->isVisible(), !software);
  EXPECT_FALSE(shader->property("layer").value<QObject*>()->property("enabled").toBool());
  if (!software) return;
  const auto texels = presentation::seaImageSize(pixels.width(), pixels.height());
  EXPECT_EQ(picture->property("texels").toSize(), QSize(texels.width, texels.height));
  expectOneWindowFramePerSeaFrame(*view->rootObject());
}

// A bottom fade of 200 over a 600-point sea leaves the top 400 points as
// they are and darkens the rest through 85 % navy halfway to solid navy at
// the edge; the trailing and centre fades leave the middle alone.
TEST_F(SeaScene, EdgeFadesDarkenOnlyTheirEdge) {
  auto view = show("Item { property alias clock: sea.clock; property alias fade: fade\n"
                   "SeaBackground { id: sea; anchors.fill: parent; still: true; stillTime: 14; zoom: 0.3; brightness: 0.9 }\n"
                   "SeaFade { id: fade; anchors.fill: parent; edge: \"bottom\"; length: 200 } }",
                   {160, 600});
  ASSERT_TRUE(view->rootObject());
  ASSERT_EQ(view->devicePixelRatio(), 1);
  const int octaves =
      drawnOctaves(*view->rootObject(), view->rootObject()->property("clock").value<QObject*>()->property("octaves").toInt());
  const QSize drawn = drawnSize(*view->rootObject());
  ASSERT_TRUE(drawn.isValid());
  auto worstInRow = [&](const QImage& image, int y, float fade) {
    int worst = 0, far = 0;
    for (int x = 3; x < image.width(); x += 9) {
      const int error = worstChannel(image.pixelColor(x, y), expectedSea(image, octaves, x, y, fade, drawn));
      worst = std::max(worst, error);
      if (error > 4) ++far;
    }
    return std::pair(worst, far);
  };
  QImage image = view->grabWindow().convertToFormat(QImage::Format_RGB32);
  for (int y : {10, 200, 390}) EXPECT_LE(worstInRow(image, y, 0).second, 1) << "row " << y << " is untouched";
  EXPECT_LE(worstInRow(image, 500, 0.85f).second, 1) << "85 % navy halfway";
  EXPECT_LE(worstInRow(image, 450, 0.425f).second, 1);
  EXPECT_LE(worstInRow(image, 599, 1).first, 3) << "solid navy at the edge";

  auto* fade = view->rootObject()->property("fade").value<QObject*>();
  fade->setProperty("edge", "trailing");
  fade->setProperty("length", 80);
  settle(150);
  image = view->grabWindow().convertToFormat(QImage::Format_RGB32);
  EXPECT_LE(worstChannel(image.pixelColor(40, 300), expectedSea(image, octaves, 40, 300, 0, drawn)), 4) << "leading half untouched";
  EXPECT_LE(worstChannel(image.pixelColor(159, 300), expectedSea(image, octaves, 159, 300, 0.7f, drawn)), 4);

  fade->setProperty("edge", "vignette");
  settle(150);
  image = view->grabWindow().convertToFormat(QImage::Format_RGB32);
  // Within 120 points of the centre nothing darkens; the corners, 310 away, do.
  EXPECT_LE(worstChannel(image.pixelColor(80, 300), expectedSea(image, octaves, 80, 300, 0, drawn)), 4);
  const float corner = 0.75f * float(std::hypot(80.0 - 0.5, 300.0 - 0.5) - 120) / 440;
  EXPECT_LE(worstChannel(image.pixelColor(0, 0), expectedSea(image, octaves, 0, 0, corner, drawn)), 8);
}

// The sea follows the machine's low power mode without being made again:
// 15 frames a second while the profile daemon says "power-saver", 30 when
// it changes back; with no profile daemon, running on battery counts.
TEST_F(SeaScene, LowPowerModeFromThePowerProfileHalvesTheFrameRate) {
  testsupport::PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
  if (!bus.addTemplate("power_profiles_daemon", "net.hadess.PowerProfiles"))
    GTEST_SKIP() << "python3-dbusmock is not available";
  auto setProfile = [&](const char* profile) {
    return bus.call("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Mock",
                    "UpdateProperties", "sa{sv}", "net.hadess.PowerProfiles", 1, "ActiveProfile", "s", profile);
  };
  platform::system_dbus::LowPowerWatch watch(bus.address());
  ASSERT_TRUE(testsupport::waitFor([&] { return watch.watching(); }));
  const auto following = ui::LowPowerState::follow(watch);
  auto view = show("SeaBackground {}", {200, 150});
  ASSERT_TRUE(view->rootObject());
  auto* clock = view->rootObject()->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  const double scale = rateScale();
  auto rateBecomes = [&](double wanted) {
    const double rate = wanted * scale;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000 && clock->property("frameRate").toDouble() != rate) settle(20);
    return clock->property("frameRate").toDouble() == rate;
  };
  ASSERT_TRUE(rateBecomes(30));

  ASSERT_TRUE(setProfile("power-saver"));
  ASSERT_TRUE(rateBecomes(15));
  const int layered = framesPerSeaFrame(*view->rootObject());
  const int low = framesOver(2000);
  EXPECT_GE(low, 20 * scale) << low;
  EXPECT_LE(low, (34 * scale + 1) * layered) << low;

  ASSERT_TRUE(setProfile("balanced"));
  ASSERT_TRUE(rateBecomes(30));
  const int normal = framesOver(2000);
  EXPECT_GE(normal, 40 * scale) << normal;

  // The daemon goes: the battery decides.
  bus.stopMocks();
  ASSERT_TRUE(bus.addTemplate("upower", "org.freedesktop.UPower"));
  ASSERT_TRUE(bus.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                       "UpdateProperties", "sa{sv}", "org.freedesktop.UPower", 1, "OnBattery", "b", 1));
  EXPECT_TRUE(rateBecomes(15));
  ASSERT_TRUE(bus.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                       "UpdateProperties", "sa{sv}", "org.freedesktop.UPower", 1, "OnBattery", "b", 0));
  EXPECT_TRUE(rateBecomes(30));
}

}  // namespace
