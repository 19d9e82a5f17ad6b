// The QR modules from the encoder, where each codeword lies, and the
// square's proportions with the plate fitted to what the code can lose.
#include "presentation/qr_code.hpp"

#include <gtest/gtest.h>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

const std::string pairingLink =
    "mactavrin://pair?v=2&mac=6F9619FF-8B86-4011-B42D-00C04FC964FF&code=042917&k=p6enp6enp6enp6enp6enpw";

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
  EXPECT_TRUE(small->isFunction(7, 7));
  EXPECT_TRUE(small->isFunction(6, 10));  // timing
  EXPECT_FALSE(small->isFunction(20, 20));
  // Level L would still fit eight bytes in version 1; H does not.
  EXPECT_GT(presentation::qrModuleMatrix("12345678")->side, 21);

  EXPECT_FALSE(presentation::qrModuleMatrix(""));
  EXPECT_FALSE(presentation::qrModuleMatrix(std::string(4000, 'x')));
}

// The placement walk agrees with the encoder's own split of the symbol into
// data and correction codewords, at every version.
TEST(QrModules, CodewordsLieWhereTheEncoderPutThem) {
  for (int version = 1; version <= 40; ++version) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(1, reinterpret_cast<const unsigned char*>("a"), version, QR_ECLEVEL_H), &QRcode_free);
    ASSERT_TRUE(code) << version;
    presentation::QrModuleMatrix matrix;
    matrix.side = code->width;
    for (int i = 0; i < code->width * code->width; ++i) {
      matrix.dark.push_back((code->data[i] & 0x01) != 0);
      matrix.function.push_back((code->data[i] & 0x80) != 0);
    }
    const auto words = presentation::qrCodewordOfModules(matrix);
    int dataWords = 0, lastWord = -1;
    std::map<int, int> modulesPerWord;
    for (int i = 0; i < code->width * code->width; ++i) {
      if (words[std::size_t(i)] < 0) continue;
      ++modulesPerWord[words[std::size_t(i)]];
      lastWord = std::max(lastWord, words[std::size_t(i)]);
      if ((code->data[i] & 0x02) == 0) dataWords = std::max(dataWords, words[std::size_t(i)] + 1);
    }
    for (int i = 0; i < code->width * code->width; ++i) {
      if (words[std::size_t(i)] < 0) continue;
      EXPECT_EQ((code->data[i] & 0x02) != 0, words[std::size_t(i)] >= dataWords) << "version " << version;
    }
    EXPECT_EQ(int(modulesPerWord.size()), lastWord + 1) << version;
    for (const auto& [word, modules] : modulesPerWord) ASSERT_EQ(modules, 8) << version << " word " << word;
    EXPECT_GT(dataWords, 0);
  }
}

TEST(QrModules, PlateReachesNoMoreThanTheCodeCanLose) {
  // Codewords a centred plate of `side` modules reaches, and all of them.
  auto reached = [](const presentation::QrModuleMatrix& matrix, int side) {
    const auto words = presentation::qrCodewordOfModules(matrix);
    std::set<int> hit;
    const int first = (matrix.side - side) / 2;
    for (int y = first; y < first + side; ++y)
      for (int x = first; x < first + side; ++x)
        if (words[std::size_t(y * matrix.side + x)] >= 0) hit.insert(words[std::size_t(y * matrix.side + x)]);
    return std::pair{int(hit.size()), *std::max_element(words.begin(), words.end()) + 1};
  };
  // Version 9: an alignment pattern in the middle holds the plate to nine.
  const auto link = presentation::qrModuleMatrix(pairingLink);
  ASSERT_TRUE(link);
  ASSERT_EQ(link->side, 53);
  EXPECT_TRUE(link->isFunction(26, 26));
  EXPECT_EQ(presentation::qrPlateModules(*link, 53), 9);
  EXPECT_EQ(presentation::qrPlateModules(*link, 8), 7) << "centred on the module grid";
  EXPECT_EQ(presentation::qrPlateModules(*link, 0), 0);
  EXPECT_EQ(presentation::qrPlateModules(*link, -3), 0);
  // Version 5 (no alignment pattern in the middle): the codewords decide.
  const auto store = presentation::qrModuleMatrix("https://example.org/app/id123456789");
  ASSERT_TRUE(store);
  ASSERT_EQ(store->side, 37);
  EXPECT_FALSE(store->isFunction(18, 18));
  const int k = presentation::qrPlateModules(*store, 37);
  EXPECT_EQ(k % 2, 1);
  const auto [at, total] = reached(*store, k);
  EXPECT_LE(at, total / 6);
  EXPECT_GT(reached(*store, k + 2).first, total / 6);
}

