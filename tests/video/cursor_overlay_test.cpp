// The pointer drawn into a captured picture over any capture backend.
#include "video/cursor_overlay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using video::CursorAlpha;
using video::CursorSprite;
using video::PictureRows;

// A picture of one grey, with two bytes of padding per row past its pixels.
struct Frame {
  static constexpr std::int32_t width = 8;
  static constexpr std::int32_t height = 6;
  static constexpr std::int32_t bytesPerRow = width * 4 + 8;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(std::size_t(bytesPerRow) * height, 100);

  // B, G, R at (x, y).
  std::vector<int> at(int x, int y) const {
    const std::uint8_t* p = bytes.data() + y * bytesPerRow + x * 4;
    return {p[0], p[1], p[2]};
  }
  int changedPixels() const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(x, y) != std::vector<int>{100, 100, 100};
    return n;
  }
};

// A cursor of one colour: `argb` over `width` × `height`.
std::vector<std::uint32_t> filled(int width, int height, std::uint32_t argb) {
  return std::vector<std::uint32_t>(std::size_t(width) * std::size_t(height), argb);
}

TEST(CursorOverlay, TheCursorLandsWithItsHotSpotOnThePointerAndIsClippedAtEveryEdge) {
  const auto red = filled(3, 2, 0xffff0000u);
  struct Case {
    const char* name;
    std::int64_t x, y;
    std::int32_t hotX, hotY;
    std::optional<PictureRows> rows;
    int pixels;
    // A pixel that must be red, when any is.
    int redX, redY;
  };
  const Case cases[] = {
      {"inside, hot spot at the corner", 2, 1, 0, 0, PictureRows{1, 2}, 6, 2, 1},
      {"inside, hot spot in the image", 2, 1, 2, 1, PictureRows{0, 2}, 6, 0, 0},
      {"over the left edge", -1, 2, 0, 0, PictureRows{2, 2}, 4, 0, 2},
      {"over the top edge", 3, -1, 0, 0, PictureRows{0, 1}, 3, 3, 0},
      {"over the right edge", 7, 0, 0, 0, PictureRows{0, 2}, 2, 7, 1},
      {"over the bottom edge", 0, 5, 0, 0, PictureRows{5, 1}, 3, 2, 5},
      {"past the right edge", 8, 0, 0, 0, std::nullopt, 0, 0, 0},
      {"past the bottom edge", 0, 6, 0, 0, std::nullopt, 0, 0, 0},
      {"wholly left of the picture", -3, 0, 0, 0, std::nullopt, 0, 0, 0},
      {"hot spot pulls it off the top", 0, 1, 0, 3, std::nullopt, 0, 0, 0},
      {"far outside", std::int64_t{1} << 40, -(std::int64_t{1} << 40), 0, 0, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    const CursorSprite sprite{3, 2, c.hotX, c.hotY, red, CursorAlpha::premultiplied};
    const auto rows = video::drawCursor(frame.bytes.data(), Frame::width, Frame::height, Frame::bytesPerRow, sprite,
                                        c.x, c.y);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(frame.changedPixels(), c.pixels);
    if (c.pixels) {
      EXPECT_EQ(frame.at(c.redX, c.redY), (std::vector<int>{0, 0, 255}));
    }
    // The padding past each row's pixels is never written.
    for (int y = 0; y < Frame::height; ++y)
      for (int b = Frame::width * 4; b < Frame::bytesPerRow; ++b)
        ASSERT_EQ(frame.bytes[std::size_t(y * Frame::bytesPerRow + b)], 100);
  }
}

TEST(CursorOverlay, ACursorBiggerThanThePictureCoversItAndNoMore) {
  Frame frame;
  const auto blue = filled(20, 30, 0xff0000ffu);
  const CursorSprite sprite{20, 30, 5, 7, blue, CursorAlpha::premultiplied};
  const auto rows =
      video::drawCursor(frame.bytes.data(), Frame::width, Frame::height, Frame::bytesPerRow, sprite, 1, 2);
  EXPECT_EQ(rows, (PictureRows{0, Frame::height}));
  EXPECT_EQ(frame.changedPixels(), Frame::width * Frame::height);
  EXPECT_EQ(frame.at(Frame::width - 1, Frame::height - 1), (std::vector<int>{255, 0, 0}));
}

// Over grey 100: the colour as the source gives it, blended by its alpha.
TEST(CursorOverlay, ColoursBlendByAlphaPremultipliedOrNotAsTheSourceGivesThem) {
  struct Case {
    const char* name;
    std::uint32_t argb;
    CursorAlpha alpha;
    std::vector<int> bgr;
  };
  const Case cases[] = {
      {"opaque", 0xff204080u, CursorAlpha::premultiplied, {128, 64, 32}},
      {"opaque, straight", 0xff204080u, CursorAlpha::straight, {128, 64, 32}},
      {"transparent", 0x00000000u, CursorAlpha::premultiplied, {100, 100, 100}},
      {"transparent, straight, any colour", 0x00ffffffu, CursorAlpha::straight, {100, 100, 100}},
      // Half white: 128 + 100 × 127 / 255 premultiplied; (255 × 128 + 100 × 127) / 255 straight.
      {"half white, premultiplied", 0x80808080u, CursorAlpha::premultiplied, {178, 178, 178}},
      {"half white, straight", 0x80ffffffu, CursorAlpha::straight, {178, 178, 178}},
      {"half black", 0x80000000u, CursorAlpha::premultiplied, {50, 50, 50}},
      // A colour brighter than its alpha allows saturates instead of wrapping.
      {"colour above alpha", 0x10ffffffu, CursorAlpha::premultiplied, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    const auto pixels = filled(1, 1, c.argb);
    const CursorSprite sprite{1, 1, 0, 0, pixels, c.alpha};
    video::drawCursor(frame.bytes.data(), Frame::width, Frame::height, Frame::bytesPerRow, sprite, 4, 3);
    EXPECT_EQ(frame.at(4, 3), c.bgr);
    const bool unchanged = c.bgr == std::vector<int>{100, 100, 100};
    EXPECT_EQ(frame.changedPixels(), unchanged ? 0 : 1);
  }
}

TEST(CursorOverlay, AnImageWithFewerPixelsThanItClaimsDrawsNothing) {
  Frame frame;
  const auto few = filled(4, 3, 0xffffffffu);
  const std::pair<const char*, CursorSprite> cases[] = {
      {"fewer pixels", CursorSprite{4, 4, 0, 0, few, CursorAlpha::premultiplied}},
      {"no width", CursorSprite{0, 3, 0, 0, few, CursorAlpha::premultiplied}},
      {"negative height", CursorSprite{4, -3, 0, 0, few, CursorAlpha::premultiplied}},
  };
  for (const auto& [name, sprite] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(video::drawCursor(frame.bytes.data(), Frame::width, Frame::height, Frame::bytesPerRow, sprite, 1, 1));
    EXPECT_EQ(frame.changedPixels(), 0);
  }
}

}  // namespace
