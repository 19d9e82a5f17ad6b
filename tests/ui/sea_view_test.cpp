// The sea as the GPU draws it, under the test's own Xvfb on Mesa's
// software rasteriser: its pixels against the CPU reference, and the frames
// it draws at the normal and low-power rates, minimised and still.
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
#include <algorithm>
#include <cmath>
#include <memory>

#include "presentation/sea.hpp"
#include "support/xvfb.hpp"
#include "ui/engine.hpp"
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

  // Frames the window put on screen over `milliseconds`.
  int framesOver(int milliseconds) {
    const int before = swapped_;
    settle(milliseconds);
    return swapped_ - before;
  }

  int swapped_ = 0;
};

TEST_F(SeaScene, StillFrameMatchesTheCpuReference) {
  auto view = show("SeaBackground { still: true; stillTime: 14; speed: 1; zoom: 0.3; brightness: 0.9 }", {240, 180});
  ASSERT_TRUE(view->rootObject());
  const QImage image = view->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), QSize(240, 180) * view->devicePixelRatio());
  const auto* clock = view->rootObject()->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  presentation::SeaUniforms uniforms;
  uniforms.width = float(image.width());
  uniforms.height = float(image.height());
  uniforms.time = 14;
  uniforms.zoom = 0.3f;
  uniforms.brightness = 0.9f;
  uniforms.opacity = 1;
  uniforms.octaves = clock->property("octaves").toInt();
  const float navy[3] = {29 / 255.f, 33 / 255.f, 51 / 255.f};
  int compared = 0, close = 0, worst = 0;
  for (int y = 3; y < image.height(); y += 11) {
    for (int x = 2; x < image.width(); x += 13) {
      const auto p = presentation::seaPixel(uniforms, (x + 0.5f) / float(image.width()), (y + 0.5f) / float(image.height()));
      // Premultiplied colour over the navy backing.
      const float expected[3] = {p.r + navy[0] * (1 - p.a), p.g + navy[1] * (1 - p.a), p.b + navy[2] * (1 - p.a)};
      const QColor got = image.pixelColor(x, y);
      const int actual[3] = {got.red(), got.green(), got.blue()};
      int error = 0;
      for (int c = 0; c < 3; ++c) error = std::max(error, std::abs(actual[c] - int(std::lround(expected[c] * 255))));
      ++compared;
      if (error <= 3) ++close;
      worst = std::max(worst, error);
    }
  }
  // 32-bit floats on both sides; a sample that falls on a noise cell's seam
  // may round apart, so allow the odd outlier but not a different picture.
  EXPECT_GE(close, compared * 97 / 100) << "worst " << worst;
  EXPECT_LE(worst, 24);
}

TEST_F(SeaScene, FrameRatesMinimisedAndStill) {
  auto view = show("SeaBackground { function reduce(on) { Theme.reduceMotion = on } }", {200, 150});
  ASSERT_TRUE(view->rootObject());
  auto* clock = view->rootObject()->property("clock").value<QObject*>();
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->property("frameRate").toInt(), 30);
  const int normal = framesOver(2000);
  EXPECT_GE(normal, 40) << normal;
  EXPECT_LE(normal, 66) << normal;

  view->rootObject()->setProperty("lowPower", true);
  EXPECT_EQ(clock->property("frameRate").toInt(), 15);
  settle(100);
  const int low = framesOver(2000);
  EXPECT_GE(low, 20) << low;
  EXPECT_LE(low, 34) << low;
  view->rootObject()->setProperty("lowPower", false);

  // Hidden: the clock stops and nothing is drawn. (Minimising needs a
  // window manager, which the test's Xvfb has not; both count alike.)
  view->hide();
  settle(300);
  EXPECT_EQ(clock->property("frameRate").toInt(), 0);
  const double ticks = clock->property("ticks").toDouble();
  EXPECT_LE(framesOver(1000), 1);
  EXPECT_EQ(clock->property("ticks").toDouble(), ticks);
  view->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 5000));
  settle(300);
  EXPECT_EQ(clock->property("frameRate").toInt(), 30);

  // Reduce motion: one still picture at the still time.
  QMetaObject::invokeMethod(view->rootObject(), "reduce", Q_ARG(QVariant, true));
  settle(200);
  EXPECT_EQ(clock->property("frameRate").toInt(), 0);
  EXPECT_DOUBLE_EQ(clock->property("time").toDouble(), 14);
  EXPECT_LE(framesOver(1000), 1);
}

}  // namespace