TEST(QrModules, SquareProportions) {
  const auto at200 = presentation::qrGeometry(200, 29);
  EXPECT_NEAR(at200.quietZone, 9.667, 0.001);
  EXPECT_NEAR(at200.plateSide, 55.333, 0.001);
  EXPECT_NEAR(at200.plateRadius, 14.333, 0.001);
  EXPECT_NEAR(at200.iconSide, 48.0, 1e-9);
  EXPECT_NEAR(at200.plateOrigin, (200 - 55.333) / 2, 0.001);
  EXPECT_NEAR(at200.module, (200 - 2 * 29.0 / 3) / 29, 1e-9);
  EXPECT_EQ(at200.moduleOverlap, 0.25);
  EXPECT_NEAR(presentation::qrGeometry(600, 41).quietZone, 29.0, 1e-9);
  EXPECT_EQ(presentation::qrGeometry(600, 0).module, 0.0);
}

TEST(QrModules, WholePixelModulesAndAFittedPlate) {
  const auto matrix = presentation::qrModuleMatrix(pairingLink);
  ASSERT_TRUE(matrix);
  const int n = matrix->side;
  struct Case {
    double side, pixelsPerPoint;
  };
  for (const auto [side, ratio] : {Case{200, 1}, Case{200, 2}, Case{600, 1}, Case{163, 1}, Case{200, 1.5}}) {
    const auto g = presentation::qrGeometry(side, &*matrix, ratio);
    const double modulePixels = g.module * ratio;
    EXPECT_NEAR(modulePixels, std::round(modulePixels), 1e-9) << side << "@" << ratio;
    EXPECT_NEAR(g.quietZone * ratio, std::round(g.quietZone * ratio), 1e-9) << side << "@" << ratio;
    // The quiet zone is kept on both sides, and the modules fill what is left
    // as far as whole pixels allow.
    EXPECT_GE(g.quietZone, 29.0 * side / 600 - 1e-9);
    EXPECT_GE(side - g.quietZone - n * g.module, 29.0 * side / 600 - 1e-9);
    EXPECT_GT(n * (g.module + 1 / ratio), side - 2 * std::ceil(29.0 * side / 600 * ratio) / ratio);
    // The plate: whole modules, centred on the grid, never beyond its
    // proportion, and the icon in the same proportion to it.
    EXPECT_EQ(g.plateSide, g.plateModules * g.module);
    EXPECT_LE(g.plateSide, 166.0 * side / 600 + 1e-9);
    EXPECT_EQ(g.plateOrigin, g.quietZone + (n - g.plateModules) / 2 * g.module);
    EXPECT_NEAR(g.iconSide / g.plateSide, 144.0 / 166.0, 1e-9);
    EXPECT_NEAR(g.plateRadius / g.plateSide, 43.0 / 166.0, 1e-9);
  }
  // Nothing to lay out yet.
  EXPECT_EQ(presentation::qrGeometry(0, &*matrix, 1).plateModules, 0);
  EXPECT_EQ(presentation::qrPlateModules(*matrix, -3), 0);
  // Without a code the plain proportions stand.
  EXPECT_EQ(presentation::qrGeometry(200, nullptr, 1), presentation::qrGeometry(200, 0));
}

}  // namespace
