/*
 * Exercises the file helpers against real files: atomic writes, folder modes, size-limited reads,
 * XDG folders, bundle settings and the JSON store of user defaults. Tests that touch the disk
 * share one fixture that makes a new temporary folder for each test and deletes it afterwards; the
 * aliases only give the suites their own names. Results are checked through the API and also by
 * reading the files and their modes directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/bundle_settings.hpp"
#include "platform/file_io.hpp"
#include "platform/paths.hpp"
#include "platform/user_defaults.hpp"
#include "support/text_file.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::readText;

struct TempFolder : ::testing::Test {
  fs::path root;
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and root is taken from it
    // afterwards. If it fails, the test body is skipped but TearDown still runs, with root empty.
    std::string pattern = (fs::temp_directory_path() / "platform-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is in the file when
    // the next step reads it.
    std::ofstream(path) << text;
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    // Keeps the permission bits and drops the file type. info starts zeroed, so a path that cannot
    // be examined reads as mode 0.
    return info.st_mode & 0777;
  }
};

using AtomicWrite = TempFolder;

TEST_F(AtomicWrite, ReplacesTheFileWholeWithMode0600AndLeavesNoTemporary) {
  auto file = root / "state.json";
  writeText(file, "old");
  ::chmod(file.c_str(), 0644);
  std::string text = "new contents";
  ASSERT_TRUE(platform::writeFileAtomically(file, protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  EXPECT_EQ(readText(file), "new contents");
  // The old file was set to 0644, so 0600 shows that its mode is not carried over.
  EXPECT_EQ(modeOf(file), 0600u);
  // A single entry in the folder means no temporary file was left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  // The writer does not create missing parent folders; it reports the error in its result.
  auto missing = platform::writeFileAtomically(root / "no" / "such" / "folder", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(AtomicWrite, CreatedFoldersGetTheirMode) {
  ASSERT_TRUE(platform::createDirectories(root / "a" / "b", 0700));
  EXPECT_EQ(modeOf(root / "a"), 0700u);
  EXPECT_EQ(modeOf(root / "a" / "b"), 0700u);
  auto big = root / "big";
  writeText(big, std::string(100, 'x'));
  // One byte over the limit is an error, not a read cut short at 99 bytes.
  auto read = platform::readFile(big, 99);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, std::errc::file_too_large);
}

using PathsTest = TempFolder;

TEST_F(PathsTest, FollowsTheXdgVariablesAndTheirDefaults) {
  // The relative XDG_CONFIG_HOME is ignored, so configHome falls back to .config under HOME, as
  // cacheHome does to .cache with no variable set.
  std::map<std::string, std::string> env = {{"HOME", root.string()}, {"XDG_DATA_HOME", "/data"},
                                            {"XDG_CONFIG_HOME", "relative/ignored"}};
  // Passing the lookup in keeps the result independent of the environment the test runs in.
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  auto paths = platform::Paths::resolve(lookup);
  EXPECT_EQ(paths.dataHome, "/data");
  EXPECT_EQ(paths.configHome, root / ".config");
  EXPECT_EQ(paths.cacheHome, root / ".cache");
  EXPECT_EQ(paths.downloads, root / "Downloads");
  EXPECT_EQ(paths.applicationData(), fs::path("/data/MacTavrin"));
  // Written under the resolved configHome; until now Downloads was the default because this file
  // did not exist.
  writeText(root / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  EXPECT_EQ(platform::Paths::resolve(lookup).downloads, root / "Telechargements");
}

TEST(UserDirs, DownloadFolderLines) {
  const fs::path home = "/home/u";
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  // $HOME is expanded only as a whole name followed by a slash, and has to lead to a folder below
  // it: "$HOMEX/d" and a bare "$HOME/" both give nothing. The value must be quoted and absolute.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", fs::path("/home/u/Downloads")},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", fs::path("/srv/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/d\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::downloadFolderFromUserDirs(c.text, home), c.expected) << c.text;
}

using Bundle = TempFolder;

TEST_F(Bundle, ValuesAreTrimmedTextAndEmptyOrUnexpandedCountsAsUnset) {
  auto info = root / "Contents" / "Info.json";
  writeText(info, R"({"Group": "  team.group \n", "Blank": " \t\n", "Unexpanded": "$(TEAM).group",
                      "Number": 5, "Memory": true})");
  auto settings = platform::BundleSettings::load(info);
  EXPECT_EQ(settings.text("Group"), "team.group");
  EXPECT_EQ(settings.text("Blank"), std::nullopt);
  EXPECT_EQ(settings.text("Unexpanded"), std::nullopt);
  // A number is not turned into text, just as text is not read as a flag below.
  EXPECT_EQ(settings.text("Number"), std::nullopt);
  EXPECT_EQ(settings.text("Missing"), std::nullopt);
  EXPECT_EQ(settings.flag("Memory"), true);
  EXPECT_EQ(settings.flag("Group"), std::nullopt);
  // A file that does not parse acts like one without values.
  writeText(info, "not json");
  EXPECT_EQ(platform::BundleSettings::load(info).text("Group"), std::nullopt);
}

using Defaults = TempFolder;

TEST_F(Defaults, TypedValuesSurviveARestartAndWrongTypesReadAsNone) {
  auto file = root / "MacTavrin" / "defaults.json";
  {
    // This store lives only inside the block, so the checks further down read what reached the
    // disk. The MacTavrin folder does not exist yet and is made along with the file.
    platform::UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setBoolean("flag", true));
    ASSERT_TRUE(defaults.setReal("ratio", 0.5));
    ASSERT_TRUE(defaults.setString("name", "Studio"));
    // 0xff never occurs in UTF-8, so these bytes cannot be put into JSON as plain text.
    ASSERT_TRUE(defaults.setData("blob", protocol::Bytes{0x7b, 0x00, 0xff}));
    ASSERT_TRUE(defaults.setString("gone", "x"));
    ASSERT_TRUE(defaults.remove("gone"));
  }
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  // An integer and a list, as an earlier version may have left them.
  auto stored = nlohmann::json::parse(readText(file));
  stored["count"] = -7;
  stored["list"] = {"a", "b"};
  writeText(file, stored.dump());
  platform::UserDefaults defaults(file);
  EXPECT_EQ(defaults.boolean("flag"), true);
  EXPECT_EQ(defaults.real("ratio"), 0.5);
  // Reading a real accepts a stored integer: -7 comes back as -7.0.
  EXPECT_EQ(defaults.real("count"), -7.0);
  EXPECT_EQ(defaults.string("name"), "Studio");
  EXPECT_EQ(defaults.stringList("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(defaults.string("gone"), std::nullopt);
  EXPECT_EQ(defaults.boolean("name"), std::nullopt);
  EXPECT_EQ(defaults.stringList("name"), std::nullopt);
  EXPECT_EQ(defaults.data("blob"), (protocol::Bytes{0x7b, 0x00, 0xff}));
  // Text is not data, and data is not text.
  EXPECT_EQ(defaults.data("name"), std::nullopt);
  EXPECT_EQ(defaults.string("blob"), std::nullopt);
}

TEST_F(Defaults, AnUnreadableFileIsSetAsideNotOverwritten) {
  auto file = root / "defaults.json";
  writeText(file, "{ truncated");
  platform::UserDefaults defaults(file);
  EXPECT_EQ(defaults.string("anything"), std::nullopt);
  // The first write must keep the unparsable text under the .corrupt name, then start a new file
  // with just this value.
  ASSERT_TRUE(defaults.setString("k", "v"));
  EXPECT_EQ(readText(root / "defaults.json.corrupt"), "{ truncated");
  EXPECT_EQ(platform::UserDefaults(file).string("k"), "v");
}

}  // namespace
