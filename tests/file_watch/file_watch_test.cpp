// What a process keeps of a file is used again only while no change to the
// file has been seen; every change made by another hand before a read is
// seen by that read, with no wait between.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/availability_keeper.hpp"
#include "security/host_info.hpp"
#include "platform/file_watch.hpp"
#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/settled_file.hpp"

namespace fs = std::filesystem;
using platform::FileWatch;
using security::KeychainStore;

namespace {

struct TempFolder {
  fs::path root;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "file-watch-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Written beside the file and renamed over it, as every store here writes.
void replaceFile(const fs::path& path, std::string_view text) {
  const auto temporary = path.parent_path() / ".replacement";
  writeFile(temporary, text);
  fs::rename(temporary, path);
}

protocol::Bytes bytes(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }
using Read = std::expected<std::optional<protocol::Bytes>, KeychainStore::KeychainError>;
Read stored(std::string_view text) { return Read(std::optional(bytes(text))); }
const Read absent = Read(std::optional<protocol::Bytes>());

}  // namespace

TEST(FileWatch, EveryKindOfChangeIsSeenAtOnceAndOnlyForItsFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> change;
  };
  const Case cases[] = {
      {"written in place and closed", [](const fs::path& f) { writeFile(f, "other"); }},
      {"replaced by a rename", [](const fs::path& f) { replaceFile(f, "other"); }},
      {"removed", [](const fs::path& f) { fs::remove(f); }},
      {"renamed away", [](const fs::path& f) { fs::rename(f, f.parent_path() / "moved"); }},
      {"its mode changed", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read); }},
      {"its folder moved", [](const fs::path& f) { fs::rename(f.parent_path(), f.parent_path().string() + "-moved"); }},
      {"a folder above moved",
       [](const fs::path& f) {
         const auto above = f.parent_path().parent_path();
         fs::rename(above, above.string() + "-moved");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const auto file = folder.root / "above" / "store" / "item";
    const auto neighbour = folder.root / "above" / "store" / "neighbour";
    fs::create_directories(file.parent_path());
    writeFile(file, "first");
    writeFile(neighbour, "first");
    FileWatch watch;
    auto stamp = watch.stamp(file.string());
    auto neighbourStamp = watch.stamp(neighbour.string());
    ASSERT_TRUE(stamp && neighbourStamp);
    EXPECT_TRUE(watch.unchanged(*stamp));
    EXPECT_TRUE(watch.unchanged(*stamp));
    // Another file of the same folder changing is not a change of this one.
    if (std::string_view(c.what).find("folder") == std::string_view::npos) {
      c.change(neighbour);
      EXPECT_FALSE(watch.unchanged(*neighbourStamp));
      EXPECT_TRUE(watch.unchanged(*stamp));
    }
    c.change(file);
    EXPECT_FALSE(watch.unchanged(*stamp));
    // A fresh stamp is good until the next change.
    if (auto again = watch.stamp(file.string())) {
      EXPECT_TRUE(watch.unchanged(*again));
    }
  }
}

// A write that has not been closed yet is already seen.
TEST(FileWatch, AWriteIsSeenBeforeItsWriterCloses) {
  TempFolder folder;
  const auto file = folder.root / "item";
  writeFile(file, "first");
  FileWatch watch;
  auto stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "+", 1), 1);
  EXPECT_FALSE(watch.unchanged(*stamp));
  stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp);
  ASSERT_EQ(::write(fd, "+", 1), 1);
  EXPECT_FALSE(watch.unchanged(*stamp));
  ::close(fd);
}

// A file whose folders do not exist yet: each folder made on the way is a
// change, and so is the file once it is there.
TEST(FileWatch, FoldersMadeAfterTheStampAreSeen) {
  TempFolder folder;
  const auto file = folder.root / "a" / "b" / "item";
  FileWatch watch;
  auto stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(watch.unchanged(*stamp));
  fs::create_directory(folder.root / "a");
  EXPECT_FALSE(watch.unchanged(*stamp));
  stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(watch.unchanged(*stamp));
  fs::create_directory(folder.root / "a" / "b");
  EXPECT_FALSE(watch.unchanged(*stamp));
  stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(watch.unchanged(*stamp));
  writeFile(file, "here");
  EXPECT_FALSE(watch.unchanged(*stamp));

  // Folders made with the file in one go, before the next look.
  const auto deep = folder.root / "c" / "d" / "item";
  stamp = watch.stamp(deep.string());
  ASSERT_TRUE(stamp);
  fs::create_directories(deep.parent_path());
  writeFile(deep, "here");
  EXPECT_FALSE(watch.unchanged(*stamp));
}

