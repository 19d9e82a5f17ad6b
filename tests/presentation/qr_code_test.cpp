// The QR modules from the encoder and the square's proportions.
#include "presentation/qr_code.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QrModules, HighCorrectionSymbolWithoutMargin) {
  // Seven bytes are the most a version-1 symbol holds at level H.
  const auto small = presentation::qrModuleMatrix("1234567");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->side, 21);
  EXPECT_EQ(small->dark.size(), 21u * 21u);
  // The finder pattern's corner touches the symbol's edge: no margin.
  EXPECT_TRUE(small->at(0, 0));
  EXPECT_TRUE(small->at(20, 0));
  EXPECT_TRUE(small->at(0, 20));
  EXPECT_FALSE(small->at(7, 7));  // the finder's separator
  // Level L would still fit eight bytes in version 1; H does not.
  EXPECT_GT(presentation::qrModuleMatrix("12345678")->side, 21);

  EXPECT_FALSE(presentation::qrModuleMatrix(""));
  EXPECT_FALSE(presentation::qrModuleMatrix(std::string(4000, 'x')));
}

TEST(QrModules, SquareProportions) {
  const auto at200 = presentation::qrGeometry(200, 29);
  EXPECT_NEAR(at200.quietZone, 9.667, 0.001);
  EXPECT_NEAR(at200.plateSide, 55.333, 0.001);
  EXPECT_NEAR(at200.plateRadius, 14.333, 0.001);
  EXPECT_NEAR(at200.iconSide, 48.0, 1e-9);
  EXPECT_NEAR(at200.module, (200 - 2 * 29.0 / 3) / 29, 1e-9);
  EXPECT_EQ(at200.moduleOverlap, 0.25);
  EXPECT_NEAR(presentation::qrGeometry(600, 41).quietZone, 29.0, 1e-9);
  EXPECT_EQ(presentation::qrGeometry(600, 0).module, 0.0);
}

}  // namespace
