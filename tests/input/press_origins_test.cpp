#include "input/press_origins.hpp"

#include <gtest/gtest.h>

#include "gate_fixtures.hpp"

namespace input::testing {
namespace {

using Pressed = PressOrigins::Pressed;

const Uuid connA = uuid("C0000000-0000-4000-8000-00000000000A");
const Uuid connB = uuid("C0000000-0000-4000-8000-00000000000B");

TEST(PressOrigins, EndOfAConnectionReleasesExactlyItsPresses) {
  PressOrigins origins;
  origins.note(button(MouseButton::left, true), phoneA, connA);
  origins.note(key(SpecialKey::delete_, true), phoneA, connA);
  origins.note(buttonCurrent(MouseButton::right, true), phoneA, connB);
  origins.note(key(SpecialKey::delete_, true), phoneB, connA);
  EXPECT_EQ(origins.pressed(phoneA, connA), (Pressed{{MouseButton::left}, {SpecialKey::delete_}}));
  EXPECT_EQ(origins.pressed(phoneA, connB), (Pressed{{MouseButton::right}, {}}));
  EXPECT_EQ(origins.pressed(phoneC, connA), Pressed{});

  origins.forget(connA);
  EXPECT_EQ(origins.pressed(phoneA, connA), Pressed{});
  EXPECT_FALSE(origins.keys.contains(phoneA));
  EXPECT_FALSE(origins.keys.contains(phoneB));
  EXPECT_EQ(origins.buttons.at(phoneA).size(), 1u);
  origins.forget(connB);
  EXPECT_EQ(origins, PressOrigins{});
}

TEST(PressOrigins, LaterPressOverwritesAndAnyReleaseRemoves) {
  PressOrigins origins;
  origins.note(button(MouseButton::left, true), phoneA, connA);
  origins.note(button(MouseButton::left, true), phoneA, connB);
  EXPECT_EQ(origins.pressed(phoneA, connA), Pressed{});
  EXPECT_EQ(origins.pressed(phoneA, connB), (Pressed{{MouseButton::left}, {}}));
  // A release through another connection than the press still counts.
  origins.note(buttonCurrent(MouseButton::left, false), phoneA, connA);
  EXPECT_EQ(origins, PressOrigins{});
  origins.note(key(SpecialKey::tab, false), phoneA, connA);  // nothing pressed: nothing to remove
  EXPECT_EQ(origins, PressOrigins{});
}

TEST(PressOrigins, OneMessagePressAndReleaseLeavesNoEntry) {
  PressOrigins origins;
  for (const auto& m : {click(), clickCurrent(), drag(), keyboardText(1), text(), move()})
    origins.note(m, phoneA, connA);
  EXPECT_EQ(origins, PressOrigins{});
}

}  // namespace
}  // namespace input::testing
