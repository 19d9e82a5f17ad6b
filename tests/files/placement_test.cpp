// Received names never leave the folder, final names never replace a file,
// and only old staging files are swept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>

#include "files/placement.hpp"
#include "files/received_file_name.hpp"
#include "files/temp_folder.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using files::PlacementError;
using filestest::TempFolder;

TEST(ReceivedFileName, HostileNamesBecomeOneSafeComponent) {
  struct Case {
    std::string offered;
    std::string expected;
  };
  // With ".pdf" this makes 304 bytes against a limit of 240, so the stem is cut to 236 letters and
  // the four bytes of the extension stay.
  const std::string letters300(300, 'a');
  // 279 letters, a dot and 20 more letters make 300 bytes. An ending this long is not kept as an
  // extension: the cut takes the first 240 bytes, all of them 'b', and the dot goes too.
  const std::string twentyExtension = std::string(279, 'b') + "." + std::string(20, 'c');
  const Case cases[] = {
      {"", "File"},
      {"...", "File"},
      {".hidden", "hidden"},
      {"  . name.txt", "name.txt"},
      {"report:final.pdf", "report-final.pdf"},
      {"a\\b\\c.txt", "c.txt"},
      {"../../c.txt", "c.txt"},
      {"/etc/passwd", "passwd"},
      {"..", "File"},
      {"dir/", "dir"},
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"tab\there\nand\rcontrol\x01.txt", "tabhereandcontrol.txt"},
      {"zero\u200Bwidth\uFEFF.txt", "zerowidth.txt"},
      {"fraction\u2044slash\uFF0Fand\u29F9back.txt", "fraction-slash-and-back.txt"},
      {"  spaced  ", "spaced"},
      {"..\u00A0..x", "x"},
      {letters300 + ".pdf", std::string(236, 'a') + ".pdf"},
      {twentyExtension, twentyExtension.substr(0, 240)},
      {"\xff\xfe.txt", "\uFFFD\uFFFD.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    const auto name = files::receivedFileName(c.offered);
    EXPECT_EQ(name, c.expected);
    // size() counts bytes, not characters, so names in other scripts reach the limit with fewer
    // letters.
    EXPECT_LE(name.size(), 240u);
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

TEST(ReceivedFileName, ShorteningNeverSplitsACharacter) {
  // 120 two-byte letters and a family emoji of several scalars at the cut.
  std::string name;
  // Each letter takes two bytes in UTF-8, 236 in all, and the four of ".txt" fill the 240 exactly.
  // The cut falls where the 18-byte emoji begins.
  for (int i = 0; i < 118; ++i) name += "\u00E9";
  name += "\U0001F468\u200D\U0001F469\u200D\U0001F467xyz.txt";
  const auto result = files::receivedFileName(name);
  EXPECT_LT(result.size(), 241u);
  EXPECT_TRUE(result.ends_with(".txt"));
  // The joined emoji does not fit whole, so none of it is kept.
  EXPECT_EQ(result, std::string(name.substr(0, 236)) + ".txt");
}

// One folder with what a placement needs: stage() writes a file under a fresh staging name and
// returns the bare name, which place() then looks up in the folder that open() gives.
struct Placed {
  TempFolder folder;
  // Opens the folder anew by its path on each call, so it must still be there. A test that swaps
  // the folder halfway has to hold on to one ReceiveFolder instead.
  files::ReceiveFolder open() const { return *files::openReceiveFolder(folder.path()); }
  std::string stage(const std::string& content = "new") const {
    auto name = files::newStagingName();
    folder.write(name, content);
    return name;
  }
};

TEST(Placement, ChoosesTheFirstFreeNumberedNameAndNeverReplaces) {
  struct Case {
    std::string offered;
    std::vector<std::string> present;
    std::string expected;
  };
  // Numbers start at 2 and go before the last extension only. With "photo.jpg" and "photo 2.jpg"
  // taken, 3 is the first free one. "../evil.sh" is reduced to "evil.sh" before the search begins.
  const Case cases[] = {
      {"photo.jpg", {}, "photo.jpg"},
      {"photo.jpg", {"photo.jpg", "photo 2.jpg"}, "photo 3.jpg"},
      {"notes", {"notes"}, "notes 2"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {"../evil.sh", {"evil.sh"}, "evil 2.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    // A new folder for each case, so files of one case cannot take names in the next.
    Placed placed;
    for (const auto& name : c.present) placed.folder.write(name, "old");
    const auto staging = placed.stage();
    auto result = files::place(placed.open(), staging, c.offered);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(placed.folder.read(c.expected), "new");
    for (const auto& name : c.present) EXPECT_EQ(placed.folder.read(name), "old");
    // Placing moves the file and does not copy it, so the staging name must be gone.
    EXPECT_FALSE(std::filesystem::exists(placed.folder / staging));
  }
}

TEST(Placement, WithoutAnExclusiveRenameAHardLinkKeepsItExclusive) {
  for (const int refusal : {EINVAL, EOPNOTSUPP}) {
    // A lambda can use a static without capturing it and so still converts to a plain function
    // pointer. The value is assigned separately because an initializer would run in the first pass
    // only and leave EINVAL for the second.
    static int refused;
    refused = refusal;
    Placed placed;
    placed.folder.write("photo.jpg", "old");
    const auto staging = placed.stage();
    // The last argument takes the place of the rename and returns an errno value without touching
    // a file, so the new file can only have arrived by the hard link.
    auto result = files::place(placed.open(), staging, "photo.jpg", [](int, const char*, const char*) { return refused; });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "photo 2.jpg");
    EXPECT_EQ(placed.folder.read("photo.jpg"), "old");
    EXPECT_EQ(placed.folder.read("photo 2.jpg"), "new");
    // Exactly two names: after linking, the staging name has to be removed as well.
    EXPECT_EQ(placed.folder.names(), (std::set<std::string>{"photo.jpg", "photo 2.jpg"}));
  }
  // Any other failure is the caller's, and the staging file stays.
  Placed placed;
  const auto staging = placed.stage();
  auto result = files::place(placed.open(), staging, "a", [](int, const char*, const char*) { return EIO; });
  ASSERT_FALSE(result);
  // The error holds either a std::error_code from the system or a PlacementError. std::get throws
  // on the wrong one, which fails the test too.
  EXPECT_EQ(std::get<std::error_code>(result.error()), files::posixError(EIO));
  EXPECT_EQ(placed.folder.read(staging), "new");
}

TEST(Placement, WithEveryCandidateTakenNothingMoves) {
  Placed placed;
  placed.folder.write("a.txt");
  // The plain name counts as the first candidate, so numbers 2 up to and including
  // maximumCandidates take the rest.
  for (int n = 2; n <= files::maximumCandidates; ++n) placed.folder.write("a " + std::to_string(n) + ".txt");
  const auto staging = placed.stage();
  auto result = files::place(placed.open(), staging, "a.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<PlacementError>(result.error()), PlacementError::noFreeName);
  EXPECT_EQ(placed.folder.read(staging), "new");
}

TEST(Placement, TheFolderSeenAtStagingIsTheOneFilesLandIn) {
  // Swapping the folder for a link after staging cannot move the file.
  TempFolder root;
  std::filesystem::create_directory(root / "Downloads");
  std::filesystem::create_directory(root / "elsewhere");
  // Opened before the swap and used after it: placing must follow this open folder, not look its
  // path up again.
  auto folder = files::openReceiveFolder(root / "Downloads");
  ASSERT_TRUE(folder);
  const auto staging = files::newStagingName();
  root.write("Downloads/" + staging, "data");
  // The staged file travels along to "moved", and the old name becomes free for the link. Placing
  // by path would now end up in "elsewhere".
  std::filesystem::rename(root / "Downloads", root / "moved");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "Downloads");
  auto result = files::place(*folder, staging, "x.bin");
  ASSERT_TRUE(result);
  EXPECT_EQ(root.read("moved/x.bin"), "data");
  EXPECT_TRUE(std::filesystem::is_empty(root / "elsewhere"));
}

TEST(Placement, DirectChildRule) {
  TempFolder folder;
  EXPECT_TRUE(files::isDirectChild(folder / "a.txt", folder.path()));
  // The parent path of both "folder/.." and "folder/." is the folder itself, so comparing parents
  // alone would accept them.
  EXPECT_FALSE(files::isDirectChild(folder.path() / "..", folder.path()));
  EXPECT_FALSE(files::isDirectChild(folder.path() / ".", folder.path()));
  EXPECT_FALSE(files::isDirectChild(folder.path() / "sub" / "a.txt", folder.path()));
}

TEST(Placement, QuarantineMarksWhereTheFolderAllowsIt) {
  Placed placed;
  const auto staging = placed.stage();
  ASSERT_TRUE(files::markQuarantined(placed.open(), staging));
  char value[128] = {};
  // getxattr adds no terminating zero, so the length it returns bounds the string below. A value
  // over 128 bytes would give ERANGE and fail the errno check.
  const auto length = ::getxattr((placed.folder / staging).c_str(), std::string(files::quarantineAttribute).c_str(),
                                 value, sizeof value);
  // A folder without user attributes is no failure, and then has none.
  if (length < 0) {
    EXPECT_EQ(errno, EOPNOTSUPP);
  } else {
    EXPECT_EQ(std::string(value, std::size_t(length)), files::quarantineValue);
  }
  // A missing file is a failure, unlike a folder that cannot hold the attribute.
  EXPECT_FALSE(files::markQuarantined(placed.open(), "missing"));
}

// Sets both file times to `now` minus `age`, cut to whole seconds. With now at 1000.7 s and an age
// of 119 s the file gets 881 s, so it counts as 119.7 s old: up to a second older, never younger.
void setAge(const std::filesystem::path& path, std::chrono::system_clock::time_point now, std::chrono::seconds age) {
  const auto when = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
  timespec times[2] = {{when, 0}, {when, 0}};
  // Without AT_SYMLINK_NOFOLLOW the link's target would be aged and the link itself would stay
  // young.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(StagingSweep, RemovesOnlyOldRegularStagingFiles) {
  TempFolder folder;
  const auto now = std::chrono::system_clock::now();
  const auto young = files::newStagingName();
  const auto old = files::newStagingName();
  const auto directory = files::newStagingName();
  const auto link = files::newStagingName();
  folder.write(young);
  folder.write(old);
  folder.write(".notes.tvpart");
  folder.write("keep.txt");
  std::filesystem::create_directory(folder / directory);
  std::filesystem::create_symlink(folder / "keep.txt", folder / link);
  setAge(folder / young, now, 119s);
  setAge(folder / old, now, 120s);
  // All well past the limit, so only their name or kind can save them from the sweep.
  for (const auto& name : {std::string(".notes.tvpart"), std::string("keep.txt"), directory, link})
    setAge(folder / name, now, 1h);

  // The limit is inclusive: 120 s goes, 119 s stays. The result is the number of files removed.
  EXPECT_EQ(files::sweepStaging(folder.path(), now, 120s), 1);
  EXPECT_EQ(folder.names(), (std::set<std::string>{young, ".notes.tvpart", "keep.txt", directory, link}));
  EXPECT_EQ(files::sweepStaging(folder / "missing", now, 120s), 0);
}

TEST(StagingSweep, RunsAfterTheDelayOnlyWhenStagingWasEverUsed) {
  TempFolder folder;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers(io, clock);
  support::CapturingLogSink log;
  platform::UserDefaults defaults(folder / "defaults.json");
  std::filesystem::create_directory(folder / "Downloads");
  files::FolderProvider provider = [&]() -> std::expected<std::filesystem::path, std::error_code> {
    return folder / "Downloads";
  };

  // The flag is not set yet, so no sweep is scheduled.
  EXPECT_FALSE(files::recoverStaging(defaults, provider, 120s, io.get_executor(), timers));

  ASSERT_TRUE(defaults.setBoolean(files::stagingFlagKey, true));
  const auto leftover = files::newStagingName();
  folder.write("Downloads/" + leftover);
  // Dated by the virtual clock, because the sweep measures age against it and not against real
  // time.
  setAge(folder / ("Downloads/" + leftover), clock.wallNow(), 0s);
  // Nothing to remove yet when the sweep passes the first time.
  auto first = files::recoverStaging(defaults, provider, 120s, io.get_executor(), timers);
  ASSERT_TRUE(first);
  timers.advance(119s);
  EXPECT_TRUE(std::filesystem::exists(folder / ("Downloads/" + leftover)));
  // The sweep runs at 120 s and judges by the virtual wall clock; the file
  // is exactly 120 s old then.
  timers.advance(1s);
  EXPECT_TRUE(first->isFinished());
  EXPECT_FALSE(std::filesystem::exists(folder / ("Downloads/" + leftover)));
  EXPECT_EQ(log.messages("Session"), (std::vector<std::string>{"Removed 1 unfinished incoming file(s)"}));

  log.clear();
  auto second = files::recoverStaging(defaults, provider, 120s, io.get_executor(), timers);
  // The folder is empty by now, so the message about removed files must not come again.
  timers.advance(120s);
  EXPECT_TRUE(log.messages("Session").empty());
}

}  // namespace