// Lost events count as a change of everything watched: a real overflow of
// the kernel's queue, and the same handled by hand.
TEST(FileWatch, AnOverflowedQueueChangesEveryFile) {
  TempFolder folder;
  const auto file = folder.root / "item";
  const auto other = folder.root / "busy" / "x";
  fs::create_directories(other.parent_path());
  writeFile(file, "first");
  writeFile(other, "first");
  writeFile(folder.root / "busy" / "y", "first");
  FileWatch watch;
  auto stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp && watch.stamp(other.string()));

  watch.simulateOverflow();
  EXPECT_FALSE(watch.unchanged(*stamp));
  stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp && watch.unchanged(*stamp));

  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
  // Alternating names, so that the kernel cannot fold one event into the last.
  for (long i = 0; i < limit + 10; ++i) fs::permissions(folder.root / "busy" / (i % 2 ? "x" : "y"), fs::perms::owner_all);
  EXPECT_FALSE(watch.unchanged(*stamp));
}

TEST(FileWatch, WithoutNotificationOrThroughALinkThereIsNoStamp) {
  TempFolder folder;
  const auto file = folder.root / "real" / "item";
  fs::create_directories(file.parent_path());
  writeFile(file, "first");
  FileWatch none(false);
  EXPECT_FALSE(none.stamp(file.string()));

  FileWatch watch;
  fs::create_directory_symlink(folder.root / "real", folder.root / "link");
  EXPECT_FALSE(watch.stamp((folder.root / "link" / "item").string()));
  fs::create_symlink(file, folder.root / "real" / "alias");
  EXPECT_FALSE(watch.stamp((folder.root / "real" / "alias").string()));
  EXPECT_FALSE(watch.stamp("relative/item"));
  EXPECT_FALSE(watch.stamp((folder.root / "real" / ".." / "real" / "item").string()));
  // Replaced by a link after its stamp: a change, and no stamp from then on.
  auto stamp = watch.stamp(file.string());
  ASSERT_TRUE(stamp);
  writeFile(folder.root / "target", "elsewhere");
  fs::create_symlink(folder.root / "target", folder.root / "real" / "new-link");
  fs::rename(folder.root / "real" / "new-link", file);
  EXPECT_FALSE(watch.unchanged(*stamp));
  EXPECT_FALSE(watch.stamp(file.string()));
}

// The Keychain's items as another process changes them by hand: each change
// is seen by the very next read, with the kernel's notification and, where
// there is none, by looking at the file.
class FileKeychainSeesOtherWriters : public ::testing::TestWithParam<bool> {
 protected:
  TempFolder folder;
  FileWatch watch{GetParam()};
  KeychainStore store{"com.sorvell.identity", std::nullopt,
                      std::make_shared<security::FileKeychain>(folder.root, watch)};
  fs::path item = folder.root / "default" / "com.sorvell.identity" / "key";
};

TEST_P(FileKeychainSeesOtherWriters, WritesRenamesAndRemovals) {
  ASSERT_TRUE(store.save(bytes("first"), "key"));
  EXPECT_EQ(store.read("key"), stored("first"));
  EXPECT_EQ(store.read("key"), stored("first"));
  if (!GetParam()) {
    // Without notification a file is remembered only once its change time
    // is well past, so that a same-size write in the same tick is seen.
    ASSERT_TRUE(testsupport::settledFile(item));
    EXPECT_EQ(store.read("key"), stored("first"));
  }
  replaceFile(item, "renamed");
  EXPECT_EQ(store.read("key"), stored("renamed"));
  EXPECT_EQ(store.read("key"), stored("renamed"));
  // The same size, over the same file.
  writeFile(item, "RENAMED");
  EXPECT_EQ(store.read("key"), stored("RENAMED"));
  fs::remove(item);
  EXPECT_EQ(store.read("key"), absent);
  writeFile(item, "again");
  EXPECT_EQ(store.read("key"), stored("again"));
  // The whole Keychain removed and made again.
  fs::remove_all(folder.root / "default");
  EXPECT_EQ(store.read("key"), absent);
  fs::create_directories(item.parent_path());
  writeFile(item, "anew");
  EXPECT_EQ(store.read("key"), stored("anew"));
}

