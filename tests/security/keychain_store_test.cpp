/*
 * Tests the keychain store and the file-based backend under it. A common set of rules runs once
 * over FileKeychain and once over an in-memory backend, chosen by a bool parameter. Further tests
 * go at the file backend directly: directory layout, name encoding, remembered reads and adds
 * racing between processes. Stub backends with preset statuses drive the delete fallback. Tests
 * that touch files work under a temporary KeychainRoot, which deletes its tree on destruction and
 * so has to outlive the stores using it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/bundle_settings.hpp"
#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/memory_keychain.hpp"
#include "support/settled_file.hpp"

namespace fs = std::filesystem;
using security::KeychainStore;
namespace ks = security::keychain_status;

namespace {

protocol::Bytes bytes(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }

using Read = std::expected<std::optional<protocol::Bytes>, KeychainStore::KeychainError>;
// Builds a complete successful read result, so one comparison covers both the absence of an error
// and the bytes.
Read stored(std::string_view text) { return Read(std::optional(bytes(text))); }
// A success that holds no value. It differs from an error, and from stored(""), which is an item
// with zero bytes.
const Read absent = Read(std::optional<protocol::Bytes>());

struct KeychainRoot {
  fs::path root;
  KeychainRoot() {
    // mkdtemp writes the final name over the XXXXXX in place, so the pattern has to be a mutable
    // string. The constructor can't use ASSERT macros, which return a value-less result, hence the
    // abort.
    std::string pattern = (fs::temp_directory_path() / "keychain-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~KeychainRoot() { fs::remove_all(root); }
};

// The store's rules hold over either backend.
class KeychainStoreRules : public ::testing::TestWithParam<bool> {
 protected:
  // Members initialise in declaration order: the backend needs folder.root and the store needs the
  // backend, so these three can't be reordered. Destruction runs the other way, removing the
  // folder last.
  KeychainRoot folder;
  std::shared_ptr<security::KeychainBackend> backend =
      GetParam() ? std::shared_ptr<security::KeychainBackend>(std::make_shared<security::FileKeychain>(folder.root))
                 : std::make_shared<testsupport::MemoryKeychain>();
  KeychainStore store{"com.sorvell.identity", std::nullopt, backend};
};

TEST_P(KeychainStoreRules, ReadSaveAddDeleteAndList) {
  EXPECT_EQ(store.read("never"), absent);
  EXPECT_EQ(store.accounts(), std::vector<std::string>{});
  ASSERT_TRUE(store.save(bytes("one"), "item"));
  // save replaces an existing value, while the add further down refuses to and must leave "two" in
  // place.
  ASSERT_TRUE(store.save(bytes("two"), "item"));
  EXPECT_EQ(store.read("item"), stored("two"));

  auto duplicate = store.add(bytes("three"), "item");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().status, ks::duplicateItem);
  EXPECT_EQ(store.read("item"), stored("two"));

  ASSERT_TRUE(store.add(bytes(""), "empty value"));
  EXPECT_EQ(store.read("empty value"), stored(""));
  // Slashes, dots and a percent escape are plain characters of an account name. The list returns
  // them unchanged, and in sorted order: "a/../b%41", "empty value", "item".
  ASSERT_TRUE(store.save(bytes("x"), "a/../b%41"));
  EXPECT_EQ(store.accounts(), (std::vector<std::string>{"a/../b%41", "empty value", "item"}));

  EXPECT_TRUE(store.deleteItem("item"));
  // Deleting an item that is already gone counts as success.
  EXPECT_TRUE(store.deleteItem("item"));
  EXPECT_EQ(store.read("item"), absent);

  // Another service and another group see nothing of these.
  KeychainStore other{"com.sorvell.trusteddevices", std::nullopt, backend};
  KeychainStore grouped{"com.sorvell.identity", "TEAM.group", backend};
  EXPECT_EQ(other.accounts(), std::vector<std::string>{});
  // The same service and account do hold a value without a group, so absence here shows that the
  // group alone separates items.
  EXPECT_EQ(grouped.read("empty value"), absent);
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainStoreRules, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// An item's path is the root, then the access group or "default", then the service, then the
// encoded account. In "device key/1" the space becomes %20 and the slash %2F, which keeps the
// account a single file name.
TEST(FileKeychain, LaysItemsOutAsEncodedPathsWithPrivateModes) {
  KeychainRoot folder;
  auto backend = std::make_shared<security::FileKeychain>(folder.root);
  KeychainStore plain{"com.sorvell.identity", std::nullopt, backend};
  KeychainStore grouped{"com.sorvell.identity", "TEAM.com.sorvell", backend};
  ASSERT_TRUE(plain.add(bytes("secret"), "device key/1"));
  // Left unencoded, this account would name the parent directory instead of a file.
  ASSERT_TRUE(grouped.add(bytes("g"), ".."));
  auto item = folder.root / "default" / "com.sorvell.identity" / "device%20key%2F1";
  std::ifstream in(item, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
  struct stat info{};
  ASSERT_EQ(::stat(item.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (auto dir : {folder.root / "default", folder.root / "default" / "com.sorvell.identity"}) {
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(fs::exists(folder.root / "TEAM.com.sorvell" / "com.sorvell.identity" / "%2E%2E"));
  // Nothing but the item files is left in a service folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(item.parent_path()), fs::directory_iterator()), 1);
  auto empty = plain.add(bytes("x"), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().status, ks::invalidParameter);
}

// Reads are answered from memory only while the item's file is the one
// read: a write through another store, a rewrite in place by hand and a
// removal are each seen at the next read.
TEST(FileKeychain, AReadSeesEveryChangeToTheFile) {
  KeychainRoot folder;
  // Each store gets its own FileKeychain, so whatever one remembers is unknown to the other and
  // only the file on disk connects them.
  KeychainStore mine{"com.sorvell.identity", std::nullopt, std::make_shared<security::FileKeychain>(folder.root)};
  KeychainStore other{"com.sorvell.identity", std::nullopt, std::make_shared<security::FileKeychain>(folder.root)};
  const auto path = folder.root / "default" / "com.sorvell.identity" / "key";
  ASSERT_TRUE(mine.save(bytes("first"), "key"));
  EXPECT_EQ(mine.read("key"), stored("first"));
  // Old enough to be remembered.
  ASSERT_TRUE(testsupport::settledFile(path));
  // Read twice on purpose: the first read can be remembered, and the second can then be answered
  // from memory with the same bytes.
  EXPECT_EQ(mine.read("key"), stored("first"));
  EXPECT_EQ(mine.read("key"), stored("first"));

  ASSERT_TRUE(other.save(bytes("later"), "key"));
  EXPECT_EQ(mine.read("key"), stored("later"));
  ASSERT_TRUE(testsupport::settledFile(path));
  EXPECT_EQ(mine.read("key"), stored("later"));

  // The same size, written over the same file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "LATER";
  // "later" and "LATER" are both five bytes, so size alone can't reveal the change. The temporary
  // stream was destroyed at the end of its statement, so its bytes are flushed before this read.
  EXPECT_EQ(mine.read("key"), stored("LATER"));

  ASSERT_TRUE(other.deleteItem("key"));
  EXPECT_EQ(mine.read("key"), absent);
}

TEST(FileKeychain, NamesEncodeAndDecodeCanonically) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  // Escapes work per byte, so "é" gives two. Names made only of dots are escaped in full, while
  // ".a" stays as it is. The NUL case passes a length because a plain literal would end before it.
  const Case cases[] = {{"Az09._-", "Az09._-"}, {"a b", "a%20b"}, {"é", "%C3%A9"}, {"%", "%25"},
                        {".", "%2E"},          {"...", "%2E%2E%2E"}, {".a", ".a"}, {std::string("\0", 1), "%00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(security::encodeKeychainName(c.name), c.encoded);
    EXPECT_EQ(security::decodeKeychainName(c.encoded), c.name);
  }
  // Refused because the encoder never produces them: lower-case hex, cut-off escapes, a raw space,
  // an escape for a letter that needs none, a bare dot and an empty name. One name thus has
  // exactly one file name.
  for (const char* bad : {"%tmp-abc123", "%2e", "a%2", "a b", "%41", ".", "", "%2"})
    EXPECT_EQ(security::decodeKeychainName(bad), std::nullopt) << bad;
}

// Two processes add the same items at once: for each item exactly one wins
// and the stored value is the winner's.
TEST(FileKeychain, RacingProcessesAddEachItemOnce) {
  KeychainRoot folder;
  constexpr int items = 40;
  int pipes[2][2];
  // Opened before the forks so that both children inherit the ends they write to.
  for (auto& p : pipes) ASSERT_EQ(::pipe(p), 0);
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child leaves through _exit on each path, which skips destructors; a normal return would
    // run ~KeychainRoot and delete the folder while the other process still uses it.
    if (children[c] == 0) {
      KeychainStore store{"com.sorvell.identity", std::nullopt, std::make_shared<security::FileKeychain>(folder.root)};
      for (int i = 0; i < items; ++i) {
        auto added = store.add(bytes("writer" + std::to_string(c)), "item" + std::to_string(i));
        // One letter per item, sent in item order, so position i in the string received by the
        // parent is the outcome for item i.
        char outcome = added ? 'W' : (added.error().status == ks::duplicateItem ? 'D' : 'E');
        if (::write(pipes[c][1], &outcome, 1) != 1) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  std::string outcomes[2];
  for (int c = 0; c < 2; ++c) {
    ::close(pipes[c][1]);
    // End of file comes only when every copy of the write end is closed. Both children inherited
    // both pipes, so even the first loop runs until both have exited. Forty one-byte writes fit in
    // a pipe, so neither child blocks meanwhile.
    char buffer[items];
    ssize_t n = 0, total = 0;
    while ((n = ::read(pipes[c][0], buffer, sizeof buffer)) > 0) outcomes[c].append(buffer, static_cast<std::size_t>(n)), total += n;
    ::close(pipes[c][0]);
    int status = 0;
    ::waitpid(children[c], &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The loop below indexes these strings by item, so a short one has to stop the test here.
    ASSERT_EQ(outcomes[c].size(), static_cast<std::size_t>(items));
  }
  KeychainStore store{"com.sorvell.identity", std::nullopt, std::make_shared<security::FileKeychain>(folder.root)};
  for (int i = 0; i < items; ++i) {
    char a = outcomes[0][static_cast<std::size_t>(i)], b = outcomes[1][static_cast<std::size_t>(i)];
    // Two wins, two duplicates or an 'E' on either side all fail; only one win paired with one
    // duplicate passes.
    ASSERT_TRUE((a == 'W' && b == 'D') || (a == 'D' && b == 'W')) << "item " << i << ": " << a << b;
    EXPECT_EQ(store.read("item" + std::to_string(i)), stored(a == 'W' ? "writer0" : "writer1"));
  }
  EXPECT_EQ(store.accounts()->size(), static_cast<std::size_t>(items));
}

// A backend that answers deletes with a chosen status and records legacy use.
struct ScriptedBackend final : security::KeychainBackend {
  security::KeychainStatus deleteStatus = ks::success;
  security::KeychainStatus add(const security::KeychainQuery&) override { return ks::success; }
  security::KeychainStatus copyMatching(const security::KeychainQuery&, security::KeychainResult&) override {
    return ks::itemNotFound;
  }
  security::KeychainStatus update(const security::KeychainQuery&, const security::KeychainChanges&) override {
    return ks::success;
  }
  security::KeychainStatus remove(const security::KeychainQuery&) override { return deleteStatus; }
};

struct RecordingLegacy final : security::LegacyKeychain {
  security::KeychainStatus findStatus = ks::itemNotFound;
  security::KeychainStatus deleteStatus = ks::success;
  int finds = 0, deletes = 0;
  security::KeychainStatus findGenericPassword(std::string_view, std::string_view) override {
    ++finds;
    return findStatus;
  }
  security::KeychainStatus deleteGenericPassword(std::string_view, std::string_view) override {
    ++deletes;
    return deleteStatus;
  }
};

// Deleting consults the legacy keychain only when the backend answers invalidOwnerEdit and the
// store has no group. It then finds first and deletes only what was found.
TEST(KeychainStore, InvalidOwnerEditFallsBackToTheLegacyKeychainOnlyWithoutAGroup) {
  struct Case {
    std::optional<std::string> group;
    security::KeychainStatus deleteStatus, legacyFind, legacyDelete;
    // nullopt means that the delete as a whole is expected to succeed.
    std::optional<security::KeychainStatus> expectedError;
    int finds, deletes;
  };
  // The made-up statuses -1 and -2 show which legacy call an error came from: -1 from the delete
  // after a successful find, -2 from the find, which stops before any delete. A missing item is a
  // success in either keychain, and ioError comes back without a legacy call.
  const Case cases[] = {
      {std::nullopt, ks::invalidOwnerEdit, ks::itemNotFound, ks::success, std::nullopt, 1, 0},
      {std::nullopt, ks::invalidOwnerEdit, ks::success, ks::success, std::nullopt, 1, 1},
      {std::nullopt, ks::invalidOwnerEdit, ks::success, -1, -1, 1, 1},
      {std::nullopt, ks::invalidOwnerEdit, -2, ks::success, -2, 1, 0},
      {"group", ks::invalidOwnerEdit, ks::success, ks::success, ks::invalidOwnerEdit, 0, 0},
      {std::nullopt, ks::itemNotFound, ks::success, ks::success, std::nullopt, 0, 0},
      {std::nullopt, ks::ioError, ks::success, ks::success, ks::ioError, 0, 0},
  };
  for (const auto& c : cases) {
    // New stubs for each row keep the call counts from adding up across rows.
    auto backend = std::make_shared<ScriptedBackend>();
    backend->deleteStatus = c.deleteStatus;
    auto legacy = std::make_shared<RecordingLegacy>();
    legacy->findStatus = c.legacyFind;
    legacy->deleteStatus = c.legacyDelete;
    KeychainStore store{"svc", c.group, backend, legacy};
    auto result = store.deleteItem("acct");
    if (c.expectedError) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().status, *c.expectedError);
    } else {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(legacy->finds, c.finds);
    EXPECT_EQ(legacy->deletes, c.deletes);
  }
}

TEST(KeychainStore, QueriesAndMessages) {
  KeychainStore store{"svc", "grp", std::make_shared<testsupport::MemoryKeychain>()};
  auto add = store.addQuery("a");
  EXPECT_EQ(add.accessGroup, "grp");
  EXPECT_EQ(add.accessible, security::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
  // Accessibility belongs to the add query alone; a query for an existing item leaves it unset.
  EXPECT_EQ(store.itemQuery("a").accessible, std::nullopt);
  EXPECT_EQ(store.listQuery().matchLimit, security::KeychainMatchLimit::all);
  EXPECT_EQ(KeychainStore::KeychainError{-12345}.message(), "Keychain error (-12345)");
  // A known status gets its own text instead of the numbered fallback that -12345 receives above.
  EXPECT_NE(KeychainStore::KeychainError{ks::duplicateItem}.message(), "Keychain error (-25299)");

  using Texts = std::map<std::string, std::string, std::less<>>;
  // Whitespace around the setting is trimmed, and a value of nothing but whitespace counts as no
  // group, the same as a missing key.
  platform::BundleSettings blank(Texts{{"MacTavrinKeychainAccessGroup", " \n\t"}});
  platform::BundleSettings set(Texts{{"MacTavrinKeychainAccessGroup", " TEAM.com.sorvell\n"}});
  EXPECT_EQ(KeychainStore::accessGroupFrom(blank), std::nullopt);
  EXPECT_EQ(KeychainStore::accessGroupFrom(set), "TEAM.com.sorvell");
  EXPECT_EQ(KeychainStore::accessGroupFrom(platform::BundleSettings{}), std::nullopt);
}

}  // namespace
