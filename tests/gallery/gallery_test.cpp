// The gallery program on the test's own Xvfb: each picture of its table
// writes a file, and drawing the same pictures again gives the same bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the gallery with `arguments` on `display`; its exit status and what
// it wrote on stdout.
std::pair<int, std::string> runGallery(const std::string& display, const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return {-1, {}};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::vector<char*> argv{const_cast<char*>(UI_GALLERY_PATH)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(UI_GALLERY_PATH, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    folder_ = fs::temp_directory_path() / ("gallery-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  testsupport::Xvfb xvfb_{{1600, 1000}};
  fs::path folder_;
};

// Pictures of every kind: a kit component with a spinner, running
// animations at a fixed instant, a HUD state on the absolute clock, window
// pages over the fixture, a sheet that fades in, the update views' clock,
// a sign-in countdown and the Review Pairing window's dates.
const std::vector<std::string> representative = {
    "kit-switch-spinner-icons", "kit-gradient-card",     "pair-success-t1.35",         "lane-scale-4",
    "hud-cooking",              "window-home",           "window-launch-intro-0.50s",  "window-send-file-dialog",
    "checkout-plans",           "settings-all-sections", "update-card-downloading",    "sign-in-code",
    "review-pairing-open",      "brand-lockup-welcome-20"};

TEST_F(GalleryTest, DrawingTheSamePicturesTwiceGivesTheSameBytes) {
  for (const char* run : {"first", "second"}) {
    std::vector<std::string> arguments{(folder_ / run).string()};
    arguments.insert(arguments.end(), representative.begin(), representative.end());
    const auto [status, out] = runGallery(xvfb_.name(), arguments);
    ASSERT_EQ(status, 0) << run << " run:\n" << out;
  }
  for (const auto& name : representative) {
    const auto first = bytes(folder_ / "first" / (name + ".png"));
    ASSERT_FALSE(first.empty()) << name;
    EXPECT_TRUE(first == bytes(folder_ / "second" / (name + ".png"))) << name << " differs between two runs";
  }
}

TEST_F(GalleryTest, EveryPictureOfTheTableWritesItsFile) {
  const auto [listed, names] = runGallery(xvfb_.name(), {"--list"});
  ASSERT_EQ(listed, 0);
  const auto table = lines(names);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size()) << "a file name twice in the table";

  const auto [status, out] = runGallery(xvfb_.name(), {folder_.string()});
  EXPECT_EQ(status, 0) << out;
  for (const auto& name : table) {
    const auto path = folder_ / (name + ".png");
    EXPECT_TRUE(fs::exists(path) && fs::file_size(path) > 0) << name << " wrote no picture";
  }
}

TEST_F(GalleryTest, AskingForAPictureNotInTheTableFails) {
  const auto [status, out] = runGallery(xvfb_.name(), {folder_.string(), "kit-buttons", "no-such-picture"});
  EXPECT_NE(status, 0);
  EXPECT_TRUE(fs::exists(folder_ / "kit-buttons.png"));
  EXPECT_FALSE(fs::exists(folder_ / "no-such-picture.png"));
}

}  // namespace
