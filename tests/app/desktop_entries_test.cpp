// The application entry and the link handler's default: the entry names
// the bundle's program with the link argument, the default is set in the
// owner's mimeapps.list without disturbing anything else there, and a copy
// started from elsewhere takes both over.
#include "app/desktop_entries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/text_file.hpp"

namespace {

namespace fs = std::filesystem;

// The blank in the folder name shows how the keys differ. Icon takes the path as it stands, while
// Exec needs it in double quotes, with %u outside them because a field code must not stand inside
// a quoted argument.
TEST(DesktopEntries, TheApplicationEntryStartsTheBundlesProgramWithTheLink) {
  const auto entry = app::applicationEntry("/opt/Tavrin Apps/MacTavrin.app/Contents/MacOS/mactavrin",
                                           fs::path("/opt/Tavrin Apps/MacTavrin.app/Contents/Resources/mactavrin.svg"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tavrin\n"
            "Comment=Lets your phone see and control this computer, and run tasks on it\n"
            "Categories=Network;RemoteAccess;\n"
            "Icon=/opt/Tavrin Apps/MacTavrin.app/Contents/Resources/mactavrin.svg\n"
            "Exec=\"/opt/Tavrin Apps/MacTavrin.app/Contents/MacOS/mactavrin\" %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/mactavrin;\n");
  // A path an entry cannot carry gives no entry rather than a broken one.
  EXPECT_FALSE(app::applicationEntry("/opt/a\nb/mactavrin", std::nullopt));
  // The icon's path is held to the same rule as the program's: a line break would end the Icon
  // line early and turn the rest into a line of its own.
  EXPECT_FALSE(app::applicationEntry("/opt/mactavrin", fs::path("/opt/a\nb.svg")));
  // The byte 0xff occurs in no valid UTF-8 text, and an entry is a UTF-8 file.
  EXPECT_FALSE(app::applicationEntry("/opt/\xff/mactavrin", std::nullopt));
}

// The cases share one rule: our line comes directly after the header of the default group, an
// earlier line for the same key goes, and the other lines keep their order. A key counts only
// within its group, so the same key under Added Associations is left alone.
TEST(DesktopEntries, TheDefaultIsSetAndEverythingElseInTheListStays) {
  // Spelled out instead of built from app::linkMimeType and app::desktopEntryID, so that a change
  // to either constant fails here. Lists already written on a desktop hold this exact text.
  constexpr const char* ours = "x-scheme-handler/mactavrin=dev.tavrin.mactavrin.desktop";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // A missing group is added at the end after a blank line, or without one when the list is empty.
  // A last line without its line break gets one. Keys are compared whole with the blanks around
  // them removed, so mactavrinx stays while the key written with blanks is replaced.
  const std::vector<Case> cases{
      {"no list", "", std::string("[Default Applications]\n") + ours + "\n"},
      {"another group only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
       std::string("[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n") + ours + "\n"},
      {"other defaults", "[Default Applications]\ntext/html=firefox.desktop\n",
       std::string("[Default Applications]\n") + ours + "\ntext/html=firefox.desktop\n"},
      {"an older handler of ours", "[Default Applications]\nx-scheme-handler/mactavrin=old.desktop\nimage/png=eog.desktop\n",
       std::string("[Default Applications]\n") + ours + "\nimage/png=eog.desktop\n"},
      {"blanks around the key", "[Default Applications]\n x-scheme-handler/mactavrin = old.desktop\n",
       std::string("[Default Applications]\n") + ours + "\n"},
      {"a key of another group kept",
       "[Added Associations]\nx-scheme-handler/mactavrin=other.desktop;\n[Default Applications]\n",
       std::string("[Added Associations]\nx-scheme-handler/mactavrin=other.desktop;\n[Default Applications]\n") + ours +
           "\n"},
      {"comments, blank lines and a last line without its end",
       "# mine\n\n[Default Applications]\n# keep\ntext/html=firefox.desktop",
       std::string("# mine\n\n[Default Applications]\n") + ours + "\n# keep\ntext/html=firefox.desktop\n"},
      {"a similar scheme is another key", "[Default Applications]\nx-scheme-handler/mactavrinx=a.desktop\n",
       std::string("[Default Applications]\n") + ours + "\nx-scheme-handler/mactavrinx=a.desktop\n"},
  };
  for (const auto& c : cases) {
    const auto after = app::withDefaultHandler(c.before, app::linkMimeType, app::desktopEntryID);
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(*after, c.after) << c.name;
    // Written again, nothing changes: a start finds the list already right.
    EXPECT_EQ(app::withDefaultHandler(*after, app::linkMimeType, app::desktopEntryID), after) << c.name;
  }
  // The length has to be given because the text holds a NUL: 22 characters of header, the line
  // break and the NUL make 24. Built from the pointer alone, the string would end before the NUL
  // and be an ordinary list.
  EXPECT_FALSE(app::withDefaultHandler(std::string("[Default Applications]\n\0", 24), app::linkMimeType,
                                       app::desktopEntryID));
  EXPECT_FALSE(app::withDefaultHandler("\xff\xfe", app::linkMimeType, app::desktopEntryID));
}

// Gives each test a folder of its own under /tmp, so the owner's real entry and list are not
// touched.
class DesktopEntryFolders : public ::testing::Test {
 protected:
  DesktopEntryFolders() {
    // mkdtemp() writes the final name over the X characters, so it needs an array that can be
    // changed, not a string literal.
    char name[] = "/tmp/desktop-entries-XXXXXX";
    root_ = ::mkdtemp(name);
    // Only root_ exists at this point. The folders below it are left for installDesktopEntries()
    // to create, which the first test relies on.
    files_ = {root_ / "data" / "applications" / std::string(app::desktopEntryID), root_ / "config" / "mimeapps.list"};
  }
  ~DesktopEntryFolders() override {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  app::DesktopEntryFiles files_;
};

// The application entry carries the program's path and must change with the second copy. The list
// names the entry by its ID, without a path, so after both installs it still holds a single line
// for the scheme.
TEST_F(DesktopEntryFolders, ACopyStartedElsewhereTakesTheEntriesOver) {
  ASSERT_TRUE(app::installDesktopEntries(files_, "/first/MacTavrin.app/Contents/MacOS/mactavrin", std::nullopt));
  // This path has no blank, so Exec carries it without quotes, unlike the path in the first test.
  EXPECT_NE(testsupport::readText(files_.applicationEntry).find("Exec=/first/MacTavrin.app/Contents/MacOS/mactavrin %u\n"),
            std::string::npos);
  ASSERT_TRUE(app::installDesktopEntries(files_, "/second/MacTavrin.app/Contents/MacOS/mactavrin", std::nullopt));
  const auto entry = testsupport::readText(files_.applicationEntry);
  EXPECT_NE(entry.find("Exec=/second/MacTavrin.app/Contents/MacOS/mactavrin %u\n"), std::string::npos);
  EXPECT_EQ(entry.find("/first/"), std::string::npos);
  EXPECT_EQ(testsupport::readText(files_.mimeApps),
            "[Default Applications]\nx-scheme-handler/mactavrin=dev.tavrin.mactavrin.desktop\n");
}

// Replacing a list that could not be read would lose the owner's other defaults. The install
// therefore fails and leaves the bytes as they were, both for a list that is too large and for one
// that is not UTF-8.
TEST_F(DesktopEntryFolders, AListThatCannotBeReadIsNeverReplaced) {
  // A file stream creates no folders, and no install has made this one yet.
  fs::create_directories(files_.mimeApps.parent_path());
  // Larger than any list a desktop writes.
  std::string big = "[Default Applications]\n";
  while (big.size() <= 1024 * 1024) big += "text/plain=gedit.desktop\n";
  // The loop ends at the first size above 1,048,576 bytes, so big passes that mark by at most one
  // line of 25 bytes.
  std::ofstream(files_.mimeApps) << big;
  auto installed = app::installDesktopEntries(files_, "/opt/MacTavrin.app/Contents/MacOS/mactavrin", std::nullopt);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), app::DesktopEntryError::unreadableDefaults);
  // The whole text is compared, so a shortened or partly rewritten list would fail as well.
  EXPECT_EQ(testsupport::readText(files_.mimeApps), big);

  std::ofstream(files_.mimeApps, std::ios::trunc) << std::string("[Default Applications]\n\xff\n");
  EXPECT_FALSE(app::installDesktopEntries(files_, "/opt/MacTavrin.app/Contents/MacOS/mactavrin", std::nullopt));
  EXPECT_EQ(testsupport::readText(files_.mimeApps), "[Default Applications]\n\xff\n");
}

}  // namespace
