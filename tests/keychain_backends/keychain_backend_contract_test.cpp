// The same rules hold for every keychain backend: add-only items (a second
// add is duplicateItem and changes nothing), updates and deletes of existing
// items only, names kept apart by service, account and access group, any
// bytes kept exactly, and names the store cannot hold refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/secret_service/secret_service_keychain.hpp"
#include "security/keychain/file_keychain.hpp"
#include "support/memory_keychain.hpp"
#include "support/private_bus.hpp"
#include "support/test_keyring.hpp"

namespace {

namespace fs = std::filesystem;
namespace ks = security::keychain_status;
using security::KeychainBackend;
using security::KeychainQuery;
using security::KeychainResult;

// A literal is measured up to its first zero byte here, so values with zero bytes are written as
// byte lists in the tests instead.
protocol::Bytes bytes(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }

// mkdtemp replaces the six X characters in place, so it needs the string's own buffer, and pattern
// then holds the real folder name. A failure aborts because this runs inside member initialisers,
// where there is no test to fail yet.
fs::path freshFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// One keyring daemon for the whole program: the keyring's client library
// keeps its first session bus for the life of the process.
struct SharedKeyring {
  // Members are built in the order they are declared: the folder and the bus must exist before the
  // keyring that is given both.
  fs::path home = freshFolder("keyring-home");
  testsupport::PrivateBus bus;
  testsupport::TestKeyring keyring{bus, home};
  std::shared_ptr<platform::secret_service::SecretServiceKeychain> backend;
  // The bus is exported before connect so that the client finds this private bus. If the keyring
  // is not running, backend stays null and SetUp turns that into a test failure.
  SharedKeyring() {
    bus.exportEnvironment();
    if (keyring.running()) backend = platform::secret_service::SecretServiceKeychain::connect();
  }
  ~SharedKeyring() { fs::remove_all(home); }
};

// The static is built on the first call and kept until the program ends, so a run that selects
// only File or Memory tests starts no daemon.
SharedKeyring& sharedKeyring() {
  static SharedKeyring keyring;
  return keyring;
}

// Each test gets its own folder, since gtest builds a new fixture, and with it a new holder, per
// test. The folder stands above backend because backend's initialiser uses it.
struct FileBackend {
  static constexpr const char* name = "File";
  fs::path folder = freshFolder("keychain-contract");
  std::shared_ptr<KeychainBackend> backend = std::make_shared<security::FileKeychain>(folder);
  ~FileBackend() { fs::remove_all(folder); }
};

struct MemoryBackend {
  static constexpr const char* name = "Memory";
  std::shared_ptr<KeychainBackend> backend = std::make_shared<testsupport::MemoryKeychain>();
};

// Copies the shared pointer, so the Keyring tests all work on one store and see what earlier ones
// left there. Only the service names keep them apart.
struct KeyringBackend {
  static constexpr const char* name = "Keyring";
  std::shared_ptr<KeychainBackend> backend = sharedKeyring().backend;
};

// Runs every test once per backend type. The holder owns whatever the backend needs (folder,
// daemon), while the tests speak to it only through the KeychainBackend interface. The base class
// depends on the type parameter, so test bodies must reach its members through this->.
template <typename Backend>
class KeychainBackendContract : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a null backend_ is never used
  // there.
  void SetUp() override { ASSERT_TRUE(backend_) << "the backend did not start"; }

