#pragma once
// The Keychain as files: one file per item at
//   <root>/<access group>/<service>/<account>
// holding exactly the item's bytes. The group folder is "default" without a
// group; each name is percent-encoded (every byte outside A-Za-z0-9._- as %XX,
// upper-case), and names made only of dots have their dots encoded too, so a
// name is never "." or "..". An empty name is refused (invalidParameter).
// Folders are 0700, files 0600.
//
// Adding writes a temporary file and links it to the item's name, so of two
// writers racing to add one item exactly one wins and the other gets
// duplicateItem, across processes. Updating writes a temporary file and
// renames it over the item.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/file_watch.hpp"
#include "security/keychain/keychain_backend.hpp"

namespace security {

class FileKeychain final : public KeychainBackend {
 public:
  // Items kept in memory are checked against `watch` (the process's own
  // unless given) before they are used again.
  explicit FileKeychain(std::filesystem::path root);
  FileKeychain(std::filesystem::path root, platform::FileWatch& watch);
  ~FileKeychain() override;
  // $XDG_DATA_HOME/MacTavrin/keychain.
  static std::filesystem::path standardRoot();

  KeychainStatus add(const KeychainQuery& attributes) override;
  KeychainStatus copyMatching(const KeychainQuery& query, KeychainResult& result) override;
  KeychainStatus update(const KeychainQuery& query, const KeychainChanges& changes) override;
  KeychainStatus remove(const KeychainQuery& query) override;
  KeychainStatus readItem(std::string_view service, const std::optional<std::string>& accessGroup,
                          std::string_view account, protocol::Bytes& bytes) override;

  const std::filesystem::path& root() const { return root_; }

  // Every item of every group and service, by group folder, service and
  // account name order; folders and files whose names the store cannot
  // have made are passed over.
  std::vector<KeychainItemAttributes> allItems() const;

  // Removes, wiped, the temporary files that writers killed mid-write left in
  // the service folders; how many went.
  std::size_t removeStaleTemporaryItems() const;

  // A writer killed after its new bytes were complete and synced but before
  // they were renamed into place leaves the newest value of an item in a
  // temporary file. Of the temporaries in the item's service folder that no
  // live writer holds, the one `isNewer` prefers over the item's current
  // bytes (none when it has none) becomes the item; true when one did. Run
  // before the sweep, which removes the rest.
  using NewerValue = std::function<bool(protocol::ByteView candidate, const std::optional<protocol::Bytes>& current)>;
  bool rollForwardTemporaryItem(const KeychainQuery& item, const NewerValue& isNewer);

 private:
  std::filesystem::path serviceFolder(const KeychainQuery& query) const;
  std::filesystem::path root_;
  platform::FileWatch& watch_;

  // Items as last read. The file stays the truth: an item is used again
  // only while the watch has seen no change to its file since before it was
  // read, or, where the file cannot be watched, while the file's version is
  // the one it was read at. Items hold secrets, so a dropped copy is wiped.
  struct CachedItem {
    std::string path;
    std::optional<platform::FileWatch::Stamp> stamp;
    platform::FileVersion file;
    protocol::Bytes bytes;
  };
  // By access group (none first), service and account, found without a
  // name or path made for the lookup.
  struct ItemName {
    bool grouped = false;
    std::string group;
    std::string service;
    std::string account;
  };
  struct ItemNameView {
    bool grouped;
    std::string_view group;
    std::string_view service;
    std::string_view account;
  };
  struct ItemOrder {
    using is_transparent = void;
    static ItemNameView view(const ItemName& name) { return {name.grouped, name.group, name.service, name.account}; }
    static const ItemNameView& view(const ItemNameView& name) { return name; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const ItemNameView& x = view(a);
      const ItemNameView& y = view(b);
      return std::tie(x.grouped, x.group, x.service, x.account) < std::tie(y.grouped, y.group, y.service, y.account);
    }
  };
  // The service folders' paths as text, by access group and service.
  std::string folderText(const std::optional<std::string>& accessGroup, std::string_view service);
  static constexpr std::size_t maxCachedFolders = 64;
  std::mutex cacheLock_;
  std::map<ItemName, CachedItem, ItemOrder> cache_;
  std::map<std::string, std::string> folders_;
};

std::string encodeKeychainName(std::string_view name);
// None for text that encodeKeychainName cannot have produced.
std::optional<std::string> decodeKeychainName(std::string_view encoded);

}  // namespace security
