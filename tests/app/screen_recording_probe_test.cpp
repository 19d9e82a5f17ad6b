/*
 * Tests both sides of the screen recording probe: the parent, which runs a program and takes its
 * output as the answer, and the child mode chosen by an argument. Small shell scripts play the
 * child for the parent's edge cases, and the last test runs the real child program with and
 * without a display.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/screen_recording_probe.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using app::ScreenRecordingProbe;

// The process id in the name keeps parallel runs apart. The stream is a temporary and closes at
// the end of its statement; Linux can refuse to execute a file that is still open for writing.
std::string script(const std::string& name, const std::string& body) {
  const auto path = ::testing::TempDir() + "probe-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A lone "1" is true and a lone "0" is false. "1" plus a newline and "10" are two bytes each and
// give no answer, as do empty output and a crash. The first script also checks that the child gets
// the flag as its sole argument.
TEST(ScreenRecordingProbeParent, OnlyExactlyOneByteCounts) {
  const struct {
    const char* body;
    std::optional<bool> answer;
  } cases[] = {
      {"[ \"$1\" = --probe-screen-recording ] && [ $# -eq 1 ] && printf 1", true},
      {"printf 0", false},
      {"printf '1\\n'", std::nullopt},
      {"printf 10", std::nullopt},
      {"exit 0", std::nullopt},
      {"kill -SEGV $$", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto path = script("case" + std::to_string(i++), c.body);
    EXPECT_EQ(ScreenRecordingProbe::probeScreenRecordingInChild(path, 3s), c.answer) << c.body;
    std::remove(path.c_str());
  }
  EXPECT_EQ(ScreenRecordingProbe::probeScreenRecordingInChild("/nonexistent/host", 3s), std::nullopt);
}

TEST(ScreenRecordingProbeParent, AHangingChildIsEndedAtTheTimeLimit) {
  // exec replaces the shell with sleep, so the process the parent ends is the one that hangs. The
  // 10 s bound below lies well under the 30 s sleep, so merely waiting for the child would fail
  // the test.
  const auto path = script("hang", "exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ScreenRecordingProbe::probeScreenRecordingInChild(path, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::remove(path.c_str());
}

TEST(ScreenRecordingProbeMode, SelectedOnlyByTheExactArgument) {
  auto selected = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ScreenRecordingProbe::isProbeInvocation(static_cast<int>(argv.size()), argv.data());
  };
  // The flag counts at any position after the program name, but must match in full: a longer
  // argument that starts with it is not enough.
  EXPECT_TRUE(selected({"host", "-x", "--probe-screen-recording"}));
  EXPECT_FALSE(selected({"host", "--probe-screen-recording-now"}));
  EXPECT_FALSE(selected({"--probe-screen-recording"})) << "the program's own name is no argument";
}

// The child as the host's main runs it, through the parent side.
TEST(ScreenRecordingProbeChild, AnswersOneWithADisplayAndZeroWithout) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may no longer be valid after the setenv calls below.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  testsupport::Xvfb xvfb({640, 480});
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";

  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  EXPECT_EQ(ScreenRecordingProbe::probeScreenRecordingInChild(APP_PROBE_CHILD), true);
  ::setenv("DISPLAY", ":999999", 1);
  // A display that can't be reached is a definite no, not a missing answer: the child still runs
  // and writes its byte.
  EXPECT_EQ(ScreenRecordingProbe::probeScreenRecordingInChild(APP_PROBE_CHILD), false);
  ::unsetenv("DISPLAY");
  EXPECT_EQ(ScreenRecordingProbe::probeScreenRecordingInChild(APP_PROBE_CHILD), false);

  // If DISPLAY was unset at the start, the unsetenv above has already restored that state.
  if (previous) ::setenv("DISPLAY", previous->c_str(), 1);
}

}  // namespace
