// Writers killed mid-write leave temporary files in the stores; the start-up
// sweep removes them, wiped, and nothing else.
#include "host/stale_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <thread>

#include "app/launch_at_login.hpp"
#include "platform/file_io.hpp"
#include "platform/user_defaults.hpp"
#include "security/keychain/file_keychain.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempHome {
  fs::path root;
  TempHome() {
    // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/stale-files-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  ~TempHome() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  platform::Paths paths() const {
    // Every folder lies under the root, so one search of the root sees all the stores and one
    // removal clears them.
    return {root, root / "data", root / "config", root / "cache", root / "Downloads"};
  }
};

// Matches more loosely than the sweep does: any name containing ".tmp-" counts, even another
// program's, so that the test also sees files the sweep must leave. A folder that cannot be opened
// gives an empty list.
std::vector<fs::path> temporariesUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    if (name.starts_with("%tmp-") || name.find(".tmp-") != std::string::npos) found.push_back(it->path());
  }
  return found;
}

security::KeychainQuery itemQuery() {
  security::KeychainQuery query;
  query.service = "com.example.keys";
  query.account = "identity";
  return query;
}
// Names the item without a value. The tests copy it before adding data or asking for data back, so
// the writer and the reader address the same item.
const security::KeychainQuery item = itemQuery();

// Rewrites every store until it is killed.
[[noreturn]] void writeForever(const platform::Paths& paths) {
  security::FileKeychain keychain(paths.applicationData() / "keychain");
  platform::UserDefaults defaults(paths.applicationConfig() / "defaults.json");
  // Large contents make each write last long enough for a kill to land in the middle of it.
  protocol::Bytes secret(2 * 1024 * 1024);
  std::string padding(512 * 1024, 'x');
  for (std::uint8_t round = 0;; ++round) {
    // One value fills the whole secret, and the lowest bit is always set: rounds 0, 1 and 2 give
    // 1, 1 and 3. No secret therefore contains a zero byte, even after the counter wraps at 255,
    // and zeros found later can only come from wiping or from data that was never written.
    std::fill(secret.begin(), secret.end(), static_cast<std::uint8_t>(round | 1));
    (void)keychain.update(item, {secret});
    (void)defaults.setString("padding", padding);
    (void)platform::writeFileAtomically(paths.configHome / "autostart" / std::string(app::AutostartLoginItem::fileName),
                                        protocol::ByteView(reinterpret_cast<const std::uint8_t*>(padding.data()),
                                                           padding.size()),
                                        0644);
  }
}

TEST(StaleTemporaryFiles, AKillNineLoopLeavesNoneAfterTheNextStart) {
  TempHome home;
  const auto paths = home.paths();
  security::FileKeychain keychain(paths.applicationData() / "keychain");
  // The writers only update, so the item is added first. It has the same size as their secrets, so
  // the size check at the end holds whether or not an update got through.
  auto seeded = item;
  seeded.valueData = protocol::Bytes(2 * 1024 * 1024, 0x01);
  ASSERT_EQ(keychain.add(seeded), 0);
  ASSERT_TRUE(platform::createDirectories(paths.configHome / "autostart"));
  ASSERT_TRUE(platform::createDirectories(paths.applicationConfig()));

  // Kill writers until several temporary files were left behind.
  std::mt19937 random(7);
  std::size_t left = 0;
  // Stops at four leftovers, or after 300 attempts on a machine where kills rarely hit a write.
  // One leftover is enough for the test to go on.
  for (int i = 0; i < 300 && left < 4; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeForever(paths);
    // Waits between 2 and just under 22 milliseconds, so that the kills fall at different points
    // of the writer's round.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone, and its file locks with it, before the
    // files are counted and the next writer starts.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A fresh count of the whole home, not a running sum, since earlier leftovers are still there.
    left = temporariesUnder(home.root).size();
  }
  ASSERT_GE(left, 1u) << "no write was cut short";

  // What must stay: another program's temporary file beside our entry, and
  // a temporary file whose writer is alive (this process holds its lock).
  const auto foreign = paths.configHome / "autostart" / ".other.desktop.tmp-abcdef";
  ASSERT_TRUE(platform::writeFileAtomically(foreign, protocol::ByteView()));
  const auto live = paths.applicationConfig() / ".defaults.json.tmp-LIVE01";
  // flock() belongs to the open file description. Another open() of this file therefore meets the
  // lock even from this same process, as it would with a writer elsewhere.
  int liveFd = ::open(live.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
  // A stale Keychain temporary file, kept open here to see it wiped.
  auto stale = temporariesUnder(paths.applicationData());
  // The descriptors are opened before the sweep because an unlinked file stays readable through
  // them; its name would be gone afterwards.
  std::vector<int> watched;
  for (const auto& path : stale) watched.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));

  // The count in `left` was taken before the foreign and the live file were made, so neither
  // raises what is expected here.
  EXPECT_GE(host::removeStaleTemporaryFiles(paths), left);

  auto remaining = temporariesUnder(home.root);
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(remaining.begin(), remaining.end());
  std::vector<fs::path> kept{foreign, live};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(remaining, kept);
  for (int fd : watched) {
    if (fd < 0) continue;
    std::vector<std::uint8_t> bytes(64 * 1024);
    ssize_t n = 0;
    // Starts true, so a file that is empty passes as well: there is nothing left in it to read.
    bool zero = true;
    while ((n = ::read(fd, bytes.data(), bytes.size())) > 0)
      zero = zero && std::all_of(bytes.begin(), bytes.begin() + n, [](std::uint8_t b) { return b == 0; });
    EXPECT_TRUE(zero);
    ::close(fd);
  }
  ::close(liveFd);

  // The stores themselves are whole: the old contents or the new.
  security::KeychainResult result;
  auto query = item;
  query.returnData = true;
  ASSERT_EQ(keychain.copyMatching(query, result), 0);
  const auto* data = std::get_if<protocol::Bytes>(&result);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 2u * 1024 * 1024);
  // A mix of two rounds, or a partly written secret, would show as a byte that differs from the
  // first one. The next check rules out a wiped item, which would also be uniform.
  EXPECT_TRUE(std::all_of(data->begin(), data->end(), [&](std::uint8_t b) { return b == data->front(); }));
  EXPECT_NE(data->front(), 0);
}

