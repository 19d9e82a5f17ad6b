#include "video/video_links.hpp"

#include <gtest/gtest.h>

namespace video {
namespace {

using protocol::Uuid;

struct LinksFixture : ::testing::Test {
  DeviceVideoLinks<int> table;
  Uuid phone = Uuid::random();
  Uuid a = Uuid::random();
  Uuid b = Uuid::random();
  Uuid c = Uuid::random();
};

TEST_F(LinksFixture, Presence) {
  EXPECT_EQ(table.presence(phone), VideoPresence::none);
  table.add(phone, a, 1, 100);
  table.add(phone, b, 2, 200);
  table.pause(a);
  EXPECT_EQ(table.presence(phone), VideoPresence::streaming);
  table.pause(b);
  EXPECT_EQ(table.presence(phone), VideoPresence::paused);
  table.resume(a);
  EXPECT_EQ(table.presence(phone), VideoPresence::streaming);
}

TEST_F(LinksFixture, SupersedeRemovesLinksAcceptedNoLater) {
  table.add(phone, a, 1, 100);
  table.add(phone, b, 2, 200);
  table.add(phone, c, 3, 300);
  table.pause(a);
  EXPECT_EQ(table.supersede(phone, b), std::vector{1});
  EXPECT_FALSE(table.pausedLinks.contains(a));
  EXPECT_EQ(table.links[phone].size(), 2u);  // b and the later c survive

  DeviceVideoLinks<int> same;
  same.add(phone, a, 1, 100);
  same.add(phone, b, 2, 100);
  EXPECT_EQ(same.supersede(phone, b), std::vector{1});

  EXPECT_TRUE(table.supersede(phone, Uuid::random()).empty());
  EXPECT_TRUE(table.supersede(Uuid::random(), a).empty());
  // Superseding down to one link keeps the phone.
  EXPECT_EQ(table.supersede(phone, c), std::vector{2});
  EXPECT_EQ(table.presence(phone), VideoPresence::streaming);
}

TEST_F(LinksFixture, PruningTheLastLinkRemovesThePhone) {
  table.add(phone, a, 1, 100);
  table.add(phone, b, 2, 200);
  table.pause(b);
  EXPECT_EQ(table.pruneAccepted(phone, 100), std::vector{1});
  EXPECT_TRUE(table.links.contains(phone));
  EXPECT_EQ(table.pruneAccepted(phone, 200), std::vector{2});
  EXPECT_FALSE(table.links.contains(phone));
  EXPECT_TRUE(table.pausedLinks.empty());
  EXPECT_EQ(table.presence(phone), VideoPresence::none);
}

TEST(ScreenLockStateTest, ProbesNeedTwoContradictionsInARow) {
  auto state = ScreenLockState::start(true);
  EXPECT_FALSE(state.probe(false));
  EXPECT_FALSE(state.probe(true));
  EXPECT_FALSE(state.probe(false));
  EXPECT_TRUE(state.locked);
  EXPECT_TRUE(state.probe(false));
  EXPECT_FALSE(state.locked);
  EXPECT_EQ(state.disagreeing, 0);
}

TEST(ScreenLockStateTest, NotificationsTakeEffectAtOnceAndResetTheCount) {
  auto state = ScreenLockState::start(false);
  EXPECT_FALSE(state.probe(true));
  EXPECT_FALSE(state.notify(false));
  EXPECT_FALSE(state.probe(true));
  EXPECT_FALSE(state.locked);
  EXPECT_TRUE(state.notify(true));
  EXPECT_EQ(state, (ScreenLockState{true, 0}));
}

}  // namespace
}  // namespace video
