// Writers killed mid-write leave temporary files in the stores; the start-up
// sweep removes them, wiped, and nothing else.
#include "files/stale_files.hpp"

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

#include "account/account_auth_service.hpp"
#include "account/remote_access_bindings.hpp"
#include "account/supabase_account_auth_service.hpp"
#include "agent/agent_device_authorizations.hpp"
#include "app/launch_at_login.hpp"
#include "files/peer_profile_store.hpp"
#include "files/temp_folder.hpp"
#include "live_activity/registration_file.hpp"
#include "platform/file_io.hpp"
#include "platform/user_defaults.hpp"
#include "security/keychain/file_keychain.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempHome {
  filestest::TempFolder folder;
  fs::path root = folder.path();
  platform::Paths paths() const {
    return {root, root / "data", root / "config", root / "cache", root / "Downloads", {}};
  }
};

std::vector<fs::path> temporariesUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    if (name.starts_with("%tmp-") || name.find(".tmp-") != std::string::npos || name.ends_with(".tmp"))
      found.push_back(it->path());
  }
  return found;
}

security::KeychainQuery itemQuery() {
  security::KeychainQuery query;
  query.service = "com.example.keys";
  query.account = "identity";
  return query;
}
const security::KeychainQuery item = itemQuery();

// Rewrites every store until it is killed.
[[noreturn]] void writeForever(const platform::Paths& paths) {
  security::FileKeychain keychain(paths.applicationData() / "keychain");
  platform::UserDefaults defaults(paths.applicationConfig() / "defaults.json");
  protocol::Bytes secret(2 * 1024 * 1024);
  std::string padding(512 * 1024, 'x');
  for (std::uint8_t round = 0;; ++round) {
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
  auto seeded = item;
  seeded.valueData = protocol::Bytes(2 * 1024 * 1024, 0x01);
  ASSERT_EQ(keychain.add(seeded), 0);
  ASSERT_TRUE(platform::createDirectories(paths.configHome / "autostart"));
  ASSERT_TRUE(platform::createDirectories(paths.applicationConfig()));

  // Kill writers until several temporary files were left behind.
  std::mt19937 random(7);
  std::size_t left = 0;
  for (int i = 0; i < 300 && left < 4; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeForever(paths);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    left = temporariesUnder(home.root).size();
  }
  ASSERT_GE(left, 1u) << "no write was cut short";

  // What must stay: another program's temporary file beside our entry, and
  // a temporary file whose writer is alive (this process holds its lock).
  const auto foreign = paths.configHome / "autostart" / ".other.desktop.tmp-abcdef";
  ASSERT_TRUE(platform::writeFileAtomically(foreign, protocol::ByteView()));
  const auto live = paths.applicationConfig() / ".defaults.json.tmp-LIVE01";
  int liveFd = ::open(live.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
  // A stale Keychain temporary file, kept open here to see it wiped.
  auto stale = temporariesUnder(paths.applicationData());
  std::vector<int> watched;
  for (const auto& path : stale) watched.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));

  EXPECT_GE(files::removeStaleTemporaryFiles(paths), left);

  auto remaining = temporariesUnder(home.root);
  std::sort(remaining.begin(), remaining.end());
  std::vector<fs::path> kept{foreign, live};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(remaining, kept);
  for (int fd : watched) {
    if (fd < 0) continue;
    std::vector<std::uint8_t> bytes(64 * 1024);
    ssize_t n = 0;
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
  auto folder = paths.applicationData() / "keychain" / "default" / "com.example.keys";
  ASSERT_EQ(::link((folder / "identity").c_str(), (folder / "%tmp-Ab12Cd").c_str()), 0);

  EXPECT_EQ(files::removeStaleTemporaryFiles(paths), 1u);
  EXPECT_FALSE(fs::exists(folder / "%tmp-Ab12Cd"));
  EXPECT_EQ(*platform::readFile(folder / "identity"), (protocol::Bytes{1, 2, 3}));
}

TEST(StaleTemporaryFiles, NamesOfAtomicWrites) {
  EXPECT_TRUE(platform::isAtomicWriteTemporary(".defaults.json.tmp-a1B2c3"));
  EXPECT_TRUE(platform::isAtomicWriteTemporary(".MacTavrin.desktop.tmp-a1B2c3", "MacTavrin.desktop"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary(".other.desktop.tmp-a1B2c3", "MacTavrin.desktop"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary("defaults.json.tmp-a1B2c3"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary(".defaults.json.tmp-a1B2"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary("..tmp-a1B2c3"));
  EXPECT_FALSE(platform::isAtomicWriteTemporary(".defaults.json"));
}

// One store of the host, rewritten until the writer is killed.
struct StoreWriter {
  const char* name;
  void (*writeForever)(const platform::Paths& paths);
};

[[noreturn]] void writeLiveActivities(const platform::Paths& paths) {
  live_activity::LiveActivityRegistrationFile file(paths.dataHome /
                                                   live_activity::LiveActivityRegistrationFile::folderName /
                                                   live_activity::LiveActivityRegistrationFile::fileName);
  std::vector<live_activity::SavedRegistration> saved(100);
  for (auto& one : saved) {
    one.device = protocol::Uuid::random();
    one.taskID = "task";
    one.token = protocol::Bytes(100, 0x42);
    one.bundleID = "dev.tavrin.phone";
  }
  for (int round = 0;; ++round) {
    saved.front().sentAt = round;
    file.save(saved);
  }
}

[[noreturn]] void writeRemoteAccess(const platform::Paths& paths) {
  account::RemoteAccessBindings bindings(paths.dataHome / "dev.tavrin.brennix.host" / "remote-access.json");
  std::vector<protocol::Uuid> devices(300);
  for (auto& device : devices) device = protocol::Uuid::random();
  for (std::uint8_t round = 0;; ++round) {
    std::lock_guard guard(bindings.lock());
    (void)bindings.bind(devices, protocol::Bytes(16, round));
  }
}

[[noreturn]] void writeAgentList(const platform::Paths& paths) {
  agent::AgentDeviceAuthorizations list(paths.home / "Library" / "Application Support" / "Brennix" /
                                        "paired-devices.json");
  agent::AgentDeviceAuthorizations::File file;
  for (int i = 0; i < 2000; ++i) file.devices["device-" + std::to_string(i)] = {"phone", "2026-01-01T00:00:00Z"};
  for (int round = 0;; ++round) {
    file.devices["device-0"].name = "phone " + std::to_string(round);
    (void)list.save(file);
  }
}

[[noreturn]] void writePeerProfiles(const platform::Paths& paths) {
  files::PeerProfileStore store(files::PeerProfileStore::directoryIn(paths));
  files::PeerProfileStore::Entry entry{protocol::Uuid::random(), "Ann's phone", protocol::Bytes(256 * 1024, 0xFF),
                                       *platform::fromReferenceDate(0)};
  for (int round = 0;; ++round) {
    entry.name = "Ann's phone " + std::to_string(round % 10);
    store.save(entry);
  }
}

// Every store, killed at random moments of its write loop, leaves nothing the
// next start does not sweep.
TEST(StaleTemporaryFiles, FiftyKillsOfEachStoreLeaveNoTemporaryAfterTheNextStart) {
  const StoreWriter stores[] = {{"LiveActivities.json", writeLiveActivities},
                                {"remote-access.json", writeRemoteAccess},
                                {"paired-devices.json", writeAgentList},
                                {"PeerProfiles", writePeerProfiles}};
  std::mt19937 random(11);
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    TempHome home;
    const auto paths = home.paths();
    int cutShort = 0;
    for (int kill = 0; kill < 50 || (cutShort == 0 && kill < 300); ++kill) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) store.writeForever(paths);
      if (kill < 20 || cutShort > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 15000));
      } else {
        // Where a build is slow (the sanitizers) a writer spends nearly all
        // its time building what it writes, and random moments seldom fall
        // within a write: kill it as soon as its temporary is seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (temporariesUnder(home.root).empty() && std::chrono::steady_clock::now() < deadline) {
        }
      }
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!temporariesUnder(home.root).empty()) ++cutShort;
      (void)files::removeStaleTemporaryFiles(paths);
      ASSERT_EQ(temporariesUnder(home.root), std::vector<fs::path>{}) << "after kill " << kill;
    }
    EXPECT_GE(cutShort, 1) << "no write was cut short";
  }
}