TEST(StaleTemporaryFiles, ATemporaryNameLinkedToAnItemKeepsTheItemsBytes) {
  // A writer killed between linking a new item and removing the temporary
  // name leaves two names of one file.
  TempHome home;
  const auto paths = home.paths();
  security::FileKeychain keychain(paths.applicationData() / "keychain");
  auto seeded = item;
  seeded.valueData = protocol::Bytes{1, 2, 3};
  ASSERT_EQ(keychain.add(seeded), 0);
  // The item's file sits in a folder named after its service and bears the account as its name.
  auto folder = paths.applicationData() / "keychain" / "default" / "com.example.keys";
  // Both names now lead to the same bytes, so wiping through the temporary one would destroy the
  // item. The sweep has to drop the name alone, and still counts it as removed.
  ASSERT_EQ(::link((folder / "identity").c_str(), (folder / "%tmp-Ab12Cd").c_str()), 0);

  EXPECT_EQ(host::removeStaleTemporaryFiles(paths), 1u);
  EXPECT_FALSE(fs::exists(folder / "%tmp-Ab12Cd"));
  EXPECT_EQ(*platform::readFile(folder / "identity"), (protocol::Bytes{1, 2, 3}));
}

// The form is a dot, a non-empty file name, ".tmp-" and six characters. "a1B2" is too short, and
// "..tmp-a1B2c3" has no name between the dots. A second argument narrows the match to temporaries
// of that one file.
TEST(StaleTemporaryFiles, NamesOfAtomicWrites) {
  EXPECT_TRUE(platform::isAtomicWriteTemporary(".defaults.json.tmp-a1B2c3"));
  EXPECT_TRUE(platform::isAtomicWriteTemporary(".MacTavrin.desktop.tmp-a1B2c3", "MacTavrin.desktop"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary(".other.desktop.tmp-a1B2c3", "MacTavrin.desktop"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary("defaults.json.tmp-a1B2c3"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary(".defaults.json.tmp-a1B2"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary("..tmp-a1B2c3"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary(".defaults.json"));
}

}  // namespace

namespace {

TEST(StaleTemporaryFiles, InTheSharedDesktopFoldersOnlyTheHostsOwnGo) {
  TempHome home;
  const auto paths = home.paths();
  struct Case {
    fs::path file;
    bool removed;
  };
  // Each folder gets a pair of well-formed temporary names, so only the file name inside them can
  // decide which one goes.
  const std::vector<Case> cases{
      {paths.dataHome / "applications" / ".dev.tavrin.mactavrin.desktop.tmp-a1B2c3", true},
      {paths.dataHome / "applications" / ".org.other.desktop.tmp-a1B2c3", false},
      {paths.configHome / ".mimeapps.list.tmp-a1B2c3", true},
      {paths.configHome / ".gnome-mimeapps.list.tmp-a1B2c3", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.file.parent_path());
    // The stream is a temporary object, closed at the end of the statement, so no file is still
    // open when the sweep runs.
    std::ofstream(c.file) << "[Default Applications]\n";
  }
  EXPECT_EQ(host::removeStaleTemporaryFiles(paths), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
}

}  // namespace
