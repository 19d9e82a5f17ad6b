/*
 * Tests how the app arranges to start at login and how it restarts itself. AutostartLoginItem
 * keeps an entry file in an autostart folder, and LaunchAtLoginModel turns a login item's status
 * into a state, with registrations finishing on an io_context that the test runs. The model
 * switches the item on once by default and records that in the user defaults, so the owner's later
 * choice stands. Relaunching is tried with real child processes, shell scripts that leave a marker
 * file.
 */
#include "app/launch_at_login.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <string>

#include "platform/single_instance.hpp"

namespace {

using app::LaunchAtLoginModel;
using app::LoginItemStatus;
using State = app::LaunchAtLoginModel::State;

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "launch-at-login-XXXXXX").string();
    // mkdtemp() writes the final name over the X characters, so it gets the string's own buffer.
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// Two layers of escaping add up. Inside quotes a backslash, quote, dollar or backtick gets a
// backslash, and then each backslash is doubled because the value is itself an escaped string. So
// one dollar becomes two backslashes and a dollar, and one backslash becomes four. A percent sign
// is doubled, as it would begin a field code, but needs no quotes; an apostrophe needs quotes but
// no escape.
TEST(DesktopExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::string_view argument;
    // Empty for an argument that an entry cannot carry, such as one with a line break or with
    // bytes that are not UTF-8.
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"/opt/MacTavrin.app/Contents/MacOS/mactavrin", "/opt/MacTavrin.app/Contents/MacOS/mactavrin"},
      {"/home/a b/mactavrin", "\"/home/a b/mactavrin\""},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {"/x/a\"b", R"("/x/a\\"b")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%", "/x/100%%"},
      {"/x/it's", "\"/x/it's\""},
      {"/x/new\nline", std::nullopt},
      {"/x/\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = app::desktopExecArgument(c.argument);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.argument;
    if (value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
}

// The members build on each other in this order: the folder lies in home, and the item takes the
// folder and the program. The autostart folder does not exist until registerItem() creates it, so
// write() works only after that.
struct AutostartFixture : ::testing::Test {
  TempFolder home;
  std::filesystem::path folder = home.path / "config" / "autostart";
  std::filesystem::path executable = "/opt/Mac Tavrin.app/Contents/MacOS/mactavrin";
  app::AutostartLoginItem item{folder, executable};

  std::string contents() const {
    // A file that is missing reads as an empty string, not as an error.
    std::ifstream in(item.file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& text) const {
    std::ofstream(item.file()) << text;
  }
};

TEST_F(AutostartFixture, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(contents(),
            "[Desktop Entry]\nType=Application\nName=MacTavrin\n"
            "Exec=\"/opt/Mac Tavrin.app/Contents/MacOS/mactavrin\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  struct stat info{};
  ASSERT_EQ(::stat(item.file().c_str(), &info), 0);
  // st_mode also holds the file's type, so the mask leaves just the permission bits to compare.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);

  ASSERT_TRUE(item.unregisterItem());
  EXPECT_FALSE(std::filesystem::exists(item.file()));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  EXPECT_TRUE(item.unregisterItem());  // already gone
}

// The status follows from what the entry says, not from the file being there: hidden, switched off
// for GNOME or starting another program, it counts as not registered.
TEST_F(AutostartFixture, OwnerSwitchesAndForeignEntriesReadAsOff) {
  ASSERT_TRUE(item.registerItem());
  const auto entry = contents();
  // The second text is cut before the X-GNOME line, so the key appears once, as false, and not a
  // second time after a true.
  for (const std::string& text : {entry + "Hidden=true\n",
                                  entry.substr(0, entry.find("X-GNOME")) + "X-GNOME-Autostart-enabled=false\n",
                                  std::string("[Desktop Entry]\nExec=/usr/bin/other\n")}) {
    write(text);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered) << text;
  }
  // A key of another group does not count.
  write(entry + "[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

// A login item whose answers the test sets.
struct FakeLoginItem final : app::LoginItemService {
  LoginItemStatus current = LoginItemStatus::notRegistered;
  LoginItemStatus afterRegister = LoginItemStatus::enabled;
  bool failRegister = false;
  int registrations = 0;
  LoginItemStatus status() override { return current; }
  std::expected<void, std::string> registerItem() override {
    ++registrations;
    // A refused attempt still counts in registrations and leaves the status as it was.
    if (failRegister) return std::unexpected(std::string("refused"));
    current = afterRegister;
    return {};
  }
  std::expected<void, std::string> unregisterItem() override {
    current = LoginItemStatus::notRegistered;
    return {};
  }
};

struct ModelFixture : ::testing::Test {
  TempFolder home;
  platform::UserDefaults defaults{home.path / "defaults.json"};
  boost::asio::io_context io;
  FakeLoginItem service;
  // Takes the service, the defaults and io's executor, so it stays declared after all three.
  LaunchAtLoginModel model{service, defaults, io.get_executor()};

  // A key that was never stored reads as not applied.
  bool applied() const { return defaults.boolean(LaunchAtLoginModel::defaultAppliedKey).value_or(false); }
  // A registration finishes only when this runs, which lets a test look at the state in between.
  // restart() is needed because an earlier run() leaves the context stopped.
  void run() {
    io.restart();
    io.run();
  }
};

TEST_F(ModelFixture, DefaultTurnsTheItemOnOnce) {
  std::vector<State> seen;
  model.onChange = [&] { seen.push_back(model.state()); };
  // Finds the item off and reports nothing, which is why seen begins with changing.
  model.refresh();
  model.applyDefaultOnce(defaults);
  EXPECT_EQ(model.state(), State::changing);
  // The record is made when the registration starts, not when it succeeds, so a failed attempt
  // uses up the default as well.
  EXPECT_TRUE(applied());
  model.refresh();  // a running registration decides
  EXPECT_EQ(model.state(), State::changing);
  run();
  EXPECT_EQ(model.state(), State::on);
  EXPECT_EQ(seen, (std::vector<State>{State::changing, State::on}));

  service.current = LoginItemStatus::notRegistered;  // the owner switched it off
  model.refresh();
  model.applyDefaultOnce(defaults);
  run();
  // Still 1: the record from the first round keeps the default from overriding the owner, who has
  // switched the item off.
  EXPECT_EQ(service.registrations, 1);
  EXPECT_EQ(model.state(), State::off);
}

// An item awaiting approval is already registered and waits for the owner, so the default sends no
// new request. It counts as applied all the same and is not tried again later.
TEST_F(ModelFixture, ItemNeedingApprovalIsLeftAlone) {
  service.current = LoginItemStatus::requiresApproval;
  model.refresh();
  model.applyDefaultOnce(defaults);
  EXPECT_EQ(model.state(), State::needsApproval);
  EXPECT_TRUE(applied());
  EXPECT_EQ(service.registrations, 0);
}

// turnOn() makes its record in the model's own defaults, so a second store is needed to see what
// applyDefaultOnce() does. During a registration it leaves the store untouched, and a later call
// can then still make the record.
TEST_F(ModelFixture, NothingIsRecordedWhileARegistrationRuns) {
  platform::UserDefaults other{home.path / "other.json"};
  model.turnOn();
  model.applyDefaultOnce(other);
  EXPECT_FALSE(other.boolean(LaunchAtLoginModel::defaultAppliedKey));
  run();
  model.applyDefaultOnce(other);
  EXPECT_TRUE(other.boolean(LaunchAtLoginModel::defaultAppliedKey).value_or(false));
}

// The service's status alone would read as off after the refusal, so the model has to remember the
// failure. refresh() drops it and goes by the status again.
TEST_F(ModelFixture, FailedRegistrationShowsUntilTheNextRefresh) {
  service.failRegister = true;
  model.turnOn();
  run();
  EXPECT_EQ(model.state(), State::failed);
  EXPECT_TRUE(applied());
  service.current = LoginItemStatus::enabled;  // enabled by the owner meanwhile
  model.refresh();
  EXPECT_EQ(model.state(), State::on);
}

TEST(Relaunch, StartsTheExecutableAndTerminatesEvenWhenItCannot) {
  TempFolder folder;
  const auto script = folder.path / "relaunched";
  const auto marker = folder.path / "marker";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  // Without the execute permission the script could not be started.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  int terminations = 0;
  app::relaunchApplication(script, [&] { ++terminations; });
  app::relaunchApplication(folder.path / "missing", [&] { ++terminations; });
  // Checked directly after the calls: the callback has run by the time relaunchApplication()
  // returns, for the missing program as well.
  EXPECT_EQ(terminations, 2);
  // The script runs in a process of its own, so the marker may come later. The loop allows 200
  // waits of 10 ms, about 2 s, and the check after it decides.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) ::usleep(10'000);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Relaunch, TheNewInstanceWaitsForTheOldOneRatherThanHandingItselfOver) {
  TempFolder folder;
  const auto script = folder.path / "relaunched";
  const auto marker = folder.path / "marker";
  // The script writes the variable's value to a second file and then renames it. A rename within a
  // folder is atomic, so once the marker exists its text is complete, and the loop below may wait
  // for its existence alone.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$" << platform::succeedingVariable << "\" > '" << marker.string()
                        << ".part'\nmv '" << marker.string() << ".part' '" << marker.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  app::relaunchApplication(script, [] {});
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) ::usleep(10'000);
  std::ifstream in(marker);
  std::string value;
  std::getline(in, value);
  // With the variable unset the marker would be empty, so the value shows that the new process was
  // told it succeeds another.
  EXPECT_EQ(value, "1");
}

}  // namespace