// A child made by fork() reads the same Keychain: it must not take the
// parent's news of a change for itself.
TEST(FileKeychainFork, AChildReadingLeavesTheParentItsNews) {
  TempFolder folder;
  KeychainStore store{"com.sorvell.identity", std::nullopt, std::make_shared<security::FileKeychain>(folder.root)};
  ASSERT_TRUE(store.save(bytes("first"), "key"));
  EXPECT_EQ(store.read("key"), stored("first"));
  writeFile(folder.root / "default" / "com.sorvell.identity" / "key", "later");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KeychainStore mine{"com.sorvell.identity", std::nullopt, std::make_shared<security::FileKeychain>(folder.root)};
    ::_exit(mine.read("key") == stored("later") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(store.read("key"), stored("later"));
}

INSTANTIATE_TEST_SUITE_P(Watch, FileKeychainSeesOtherWriters, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Notified" : "Looked"; });

// Several threads read while another replaces the item: every read gives one
// whole version, and once the writer is done every read gives its last.
TEST(FileKeychainThreads, ReadersDuringReplacementsEndOnTheLastVersion) {
  TempFolder folder;
  auto keychain = std::make_shared<security::FileKeychain>(folder.root);
  KeychainStore store{"com.sorvell.trusteddevices", std::nullopt, keychain};
  ASSERT_TRUE(store.save(bytes("version-000"), "phone"));
  const auto item = folder.root / "default" / "com.sorvell.trusteddevices" / "phone";
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (writing.load()) {
        auto read = store.read("phone");
        if (!read || !*read || (*read)->size() != 11) ++torn;
      }
    });
  }
  for (int i = 1; i <= 200; ++i) {
    char text[24];
    std::snprintf(text, sizeof text, "version-%03d", i);
    replaceFile(item, text);
  }
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(store.read("phone"), stored("version-200"));
}

// The defaults file is absent and so is its folder; a file written there
// later is seen by the next read.
TEST(DefaultsSwitches, AFileWrittenAfterAnAbsentOneIsSeen) {
  TempFolder folder;
  const auto file = folder.root / "config" / "MacTavrin" / "defaults.json";
  EXPECT_TRUE(app::clipboardSyncEnabled(file));
  EXPECT_TRUE(app::clipboardSyncEnabled(file));
  fs::create_directories(file.parent_path());
  writeFile(file, R"({"clipboardSyncEnabled": false})");
  EXPECT_FALSE(app::clipboardSyncEnabled(file));
  EXPECT_TRUE(app::lockScreenSignInEnabled(file));
  replaceFile(file, R"({"clipboardSyncEnabled": true, "lockScreenSignInEnabled": false})");
  EXPECT_TRUE(app::clipboardSyncEnabled(file));
  EXPECT_FALSE(app::lockScreenSignInEnabled(file));
  fs::remove(file);
  EXPECT_TRUE(app::lockScreenSignInEnabled(file));
}

// The pretty name comes and goes with machine-info, the kernel's name
// standing in while there is none.
TEST(HostName, MachineInfoWrittenRenamedAndRemovedIsSeen) {
  TempFolder folder;
  security::HostInfoSources sources;
  sources.machineInfoPath = folder.root / "etc" / "machine-info";
  sources.hostName = [] { return std::optional<std::string>("kernel-name"); };
  EXPECT_EQ(security::localizedHostName(sources), "kernel-name");
  fs::create_directories(sources.machineInfoPath.parent_path());
  writeFile(sources.machineInfoPath, "PRETTY_HOSTNAME=\"Desk One\"\n");
  EXPECT_EQ(security::localizedHostName(sources), "Desk One");
  replaceFile(sources.machineInfoPath, "PRETTY_HOSTNAME='Desk Two'\n");
  EXPECT_EQ(security::localizedHostName(sources), "Desk Two");
  fs::remove(sources.machineInfoPath);
  EXPECT_EQ(security::localizedHostName(sources), "kernel-name");
}

