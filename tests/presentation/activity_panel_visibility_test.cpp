/*
 * Checks when a panel that was closed may come back. Each shouldShow() call compares the moment it
 * is given (phone, task number, userNeeded count) with the one recorded before, then records the
 * new one. After close() the answer stays false until the phone or task differs or the count has
 * grown, and that answer also reopens the panel.
 */
#include "presentation/activity_panel_visibility.hpp"

#include <gtest/gtest.h>

namespace {

using presentation::ActivityPanelVisibility;

// parse() gives an optional, so these literals must be valid: dereferencing an empty one is
// undefined.
const protocol::Uuid phoneA = *protocol::Uuid::parse("11111111-2222-3333-4444-555555555555");
const protocol::Uuid phoneB = *protocol::Uuid::parse("AAAAAAAA-2222-3333-4444-555555555555");

agent::AgentActivity task(std::int64_t number, std::int64_t userNeeded) {
  agent::AgentActivity activity;
  activity.taskNumber = number;
  activity.userNeeded = userNeeded;
  return activity;
}

TEST(ActivityPanelVisibility, ClosingWithoutAMomentChangesNothing) {
  ActivityPanelVisibility visibility;
  visibility.close();
  // The comparison covers the whole object, so an early close() leaves no trace that could hide
  // the first moment.
  EXPECT_EQ(visibility, ActivityPanelVisibility{});
  EXPECT_TRUE(visibility.shouldShow(task(1, 0), phoneA));
  EXPECT_EQ(visibility.last, (ActivityPanelVisibility::Moment{phoneA, 1, 0}));
}

TEST(ActivityPanelVisibility, Table) {
  struct Case {
    const char* name;
    protocol::Uuid device;
    std::int64_t number, userNeeded;
    bool shown, closedAfter;
  };
  // Closed after a question about (phone A, task 3, count 2).
  const Case cases[] = {
      {"same moment", phoneA, 3, 2, false, true},
      {"count lower", phoneA, 3, 1, false, true},
      {"count grew", phoneA, 3, 3, true, false},
      {"other task", phoneA, 4, 2, true, false},
      {"other phone", phoneB, 3, 2, true, false},
  };
  for (const auto& c : cases) {
    ActivityPanelVisibility visibility;
    ASSERT_TRUE(visibility.shouldShow(task(3, 2), phoneA));
    visibility.close();
    EXPECT_EQ(visibility.shouldShow(task(c.number, c.userNeeded), c.device), c.shown) << c.name;
    EXPECT_EQ(visibility.isClosed, c.closedAfter) << c.name;
    EXPECT_EQ(visibility.last, (ActivityPanelVisibility::Moment{c.device, c.number, c.userNeeded})) << c.name;
  }
}

TEST(ActivityPanelVisibility, StaysHiddenAndComparesWithThePreviousQuestion) {
  ActivityPanelVisibility visibility;
  visibility.shouldShow(task(1, 5), phoneA);
  visibility.close();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(visibility.shouldShow(task(1, 5), phoneA));
  // A lower count stays hidden but still replaces 5 as the mark to beat, which lets 3 reopen the
  // panel next.
  EXPECT_FALSE(visibility.shouldShow(task(1, 2), phoneA));  // recorded: 2
  EXPECT_TRUE(visibility.shouldShow(task(1, 3), phoneA));   // grew from 2, though not from 5
  EXPECT_FALSE(visibility.isClosed);

  // Closed with a moment, then the presenter empties it: hidden until asked again.
  visibility.close();
  visibility.last.reset();
  // With no moment to compare, a closed panel stays hidden but records task 9, so task 10 then
  // counts as a new one.
  EXPECT_FALSE(visibility.shouldShow(task(9, 9), phoneB));
  EXPECT_TRUE(visibility.isClosed);
  EXPECT_TRUE(visibility.shouldShow(task(10, 9), phoneB));
}

}  // namespace
