// Moving the file store's items into another keychain loses nothing, however
// the move was cut short before and whatever the target already holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_move.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/memory_keychain.hpp"

namespace {

namespace fs = std::filesystem;
namespace ks = security::keychain_status;
using security::KeychainMove;
using security::KeychainStore;

protocol::Bytes bytes(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }

// A target that refuses adds, or whose reads fail (a process that died
// between the copy and its check reads back nothing).
class FaultyTarget final : public security::KeychainBackend {
 public:
  // While set, add returns before it touches items, so the target keeps exactly what it held.
  bool refuseAdds = false;
  // Only copyMatching fails; add still stores. The target then holds a copy that cannot be
  // confirmed.
  bool failReads = false;
  testsupport::MemoryKeychain items;
  security::KeychainStatus add(const security::KeychainQuery& attributes) override {
    return refuseAdds ? ks::ioError : items.add(attributes);
  }
  security::KeychainStatus copyMatching(const security::KeychainQuery& query, security::KeychainResult& result) override {
    return failReads ? ks::ioError : items.copyMatching(query, result);
  }
  security::KeychainStatus update(const security::KeychainQuery& query, const security::KeychainChanges& changes) override {
    return items.update(query, changes);
  }
  security::KeychainStatus remove(const security::KeychainQuery& query) override { return items.remove(query); }
};

// The defaulted comparison gives std::map its key order and lets whole Contents be compared. It
// goes by service, then group, with nullopt before any string, then account.
struct Item {
  std::string service;
  std::optional<std::string> group;
  std::string account;
  auto operator<=>(const Item&) const = default;
};
using Contents = std::map<Item, std::string>;

// Uses only the keys of names; its values are ignored. An item that cannot be read is left out, so
// a lost item shows as a missing entry, while an item under a name not asked for goes unnoticed.
Contents readAll(security::KeychainBackend& backend, const Contents& names) {
  Contents found;
  for (const auto& [item, value] : names) {
    protocol::Bytes out;
    if (backend.readItem(item.service, item.group, item.account, out) == ks::success)
      found[item] = std::string(out.begin(), out.end());
  }
  return found;
}

// KeychainStore wants a shared pointer, but the backend belongs to the test, often on its stack.
// The empty deleter keeps the store from destroying it. The function returns void because
// ASSERT_TRUE needs that.
void store(security::KeychainBackend& backend, const Contents& contents) {
  for (const auto& [item, value] : contents)
    ASSERT_TRUE(KeychainStore(item.service, item.group, std::shared_ptr<security::KeychainBackend>(
                                                            &backend, [](security::KeychainBackend*) {}))
                    .add(bytes(value), item.account));
}

const Item identity{"com.sorvell.identity", std::nullopt, "identity"};
const Item token{"com.sorvell.account", "TEAM.group", "session token"};
// Slashes, dots and a percent escape in the account check that a name survives the file store and
// comes out unchanged on the other side.
const Item oddName{"com.sorvell.trusteddevices", std::nullopt, "a/../b%41"};

struct Case {
  const char* name;
  Contents files;
  Contents targetBefore;
  bool refuseAdds = false;
  bool failReads = false;
  // As the cases show, the first number counts items whose file was removed, the second those for
  // which the target held other bytes, and the third those that could not be added or read back.
  KeychainMove expected;
  Contents filesAfter;
  Contents targetAfter;
};

TEST(KeychainMove, LosesNothingWhateverTheTargetHolds) {
  const Contents three = {{identity, "id-bytes"}, {token, "token-bytes"}, {oddName, "device"}};
  // The fifth case ends with the token on both sides: the add worked, but the failing read gave no
  // proof, so the file must stay. The second case starts from that state with reads working: the
  // same bytes are already there, so the item counts as moved, {1, 0, 0}.
  const std::vector<Case> cases = {
      {"an empty target takes every item", three, {}, false, false, {3, 0, 0}, {}, three},
      {"a move cut short after its copy only removes the file",
       {{identity, "id-bytes"}}, {{identity, "id-bytes"}}, false, false, {1, 0, 0}, {}, {{identity, "id-bytes"}}},
      {"other bytes in the target are kept on both sides",
       {{identity, "newer"}}, {{identity, "older"}}, false, false, {0, 1, 0}, {{identity, "newer"}},
       {{identity, "older"}}},
      {"a target that refuses keeps every file", three, {}, true, false, {0, 0, 3}, three, {}},
      {"a copy that cannot be read back keeps its file", {{token, "token-bytes"}}, {}, false, true, {0, 0, 1},
       {{token, "token-bytes"}}, {{token, "token-bytes"}}},
      {"an empty file store moves nothing", {}, {{identity, "id-bytes"}}, false, false, {0, 0, 0}, {},
       {{identity, "id-bytes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pattern = (fs::temp_directory_path() / "keychain-move-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    security::FileKeychain files(pattern);
    FaultyTarget target;
    // Both sides are filled before the faults are switched on, or filling the target would itself
    // be refused.
    store(files, c.files);
    store(target, c.targetBefore);
    target.refuseAdds = c.refuseAdds;
    target.failReads = c.failReads;

    EXPECT_EQ(security::moveKeychainItems(files, target), c.expected);
    // The union of both sides' names lets each check also find an item that turned up where it
    // should not be. For a name on both sides insert keeps the first value, which does not matter,
    // as readAll looks only at names.
    Contents names = c.files;
    names.insert(c.targetBefore.begin(), c.targetBefore.end());
    EXPECT_EQ(readAll(files, names), c.filesAfter);
    // Reads must work again here, or the target would look empty whatever it held.
    target.failReads = false;
    EXPECT_EQ(readAll(target, names), c.targetAfter);
    fs::remove_all(pattern);
  }
}

// A move that failed half way is finished by the next one.
TEST(KeychainMove, TheNextMoveFinishesAnInterruptedOne) {
  std::string pattern = (fs::temp_directory_path() / "keychain-move-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  security::FileKeychain files(pattern);
  const Contents items = {{identity, "id-bytes"}, {token, "token-bytes"}};
  store(files, items);
  FaultyTarget target;
  target.failReads = true;
  // Both items are copied but neither can be read back, so both files stay and count as failed.
  EXPECT_EQ(security::moveKeychainItems(files, target), (KeychainMove{0, 0, 2}));
  target.failReads = false;
  // This run meets its own earlier copies in the target. The bytes match, so only the files are
  // left to remove, and both items count as moved.
  EXPECT_EQ(security::moveKeychainItems(files, target), (KeychainMove{2, 0, 0}));
  EXPECT_EQ(readAll(files, items), Contents{});
  EXPECT_EQ(readAll(target, items), items);
  // readAll asks by name; this checks that the store holds nothing under any other name either.
  EXPECT_TRUE(files.allItems().empty());
  fs::remove_all(pattern);
}

}  // namespace
