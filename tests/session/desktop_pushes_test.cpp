/*
 * Checks when the pushes object asks the desktop for its applications and when it answers from a
 * list it already holds, by counting the calls made to a double that returns whatever the test put
 * in apps.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "session/desktop_pushes.hpp"

namespace {

class CountingApplications final : public input::RunningApplicationsSource {
 public:
  std::vector<input::RunningApplication> runningApplications() override {
    ++lists;
    return apps;
  }
  protocol::Bytes iconPNG(const input::RunningApplication&) override { return {}; }
  void activate(const input::RunningApplication&, std::function<void(bool)> done) override { done(false); }
  std::vector<input::RunningApplication> apps{{"org.example.Editor", "Editor"}};
  int lists = 0;
};

// Unfollowed, each list asks the desktop; followed, a list stays good until
// a change is announced, and an announced change is read afresh.
TEST(DesktopPushes, AFollowedListIsReadAgainOnlyAfterAChange) {
  CountingApplications desktop;
  session::DesktopPushes pushes(&desktop, "MacTavrin");
  (void)pushes.runningApplications();
  (void)pushes.runningApplications();
  EXPECT_EQ(desktop.lists, 2);

  pushes.followChanges();
  auto first = pushes.runningApplications();
  ASSERT_EQ(first.applications.size(), 1u);
  EXPECT_EQ(pushes.runningApplications(), first);
  // Two unfollowed reads gave 2; the first followed read makes it 3 and the second adds nothing.
  EXPECT_EQ(desktop.lists, 3);

  // The desktop changes before the announcement, so the next read finds both entries. Two reads
  // then cost one call, 3 to 4.
  desktop.apps.push_back({"org.example.Viewer", "Viewer"});
  pushes.applicationsChanged();
  EXPECT_EQ(pushes.runningApplications().applications.size(), 2u);
  EXPECT_EQ(pushes.runningApplications().applications.size(), 2u);
  EXPECT_EQ(desktop.lists, 4);
}

}  // namespace
