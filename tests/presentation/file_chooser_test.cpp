// The chooser's typed locations: a file is sent, a folder opened, and
// anything else refused, wherever the location is written from.
#include "presentation/file_chooser.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using Kind = presentation::ChooserTarget::Kind;

// Builds a small home folder on the real file system for each test, because the kind chooserTarget
// gives depends on what exists at the path.
class ChooserTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears anything left under the same process id; create_symlink throws if its link already
    // exists.
    fs::remove_all(root_);
    fs::create_directories(home_ / "Documents" / "Reports");
    std::ofstream(home_ / "Documents" / "notes.txt") << "n";
    std::ofstream(home_ / "top.txt") << "t";
    fs::create_symlink(home_ / "Documents" / "notes.txt", home_ / "link-to-notes");
    fs::create_symlink(home_ / "Documents" / "Reports", home_ / "link-to-reports");
    // The link exists but its target is never created, which separates following a link from
    // merely finding it.
    fs::create_symlink(home_ / "gone.txt", home_ / "dangling");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The process id keeps test programs running at once apart. root_ must stay declared before
  // home_, which is built from it.
  fs::path root_ = fs::temp_directory_path() / ("chooser-targets-" + std::to_string(::getpid()));
  fs::path home_ = root_ / "home";
};

TEST_F(ChooserTargets, TypedLocationsResolveFromTheShownFolderOrHome) {
  const auto shown = home_ / "Documents";
  const struct {
    std::string typed;
    Kind kind;
    fs::path path;
  } cases[] = {
      {"notes.txt", Kind::file, shown / "notes.txt"},
      {"Reports", Kind::folder, shown / "Reports"},
      {"Reports/", Kind::folder, shown / "Reports"},
      {"../top.txt", Kind::file, home_ / "top.txt"},
      {"~", Kind::folder, home_},
      {"~/top.txt", Kind::file, home_ / "top.txt"},
      {(home_ / "Documents" / "notes.txt").string(), Kind::file, shown / "notes.txt"},
      {"  notes.txt \n", Kind::file, shown / "notes.txt"},
      {"~/link-to-notes", Kind::file, home_ / "link-to-notes"},
      {"~/link-to-reports", Kind::folder, home_ / "link-to-reports"},
      {"~/dangling", Kind::missing, home_ / "dangling"},
      {"absent.txt", Kind::missing, shown / "absent.txt"},
  };
  // Paths compare by their parts, so this also fixes the form returned: "Reports/" loses its
  // slash, "../top.txt" loses its dots, and a link keeps its own path instead of its target's.
  for (const auto& c : cases) {
    const auto target = presentation::chooserTarget(shown, c.typed, home_);
    EXPECT_EQ(target.kind, c.kind) << c.typed;
    EXPECT_EQ(target.path, c.path) << c.typed;
  }
  EXPECT_EQ(presentation::chooserTarget(shown, "", home_).kind, Kind::missing);
  // Text that trims to nothing is missing; it doesn't stand for the shown folder.
  EXPECT_EQ(presentation::chooserTarget(shown, " \n", home_).kind, Kind::missing);
}

// Only regular files can be offered to a phone; a socket has no end to read.
TEST_F(ChooserTargets, NeitherFileNorFolderIsMissing) {
  const auto socketPath = home_ / "s";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = socketPath.string();
  // Strictly less, to leave room for the closing zero, which comes from the zeroed address because
  // copy adds none.
  ASSERT_LT(text.size(), sizeof(address.sun_path));
  text.copy(address.sun_path, text.size());
  // Binding is what creates the socket's entry in the folder; nothing has to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(presentation::chooserTarget(home_, "s", home_).kind, Kind::missing);
  ::close(fd);
}

TEST(ChooserFolders, EnclosingFolderStopsAtTheRoot) {
  const struct {
    fs::path folder, above;
  } cases[] = {{"/home/ana/Documents", "/home/ana"}, {"/home/ana/Documents/", "/home/ana"}, {"/home", "/"},
               {"/", "/"}, {"/home/ana/../bo", "/home"}};
  // "/home/ana/../bo" means "/home/bo", so the folder above is "/home"; dropping just the last
  // part would give "/home/ana/..".
  for (const auto& c : cases) EXPECT_EQ(presentation::enclosingFolder(c.folder), c.above) << c.folder;
}

}  // namespace
