/*
 * Pins the colours and sizes of two button palettes, and the values a resting and a pressed button
 * are drawn with, by exact comparison, so a changed constant has to be changed here too.
 */
#include "presentation/shiny_primary.hpp"

#include <gtest/gtest.h>

namespace {

using namespace presentation;

TEST(ShinyPrimary, PalettesShareTheIndigoColours) {
  const auto& standard = ShinyPrimaryPalette::standard();
  // ASSERT, because the two reads by index below would run past the end of a shorter frame.
  ASSERT_EQ(standard.frame.size(), 2u);
  EXPECT_EQ(standard.frame[0], kit::rgb255(99, 102, 241));  // bottom
  EXPECT_EQ(standard.frame[1], kit::rgb255(55, 48, 163));   // top
  EXPECT_EQ(standard.pill, (std::vector<kit::Color>{kit::rgb255(79, 70, 229), kit::rgb255(67, 56, 202)}));
  EXPECT_EQ(standard.glow, kit::rgb255(67, 56, 202));
  EXPECT_EQ(standard.ring, 4);
  EXPECT_EQ(standard.frameRadius, 16);
  EXPECT_EQ(standard.pillRadius, 12);
  const auto& card = ShinyPrimaryPalette::updateCard();
  EXPECT_EQ(card.frame, standard.frame);
  EXPECT_EQ(card.ring, 3);
  EXPECT_EQ(card.frameRadius, 10);
  EXPECT_EQ(card.pillRadius, 7);
}

TEST(ShinyPrimary, PressedSinksShrinksAndGlows) {
  EXPECT_EQ(shinyPrimaryPress(false), (ShinyPrimaryPress{0, 1, 0}));
  EXPECT_EQ(shinyPrimaryPress(true), (ShinyPrimaryPress{2, 0.99, 1}));
}

}  // namespace
