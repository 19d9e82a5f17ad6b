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
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.hpp"
#include "security/keychain/keychain_backend.hpp"

namespace security {

class FileKeychain final : public KeychainBackend {
 public:
  explicit FileKeychain(std::filesystem::path root);
  ~FileKeychain() override;
  // $XDG_DATA_HOME/MacTavrin/keychain.
  static std::filesystem::path standardRoot();

  KeychainStatus add(const KeychainQuery& attributes) override;
  KeychainStatus copyMatching(const KeychainQuery& query, KeychainResult& result) override;
  KeychainStatus update(const KeychainQuery& query, const KeychainChanges& changes) override;
  KeychainStatus remove(const KeychainQuery& query) override;

  const std::filesystem::path& root() const { return root_; }

  // Removes, wiped, the temporary files that writers killed mid-write left in
  // the service folders; how many went.
  std::size_t removeStaleTemporaryItems() const;

 private:
  std::filesystem::path serviceFolder(const KeychainQuery& query) const;
  std::filesystem::path root_;

  // Items as last read, each with the version of the file it came from. The
  // file stays the truth: a read that finds the file changed, replaced (every
  // write here renames a new file into place) or gone reads afresh; one that
  // finds the version it read is answered from memory. Items hold secrets,
  // so a dropped copy is wiped.
  struct CachedItem {
    platform::FileVersion file;
    protocol::Bytes bytes;
  };
  std::optional<protocol::Bytes> cachedItem(const std::string& path, const platform::FileVersion& file);
  void keepItem(const std::string& path, const platform::FileVersion& file, const protocol::Bytes& bytes);
  // The service folders' paths as text, by access group and service.
  std::string folderText(const KeychainQuery& query);
  static constexpr std::size_t maxCachedFolders = 64;
  std::mutex cacheLock_;
  std::map<std::string, CachedItem> cache_;
  std::map<std::string, std::string> folders_;
};

std::string encodeKeychainName(std::string_view name);
// None for text that encodeKeychainName cannot have produced.
std::optional<std::string> decodeKeychainName(std::string_view encoded);

}  // namespace security