TEST(StaleTemporaryFiles, TheAgentsListOfEarlierHostsAndOtherProgramsFilesInItsFolder) {
  TempHome home;
  const auto paths = home.paths();
  const auto folder = paths.home / "Library" / "Application Support" / "Brennix";
  ASSERT_TRUE(platform::createDirectories(folder));
  const auto earlier = folder / ".paired-devices-0B3F8C1E-0000-4000-8000-000000000000.tmp";
  const auto ours = folder / ".paired-devices.json.tmp-Ab12Cd";
  const auto agents = folder / ".agent-state.json.tmp-Ab12Cd";
  for (const auto& path : {earlier, ours, agents}) ASSERT_TRUE(platform::writeFileAtomically(path, protocol::ByteView()));

  EXPECT_EQ(files::removeStaleTemporaryFiles(paths), 2u);
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(agents));
}

std::string storedSession(std::int64_t expiresAt, const std::string& refreshToken) {
  return R"({"access_token":"at-1","token_type":"bearer","expires_in":10,"expires_at":)" + std::to_string(expiresAt) +
         R"(,"refresh_token":")" + refreshToken +
         R"(","user":{"id":"0b3f8c1e-0000-4000-8000-000000000001","email":"owner@example.com"}})";
}

// A renewal killed after its answer was written whole to a temporary but
// before the rename: that answer is the only session the backend still
// takes, so the next start puts it in place instead of sweeping it.
TEST(StaleTemporaryFiles, TheNewestWholeSessionOfARenewalCutShortIsKept) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> stored;             // expiry of the session in place
    std::vector<std::string> temporaries;           // left by killed writers
    std::optional<std::string> expected;            // the item afterwards
  };
  const auto older = storedSession(1'800'000'000, "rt-old");
  const auto newer = storedSession(1'800'000'010, "rt-new");
  const auto newest = storedSession(1'800'000'020, "rt-newest");
  const auto cut = newest.substr(0, newest.size() / 2);
  const Case cases[] = {
      {"a newer whole session replaces the stored one", 1'800'000'000, {newer}, newer},
      {"of several, the newest whole one", 1'800'000'000, {newer, cut, newest}, newest},
      {"a part of a session is no session", 1'800'000'000, {cut}, older},
      {"an older one does not go back in time", 1'800'000'010, {older}, newer},
      {"the first session's write cut short is kept", std::nullopt, {newer}, newer},
      {"a code verifier in the same folder is not a session", 1'800'000'000, {"verifier-bytes"}, older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const auto paths = home.paths();
    const auto folder = paths.applicationData() / "keychain" / "default" /
                        std::string(account::accountKeychainService);
    ASSERT_TRUE(platform::createDirectories(folder));
    const auto item = folder / account::SupabaseAccountAuthService::sessionKey;
    if (c.stored) {
      const auto text = *c.stored == 1'800'000'000 ? older : newer;
      ASSERT_TRUE(platform::writeFileAtomically(item, protocol::asBytes(text)));
    }
    int n = 0;
    for (const auto& text : c.temporaries)
      ASSERT_TRUE(platform::writeFileAtomically(folder / ("%tmp-Ab12C" + std::to_string(n++)), protocol::asBytes(text)));

    (void)files::removeStaleTemporaryFiles(paths);

    EXPECT_EQ(temporariesUnder(home.root), std::vector<fs::path>{});
    const auto bytes = platform::readFile(item);
    ASSERT_EQ(bytes.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(protocol::toString(*bytes), *c.expected);
    }
  }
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
  const std::vector<Case> cases{
      {paths.dataHome / "applications" / ".dev.tavrin.mactavrin.desktop.tmp-a1B2c3", true},
      {paths.dataHome / "applications" / ".org.other.desktop.tmp-a1B2c3", false},
      {paths.configHome / ".mimeapps.list.tmp-a1B2c3", true},
      {paths.configHome / ".gnome-mimeapps.list.tmp-a1B2c3", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "[Default Applications]\n";
  }
  EXPECT_EQ(files::removeStaleTemporaryFiles(paths), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
}

}  // namespace
