// The permission probe asks or prompts only when the host did not start the
// launcher.
#include <gtest/gtest.h>

#include "launcher/permission_probe.hpp"

namespace {

struct RecordingProbe final : launcher::PermissionProbe {
  bool granted = false;
  std::vector<std::string> calls;
  bool accessibilityTrusted(bool prompt) override {
    calls.push_back(prompt ? "accessibility prompting" : "accessibility");
    return granted;
  }
  bool screenCapturePreflight() override { return calls.push_back("screen"), granted; }
  bool screenCaptureRequest() override { return calls.push_back("screen request"), granted; }
  bool postEventPreflight() override { return calls.push_back("events"), granted; }
  bool postEventRequest() override { return calls.push_back("events request"), granted; }
};

TEST(PermissionProbe, OnlyAHandStartedLauncherPromptsAndRequests) {
  RecordingProbe managed;
  auto answers = launcher::probePermissions(managed, true);
  EXPECT_FALSE(answers.accessibility || answers.screenRecording || answers.postEvents);
  EXPECT_EQ(managed.calls, (std::vector<std::string>{"accessibility", "screen", "events"}));

  RecordingProbe byHand;
  launcher::probePermissions(byHand, false);
  EXPECT_EQ(byHand.calls, (std::vector<std::string>{"accessibility prompting", "screen", "screen request", "events",
                                                     "events request"}));

  RecordingProbe granted;
  granted.granted = true;
  answers = launcher::probePermissions(granted, false);
  EXPECT_TRUE(answers.accessibility && answers.screenRecording && answers.postEvents);
  EXPECT_EQ(granted.calls, (std::vector<std::string>{"accessibility prompting", "screen", "events"}));
}

}  // namespace
