/*
 * Checks how SVG path text becomes a drawable glyph. The text is split into tokens, the tokens
 * become move, line, cubic and close elements with absolute points, and those are scaled into a
 * rectangle. Malformed text must end the reading without failing or looping.
 */
#include "presentation/vector_glyph.hpp"

#include <gtest/gtest.h>

namespace {

using kit::GlyphElement;
using kit::VectorGlyph;
using Kind = GlyphElement::Kind;

// These leave both control points at zero; a cubic lists its end point first, then its two control
// points.
GlyphElement move(double x, double y) { return {Kind::move, {x, y}, {}, {}}; }
GlyphElement line(double x, double y) { return {Kind::line, {x, y}, {}, {}}; }
GlyphElement close(double x, double y) { return {Kind::close, {x, y}, {}, {}}; }

TEST(VectorGlyph, Tokens) {
  EXPECT_EQ(VectorGlyph::tokens("10-5"), (std::vector<std::string>{"10", "-5"}));
  EXPECT_EQ(VectorGlyph::tokens("0.5.5"), (std::vector<std::string>{"0.5", ".5"}));
  // The plus sign is dropped from the number, and a letter that is no command, here x, disappears.
  EXPECT_EQ(VectorGlyph::tokens("M1e-3,+2 x z"), (std::vector<std::string>{"M", "1e-3", "2", "z"}));
}

TEST(VectorGlyph, EveryCommandInBothCases) {
  struct Case {
    const char* svg;
    std::vector<GlyphElement> path;
  };
  // Missing numbers count as zero, so "C1 2 3" ends at (0, 0). Further pairs after a move are
  // lines, relative after m. A close returns to the start of the subpath: m1 1 after Z at (1, 1)
  // moves to (2, 2).
  const std::vector<Case> cases{
      {"M10 10 20 20", {move(10, 10), line(20, 20)}},
      {"m1 1 1 1", {move(1, 1), line(2, 2)}},
      {"M1-2.5.5", {move(1, -2.5), line(0.5, 0)}},
      {"M1 1 L4 5 l1 1", {move(1, 1), line(4, 5), line(5, 6)}},
      {"M2 3 H7 h1 V9 v-2", {move(2, 3), line(7, 3), line(8, 3), line(8, 9), line(8, 7)}},
      {"M1 1 L3 1 Z m1 1 l1 0 z", {move(1, 1), line(3, 1), close(1, 1), move(2, 2), line(3, 2), close(2, 2)}},
      {"C1 2 3", {{Kind::cubic, {0, 0}, {1, 2}, {3, 0}}}},
      {"M1 1 c1 1 2 2 3 3", {move(1, 1), {Kind::cubic, {4, 4}, {2, 2}, {3, 3}}}},
      {"M0 0 Lx 3", {move(0, 0), line(3, 0)}},
  };
  for (const auto& c : cases) EXPECT_EQ(VectorGlyph(20, 20, c.svg).vector(), c.path) << c.svg;
}

TEST(VectorGlyph, BadInputEnds) {
  // A number after a close is skipped instead of closing for ever.
  const VectorGlyph afterClose(20, 20, "M1 1 L2 2 Z 5 6 L1 0");
  // Move, line, close and the last line make four; the 5 and 6 add nothing.
  EXPECT_EQ(afterClose.vector().size(), 4u);
  for (const char* svg : {"", "Z", "M", "-", ".", "Z Z Z 1", "1 2 3 4 5", "L", "e5 M"})
    EXPECT_NO_FATAL_FAILURE(VectorGlyph(20, 20, svg)) << svg;
}

TEST(VectorGlyph, StretchedToItsRectAndTheArtwork) {
  const VectorGlyph glyph(20, 20, "M10 10 L20 20");
  const auto path = glyph.path({5, 5, 40, 20});
  // The 20 x 20 box doubles in width and keeps its height: 10 * 2 + 5 = 25 and 10 * 1 + 5 = 15.
  EXPECT_EQ(path[0].to, (kit::GlyphPoint{25, 15}));
  EXPECT_EQ(path[1].to, (kit::GlyphPoint{45, 25}));
  auto subpaths = [](const VectorGlyph& g) {
    int closes = 0;
    for (const auto& e : g.vector()) closes += e.kind == Kind::close;
    return closes;
  };
  EXPECT_EQ(subpaths(VectorGlyph::person()), 2);
  EXPECT_EQ(subpaths(VectorGlyph::envelope()), 4);
  EXPECT_EQ(subpaths(VectorGlyph::trash()), 5);
}

}  // namespace
