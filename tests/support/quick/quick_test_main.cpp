// The main of every Qt Quick test program: each runs on a display of its own,
// drawn through the OpenGL scene graph on Mesa's software rasteriser.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "support/xvfb.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has taken its own flags out of argv by now: ask it. A
  // listing needs no display, and must not start one (under ThreadSanitizer
  // Qt's own threads would make the listing fail).
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  testsupport::Xvfb xvfb({1400, 900});
  if (!xvfb.running()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  testsupport::useDisplayForQt(xvfb);
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