  // Names of this test only, so that tests sharing one keyring never meet.
  std::string service(std::string_view suffix = "") const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For KeepsAnyBytesExactly on the file store this gives
    // "com.sorvell.test.File.KeepsAnyBytesExactly"; a suffix such as ".other" makes a second
    // service for the same test.
    return std::string("com.sorvell.test.") + Backend::name + "." + info->name() + std::string(suffix);
  }
  // Without a group the field stays nullopt, meaning no access group. That differs from an empty
  // string, which the backends must refuse.
  static KeychainQuery item(const std::string& service, std::string account,
                            std::optional<std::string> group = std::nullopt) {
    KeychainQuery query;
    query.service = service;
    query.account = std::move(account);
    query.accessGroup = std::move(group);
    return query;
  }
  // Works on a copy, so the caller's query stays without a value and can serve again for read,
  // update and remove.
  static KeychainQuery withValue(KeychainQuery query, protocol::Bytes value) {
    query.accessible = security::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    query.valueData = std::move(value);
    return query;
  }
  // The item's bytes, or the status that kept them.
  std::variant<security::KeychainStatus, protocol::Bytes> read(const KeychainQuery& query) {
    // The query must have an account, since it is dereferenced. Returning a variant lets one
    // comparison cover both outcomes and keeps an empty value distinct from itemNotFound.
    protocol::Bytes out;
    const auto status = backend_->readItem(query.service, query.accessGroup, *query.account, out);
    if (status != ks::success) return status;
    return out;
  }
  std::vector<std::string> accounts(const std::string& service, std::optional<std::string> group = std::nullopt,
                                    security::KeychainMatchLimit limit = security::KeychainMatchLimit::all) {
    KeychainQuery query;
    query.service = service;
    query.accessGroup = std::move(group);
    // Asking for attributes is what makes the result hold the attribute list; std::get below
    // throws if it holds another kind.
    query.returnAttributes = true;
    query.matchLimit = limit;
    KeychainResult result;
    std::vector<std::string> names;
    // Every status but success gives an empty list, so an expected empty list says only that no
    // names came back, not which status did.
    if (backend_->copyMatching(query, result) != ks::success) return names;
    for (const auto& attributes : std::get<std::vector<security::KeychainItemAttributes>>(result))
      names.push_back(attributes.account.value_or("?"));
    return names;
  }

  // Must stay above backend_, whose initialiser reads it.
  Backend holder_;
  std::shared_ptr<KeychainBackend> backend_ = holder_.backend;
};

using Backends = ::testing::Types<FileBackend, MemoryBackend, KeyringBackend>;
// Puts the backend's name in the suite name, as in KeychainBackendContract/File, where gtest would
// otherwise print an index.
struct BackendNames {
  template <typename T>
  static std::string GetName(int) {
    return T::name;
  }
};
TYPED_TEST_SUITE(KeychainBackendContract, Backends, BackendNames);

// Takes one item through its whole life: missing, added, refused a second add, changed, removed
// and added again. Reading after the steps shows that a refused call left the bytes alone.
TYPED_TEST(KeychainBackendContract, AddIsAddOnlyAndUpdateAndRemoveNeedTheItem) {
  const auto s = this->service();
  const auto one = this->item(s, "item");
  using Read = std::variant<security::KeychainStatus, protocol::Bytes>;
  EXPECT_EQ(this->read(one), Read(ks::itemNotFound));
  EXPECT_EQ(this->backend_->update(one, {bytes("x")}), ks::itemNotFound);
  EXPECT_EQ(this->backend_->remove(one), ks::itemNotFound);

  EXPECT_EQ(this->backend_->add(this->withValue(one, bytes("first"))), ks::success);
  // Another writer won: its bytes stay.
  EXPECT_EQ(this->backend_->add(this->withValue(one, bytes("second"))), ks::duplicateItem);
  EXPECT_EQ(this->read(one), Read(bytes("first")));

  EXPECT_EQ(this->backend_->update(one, {bytes("changed")}), ks::success);
  EXPECT_EQ(this->read(one), Read(bytes("changed")));
  EXPECT_EQ(this->backend_->remove(one), ks::success);
  EXPECT_EQ(this->read(one), Read(ks::itemNotFound));
  // Gone, it can be added again.
  EXPECT_EQ(this->backend_->add(this->withValue(one, bytes("again"))), ks::success);
  EXPECT_EQ(this->read(one), Read(bytes("again")));
}

