// The kit's painted surfaces read back from the window: the gradient card's
// spectrum where its text sits, and the purchase flow's pictures.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cstdlib>

#include "support/quick_scene.hpp"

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
// dark first stop; the bright bands only reach the lower corners.
TEST(GradientCard, TheSpectrumReachesItsLastStopAtTheWholeCardsRadius) {
  testsupport::QuickScene scene;
  ASSERT_TRUE(scene.show("Rectangle { color: \"black\"; MacGradientCard { x: 0; y: 0; width: 400; height: 120;"
                         " manualTime: 0 } }",
                         {400, 120}));
  QTest::qWait(50);
  const QImage image = scene.view()->grabWindow();
  ASSERT_FALSE(image.isNull());
  const Probe probes[] = {
      {200, 24, 10, 10, 10},    // the centre: the first stop
      {110, 60, 10, 10, 10},    // where the status dot sits: still the first stop
      {40, 60, 20, 47, 92},     // 0.4 out: a third of the way to the blue
      {380, 110, 255, 113, 39}, // 0.68 out: between pink-orange and orange
  };
  for (const auto& p : probes) EXPECT_TRUE(near(image, p, 16));
}

}  // namespace
