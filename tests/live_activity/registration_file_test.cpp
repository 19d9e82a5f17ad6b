#include "live_activity/registration_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/capturing_log_sink.hpp"

namespace live_activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RegistrationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "la-file-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    path_ = root_ / "data" / LiveActivityRegistrationFile::folderName / LiveActivityRegistrationFile::fileName;
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t modeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  void write(std::string_view text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  fs::path root_;
  fs::path path_;
};

SavedRegistration sample(std::string taskID, bool withContent) {
  SavedRegistration saved;
  saved.device = *protocol::Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  saved.taskID = std::move(taskID);
  saved.token = {0x00, 0xff, 0x10, 0x7f};
  saved.environment = 1;
  saved.bundleID = "dev.tavrin/phone";
  saved.sentAt = 1'700'000'000.125;
  // Whole microseconds survive the trip through seconds as a double.
  saved.since = std::chrono::system_clock::from_time_t(1'700'000'000) + 250ms;
  saved.skew = -2.5;
  saved.lastTimestamp = 1'700'000'123;
  if (withContent) {
    saved.state = "cooking";
    presentation::TaskActivityContent content;
    content.title = "Sort a/b";
    content.subtitle = "Mac";
    content.stepLabel = "Step";
    content.step = 2;
    content.totalSteps = 3;
    content.startedAt = presentation::ReferenceDate{720'000'000.5};
    content.hudState = "cooking";
    saved.content = content;
  }
  return saved;
}

TEST_F(RegistrationFileTest, RoundTripKeepsOrderAndEveryFieldWithOwnerOnlyModes) {
  const auto old = ::umask(0);  // the modes must not come from the umask
  LiveActivityRegistrationFile file(path_);
  const std::vector entries{sample("t1", true), sample("t2", false)};
  file.save(entries);
  ::umask(old);
  EXPECT_EQ(file.load(), entries);
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(RegistrationFileTest, ExistingFolderKeepsItsMode) {
  fs::create_directories(path_.parent_path());
  fs::permissions(path_.parent_path(), fs::perms(0755));
  LiveActivityRegistrationFile(path_).save({sample("t1", false)});
  EXPECT_EQ(modeOf(path_.parent_path()), 0755u);
  EXPECT_EQ(modeOf(path_), 0600u);
}

TEST_F(RegistrationFileTest, FileFormat) {
  const auto text = encodeRegistrations({sample("t1", false)});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"([{"device":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","taskID":"t1","token":"AP8Qfw==","environment":1,)"
            R"("bundleID":"dev.tavrin/phone","sentAt":1700000000.125,"since":721692800.25,"skew":-2.5,)"
            R"("lastTimestamp":1700000123}])");
}

TEST_F(RegistrationFileTest, UnusableFilesReadAsEmptyAndStayInPlace) {
  LiveActivityRegistrationFile file(path_);
  EXPECT_TRUE(file.load().empty());  // no file

  auto entry = [](std::string_view extra) {
    return std::string(R"({"device":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","taskID":"t","token":"AA==",)"
                       R"("environment":2,"sentAt":1,"since":2,"skew":0,"lastTimestamp":3)") +
           std::string(extra) + "}";
  };
  const std::string good = entry(R"(,"bundleID":"b","unknown":[1])");
  struct Case {
    std::string name;
    std::string text;
    std::size_t entries;
  };
  const std::vector<Case> cases{
      {"one entry lacks bundleID", "[" + good + "," + entry("") + "]", 0},
      {"environment 2 and unknown keys still decode", "[" + good + "]", 1},
      {"not an array", good, 0},
      {"malformed", "[" + good, 0},
      {"wrong type", "[" + entry(R"(,"bundleID":7)") + "]", 0},
      {"bad token", "[" + entry(R"(,"bundleID":"b","token":"A")") + "]", 0},
      {"state of the wrong type", "[" + entry(R"(,"bundleID":"b","state":1)") + "]", 0},
      {"date far out of range", "[" + entry(R"(,"bundleID":"b","since":1e300)") + "]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(file.load().size(), c.entries);
    EXPECT_TRUE(fs::exists(path_));
  }
  const auto loaded = decodeRegistrations("[" + good + "]");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)[0].environment, 2);
  EXPECT_FALSE((*loaded)[0].state);
  EXPECT_FALSE((*loaded)[0].content);
}

TEST_F(RegistrationFileTest, SizeLimitIsInclusive) {
  LiveActivityRegistrationFile file(path_);
  const auto text = *encodeRegistrations({sample("t1", true)});
  // Padding white space after the array keeps it valid JSON.
  write(text + std::string(LiveActivityRegistrationFile::maxFileBytes - text.size(), ' '));
  EXPECT_EQ(file.load().size(), 1u);
  write(text + std::string(LiveActivityRegistrationFile::maxFileBytes + 1 - text.size(), ' '));
  EXPECT_TRUE(file.load().empty());
  EXPECT_EQ(fs::file_size(path_), LiveActivityRegistrationFile::maxFileBytes + 1);
}

TEST_F(RegistrationFileTest, EmptyListRemovesTheFileQuietly) {
  support::CapturingLogSink log;
  LiveActivityRegistrationFile file(path_);
  file.save({sample("t1", false)});
  file.save({});
  EXPECT_FALSE(fs::exists(path_));
  file.save({});
  EXPECT_TRUE(log.messages("liveactivity-push").empty());
}

TEST_F(RegistrationFileTest, FailedSaveIsLoggedOnce) {
  support::CapturingLogSink log;
  // The folder's place is taken by a plain file.
  fs::create_directories(path_.parent_path().parent_path());
  std::ofstream(path_.parent_path()) << "x";
  LiveActivityRegistrationFile(path_).save({sample("t1", false)});
  EXPECT_EQ(log.messages("liveactivity-push"),
            std::vector<std::string>{"live activities could not be saved for a relaunch"});
  EXPECT_TRUE(log.contains("liveactivity-push", platform::LogLevel::error, "live activities could not be saved"));
}

TEST(RegistrationFileStandard, LivesInTheDataHome) {
  ::setenv("XDG_DATA_HOME", "/tmp/la-standard", 1);
  const auto file = LiveActivityRegistrationFile::standard();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), fs::path("/tmp/la-standard/dev.tavrin.brennix.host/LiveActivities.json"));
}

}  // namespace
}  // namespace live_activity