TYPED_TEST(KeychainBackendContract, KeepsAnyBytesExactly) {
  const auto s = this->service();
  // Each value breaks a different shortcut: no bytes at all, a lone zero that would end a C
  // string, bytes that are not valid UTF-8, a trailing newline that text handling might strip, and
  // 70,000 bytes, more than a 16-bit length (65,535) can count.
  const std::vector<protocol::Bytes> values = {
      {},
      {0x00},
      {0x00, 0xFF, 0x00, 0x80, 0x7F},
      bytes("text with \xC3\xA9 and a trailing newline\n"),
      protocol::Bytes(70'000, 0xA5),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    // Every value gets its own account, or the second add would end in duplicateItem.
    const auto query = this->item(s, "value " + std::to_string(i));
    ASSERT_EQ(this->backend_->add(this->withValue(query, values[i])), ks::success);
    EXPECT_EQ(this->read(query), (std::variant<security::KeychainStatus, protocol::Bytes>(values[i])));
  }
}

TYPED_TEST(KeychainBackendContract, ServiceAccountAndGroupKeepItemsApart) {
  const auto s = this->service();
  const auto other = this->service(".other");
  struct Stored {
    std::string service;
    std::string account;
    std::optional<std::string> group;
    std::string value;
  };
  // Account "a" appears three times, differing only in service or group. In "a/../c%41" the
  // slashes would change the path if used as a file name unescaped, and %41 would turn into "A" if
  // decoded once too often.
  const std::vector<Stored> items = {
      {s, "b", std::nullopt, "s/b"},
      {s, "a/../c%41", std::nullopt, "s/odd"},
      {s, "a", std::nullopt, "s/a"},
      {s, "a", "TEAM.group", "group/a"},
      {other, "a", std::nullopt, "other/a"},
  };
  // Everything is added before anything is read, so an add that overwrote another item would show
  // up in the reads.
  for (const auto& stored : items)
    ASSERT_EQ(this->backend_->add(this->withValue(this->item(stored.service, stored.account, stored.group),
                                                  bytes(stored.value))),
              ks::success)
        << stored.value;
  using Read = std::variant<security::KeychainStatus, protocol::Bytes>;
  for (const auto& stored : items)
    EXPECT_EQ(this->read(this->item(stored.service, stored.account, stored.group)), Read(bytes(stored.value)))
        << stored.value;

  // The items went in as b, a/../c%41, a, but the list must come back sorted. "a" appears once: a
  // query without a group does not list the TEAM.group item.
  EXPECT_EQ(this->accounts(s), (std::vector<std::string>{"a", "a/../c%41", "b"}));
  // Only the count is checked; which item a limit of one picks is left open.
  EXPECT_EQ(this->accounts(s, std::nullopt, security::KeychainMatchLimit::one).size(), 1u);
  EXPECT_EQ(this->accounts(s, "TEAM.group"), std::vector<std::string>{"a"});
  EXPECT_EQ(this->accounts(this->service(".never")), std::vector<std::string>{});

  // Removing by service alone takes that service's items of that group only.
  KeychainQuery whole;
  // No account and no group are set, so all three items of this service without a group go, while
  // "a" in TEAM.group must survive.
  whole.service = s;
  EXPECT_EQ(this->backend_->remove(whole), ks::success);
  EXPECT_EQ(this->accounts(s), std::vector<std::string>{});
  EXPECT_EQ(this->read(this->item(s, "a", "TEAM.group")), Read(bytes("group/a")));
  EXPECT_EQ(this->read(this->item(other, "a")), Read(bytes("other/a")));
}

TYPED_TEST(KeychainBackendContract, RefusesNamesTheStoreCannotHold) {
  const auto s = this->service();
  // One query each for an empty service, an empty account and an empty group; the other names in
  // each are valid, so the empty one alone must cause the refusal.
  const std::vector<KeychainQuery> refused = {
      this->item("", "account"),
      this->item(s, ""),
      this->item(s, "account", std::string()),
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    EXPECT_EQ(this->backend_->add(this->withValue(refused[i], bytes("x"))), ks::invalidParameter);
    // No such item exists either, yet the answer must be invalidParameter and not itemNotFound:
    // names are judged before the lookup result counts.
    EXPECT_EQ(this->backend_->update(refused[i], {bytes("x")}), ks::invalidParameter);
    EXPECT_EQ(this->backend_->remove(refused[i]), ks::invalidParameter);
  }
}

}  // namespace
