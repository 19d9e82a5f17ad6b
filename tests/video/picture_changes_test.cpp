/*
 * Checks how changed rows are rounded out to bands of 16 and how a history of such bands tells
 * what changed between two pictures. record() numbers the pictures from 1, and since(base,
 * picture) joins the bands of those after the base, up to and including the picture asked for.
 */
#include "video/picture_changes.hpp"

#include <gtest/gtest.h>

namespace video {
namespace {

using Runs = std::vector<std::pair<int, int>>;

RowBands rows(int height, const Runs& changed) {
  RowBands bands(height);
  for (auto [top, count] : changed) bands.addRows(top, count);
  return bands;
}

TEST(RowBandsTest, RowsWidenToWholeBandsAndClipToThePicture) {
  struct Case {
    const char* name;
    int height;
    Runs added;
    Runs runs;
  };
  // Rows 30 to 33 touch the bands starting at 16 and 32, hence {16, 32}. At height 1080 the last
  // band starts at 1072 and has only 8 rows, so a run reaching past the end is cut there.
  const Case cases[] = {
      {"one row", 1080, {{20, 1}}, {{16, 16}}},
      {"across a band edge", 1080, {{30, 4}}, {{16, 32}}},
      {"neighbours join", 1080, {{0, 16}, {16, 16}}, {{0, 32}}},
      {"apart stay apart", 1080, {{0, 10}, {400, 300}}, {{0, 16}, {400, 304}}},
      {"the last band is short", 1080, {{1075, 50}}, {{1072, 8}}},
      {"above and below the picture", 100, {{-40, 50}, {120, 10}}, {{0, 16}}},
      {"nothing", 100, {{50, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bands = rows(c.height, c.added);
    EXPECT_EQ(bands.runs(), c.runs);
  }
  RowBands all(1080);
  all.addAll();
  EXPECT_EQ(all.runs(), (std::vector<std::pair<int, int>>{{0, 1080}}));
  EXPECT_EQ(all.rowCount(), 1080);
}

TEST(PictureChangesTest, SinceJoinsThePicturesInBetweenAndForgetsOldOnes) {
  PictureChanges changes(1080);
  RowBands first(1080);
  first.addAll();
  EXPECT_EQ(changes.record(first), 1u);
  EXPECT_EQ(changes.record(rows(1080, {{0, 16}})), 2u);
  EXPECT_EQ(changes.record(rows(1080, {{512, 16}})), 3u);
  EXPECT_EQ(changes.record(RowBands(1080)), 4u);

  EXPECT_EQ(changes.since(1, 2)->runs(), (Runs{{0, 16}}));
  EXPECT_EQ(changes.since(1, 3)->runs(), (Runs{{0, 16}, {512, 16}}));
  // Picture 2's own rows are left out because the base already shows them, and picture 4 changed
  // nothing.
  EXPECT_EQ(changes.since(2, 4)->runs(), (Runs{{512, 16}}));
  EXPECT_EQ(changes.since(3, 4), RowBands(1080));
  EXPECT_EQ(changes.since(4, 4), RowBands(1080));  // the same picture again
  // No picture yet, a picture not made yet, or one before the other.
  EXPECT_FALSE(changes.since(0, 4));
  EXPECT_FALSE(changes.since(2, 5));
  EXPECT_FALSE(changes.since(3, 2));

  for (std::size_t i = 0; i < PictureChanges::kept; ++i) changes.record(RowBands(1080));
  // Four pictures were recorded above. A base of last - kept needs exactly the `kept` newest
  // records; one older would need a record already dropped.
  const std::uint64_t last = 4 + PictureChanges::kept;
  // The picture just before the oldest kept one is still a base; one older is not.
  EXPECT_TRUE(changes.since(last - PictureChanges::kept, last));
  EXPECT_FALSE(changes.since(last - PictureChanges::kept - 1, last));
}

}  // namespace
}  // namespace video