// Several kept values looked at in one synchronous step share one read of
// the queue; anything that may bring news in between (a file read for
// keeping, a write of this process) or the step's end makes the next check
// read it again, so a change is never missed past the step it raced with.
TEST(FileWatchMoment, OneReadOfTheQueueServesTheStepAndNoNewsIsMissed) {
  TempFolder folder;
  FileWatch watch;
  KeychainStore store{"com.sorvell.trusteddevices", std::nullopt,
                      std::make_shared<security::FileKeychain>(folder.root, watch)};
  ASSERT_TRUE(store.save(bytes("a1"), "a"));
  ASSERT_TRUE(store.save(bytes("b1"), "b"));
  const auto itemA = folder.root / "default" / "com.sorvell.trusteddevices" / "a";
  const auto itemB = folder.root / "default" / "com.sorvell.trusteddevices" / "b";
  ASSERT_EQ(store.read("a"), stored("a1"));
  ASSERT_EQ(store.read("b"), stored("b1"));

  // Outside a Moment every check reads the queue.
  auto reads = watch.queueReads();
  EXPECT_EQ(store.read("a"), stored("a1"));
  EXPECT_EQ(store.read("b"), stored("b1"));
  EXPECT_EQ(watch.queueReads(), reads + 2);

  {
    // A change made before the step is seen by its first check.
    replaceFile(itemA, "a2");
    FileWatch::Moment moment(watch);
    EXPECT_EQ(store.read("b"), stored("b1"));
    reads = watch.queueReads();
    EXPECT_EQ(store.read("b"), stored("b1"));
    EXPECT_EQ(watch.queueReads(), reads);
    // A's change was in the queue that one read took in: it is read afresh
    // (a stamp, then the file), and the check after that reads the queue.
    EXPECT_EQ(store.read("a"), stored("a2"));
    reads = watch.queueReads();
    EXPECT_EQ(store.read("b"), stored("b1"));
    EXPECT_EQ(watch.queueReads(), reads + 1);
    // Written by this process inside the step: its own write is seen.
    ASSERT_TRUE(store.save(bytes("b2"), "b"));
    EXPECT_EQ(store.read("b"), stored("b2"));
    // Another hand's change racing the step after its read of the queue is
    // the step's to miss, as a value read once at that read would...
    EXPECT_EQ(store.read("b"), stored("b2"));
    replaceFile(itemA, "a3");
    reads = watch.queueReads();
    EXPECT_EQ(store.read("a"), stored("a2"));
    EXPECT_EQ(watch.queueReads(), reads);
  }
  // ...and the first check after the step sees it.
  EXPECT_EQ(store.read("a"), stored("a3"));

  // Another thread's checks are not covered by this thread's Moment.
  FileWatch::Moment moment(watch);
  EXPECT_EQ(store.read("b"), stored("b2"));
  replaceFile(itemB, "b3");
  std::thread([&] { EXPECT_EQ(store.read("b"), stored("b3")); }).join();
  // Its read of the file for keeping was news: this thread reads the queue again.
  EXPECT_EQ(store.read("b"), stored("b3"));
}

// A Moment over one watch leaves another watch's checks as they are.
TEST(FileWatchMoment, OnlyItsOwnWatchIsCovered) {
  TempFolder folder;
  FileWatch mine;
  FileWatch other;
  writeFile(folder.root / "file", "x");
  const auto path = (folder.root / "file").string();
  auto stamp = other.stamp(path);
  ASSERT_TRUE(stamp);
  FileWatch::Moment moment(mine);
  EXPECT_TRUE(other.unchanged(*stamp));
  writeFile(folder.root / "file", "y");
  EXPECT_FALSE(other.unchanged(*stamp));
}

// The kernel's host name has no file; its change is told beside the queue
// and seen by the next check. Changed in a user and host-name namespace of a
// child of its own, so the machine's name is left alone.
TEST(FileWatchHostName, AChangeOfTheKernelsNameIsSeenAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) ::_exit(77);
    FileWatch watch;
    auto stamp = watch.hostNameStamp();
    if (!stamp) ::_exit(77);
    int failures = 0;
    failures += !watch.unchanged(*stamp);
    failures += !watch.unchanged(*stamp);
    const char name[] = "renamed-by-test";
    if (::sethostname(name, sizeof name - 1) != 0) ::_exit(77);
    failures += watch.unchanged(*stamp);
    auto again = watch.hostNameStamp();
    failures += !again || !watch.unchanged(*again);
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace or no host name notification here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
