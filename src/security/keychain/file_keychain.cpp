/*
 * Stores keychain items as one file per item under a root folder, at group/service/account, with
 * names percent-encoded so that they can serve as path parts. Writers put the bytes into a locked,
 * synced temporary file in the same folder and then give it the item's name, by link when adding
 * and by rename when updating. Reads of one named item go through a memory cache guarded by
 * cacheLock_, whose entries hold good only while the file watch or the file's version shows no
 * change. Writers therefore tell the watch after changing a name, and cached bytes are wiped
 * before they are dropped.
 */
#include "security/keychain/file_keychain.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/paths.hpp"
#include "security/crypto.hpp"

namespace security {

namespace ks = keychain_status;

namespace {

constexpr std::string_view defaultGroupFolder = "default";
// '%' followed by letters that are not hex: never an encoded item name.
constexpr std::string_view temporaryPrefix = "%tmp-";
constexpr std::size_t maxItemBytes = 16 * 1024 * 1024;

// Tests ASCII ranges directly, so the locale has no say in how a name is spelled on disk. '%' and
// '/' must stay out of this set: the first marks an escape, the second would split the name into
// two path parts.
bool isPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Takes upper-case digits only, as encodeKeychainName writes them; 'a' to 'f' give -1 and make the
// name undecodable.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

KeychainStatus statusForErrno(int error) {
  switch (error) {
    case ENOENT: return ks::itemNotFound;
    case EEXIST: return ks::duplicateItem;
    // Encoding can triple a name's length: 100 spaces become 300 characters, beyond the usual
    // limit of 255 for a file name, so the caller's name is to blame and not the disk.
    case ENAMETOOLONG: return ks::invalidParameter;
    default: return ks::ioError;
  }
}

// A synced temporary file with the bytes, in `folder`; removed on destruction
// unless released. Its descriptor stays open and locked as long as it lives,
// so that a start-up sweep tells it from one whose writer died.
class TemporaryItem {
 public:
  // Returns null with errno's value in `error` when a step fails. The bytes are synced before the
  // caller links or renames the file, so an item's name is not given to contents still waiting to
  // be written.
  static std::unique_ptr<TemporaryItem> create(const std::filesystem::path& folder, protocol::ByteView bytes,
                                               int& error) {
    std::string pattern = (folder / (std::string(temporaryPrefix) + "XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // 0600
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // Owned before the write, so that a failure below still unlinks the file and closes the
    // descriptor.
    auto item = std::unique_ptr<TemporaryItem>(new TemporaryItem(name.data(), fd));
    if (!platform::writeAll(fd, bytes) || ::fsync(fd) != 0) {
      // Taken before the destructor runs, since its unlink and close may change errno.
      error = errno;
      return nullptr;
    }
    return item;
  }
  ~TemporaryItem() {
    // Unlinked before the close: closing drops the lock, and a sweep could otherwise take the file
    // for an abandoned one while it still has its name.
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(fd_);
  }
  // After a rename the name belongs to the item.
  void release() { path_.clear(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  TemporaryItem(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_;
};

// A missing account or group is allowed here, but a present one must not be empty: it would encode
// to an empty path part and make the path name the folder itself. Methods that need an account
// check for it separately.
bool validNames(const KeychainQuery& query) {
  if (query.service.empty()) return false;
  if (query.account && query.account->empty()) return false;
  if (query.accessGroup && query.accessGroup->empty()) return false;
  return true;
}

std::optional<protocol::Bytes> readItemFile(const std::filesystem::path& path, KeychainStatus& status) {
  auto bytes = platform::readFile(path, maxItemBytes);
  if (!bytes) {
    status = statusForErrno(bytes.error().code.value());
    return std::nullopt;
  }
  status = ks::success;
  return std::move(*bytes);
}

constexpr std::size_t maxCachedItems = 256;

// Names of the items in a service folder, in name order.
std::vector<std::string> listAccounts(const std::filesystem::path& folder, KeychainStatus& status) {
  std::vector<std::string> accounts;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    status = statusForErrno(errno);
    return accounts;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Some file systems do not report a type and give DT_UNKNOWN, so such entries are let through
    // and judged by name.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    // Temporary files drop out here, because "%t" is not a valid escape.
    if (auto account = decodeKeychainName(name)) accounts.push_back(std::move(*account));
  }
  ::closedir(dir);
  std::sort(accounts.begin(), accounts.end());
  // Success means at least one name, which lets copyMatching use front() and resize(1) without a
  // further check.
  status = accounts.empty() ? ks::itemNotFound : ks::success;
  return accounts;
}

}  // namespace

// Keeps plain bytes and writes the rest as '%' and two upper-case hex digits: "a b" becomes
// "a%20b" and "x/y" becomes "x%2Fy". An empty name stays empty, so callers must refuse it
// beforehand.
std::string encodeKeychainName(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // "." and ".." have a meaning of their own in a path, so a name made only of dots is escaped
  // (".." becomes "%2E%2E"), while "a.b" keeps its dot.
  bool onlyDots = !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (isPlain(c) && !(onlyDots && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> decodeKeychainName(std::string_view encoded) {
  if (encoded.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Both digits must be there: in "%4" the index i + 2 equals the size 2 and the name is
      // refused, while "%41" passes and gives 'A'.
      if (i + 2 >= encoded.size()) return std::nullopt;
      int high = hexValue(encoded[i + 1]);
      int low = hexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      unsigned char byte = static_cast<unsigned char>(high * 16 + low);
      out += static_cast<char>(byte);
      i += 2;
    } else if (isPlain(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  // Only the canonical spelling names an item.
  if (encodeKeychainName(out) != encoded) return std::nullopt;
  return out;
}

FileKeychain::FileKeychain(std::filesystem::path root) : FileKeychain(std::move(root), platform::FileWatch::shared()) {}

FileKeychain::FileKeychain(std::filesystem::path root, platform::FileWatch& watch)
    : root_(std::move(root)), watch_(watch) {}

FileKeychain::~FileKeychain() {
  // The cache holds its own copies of the items' bytes; freeing them unwiped would leave secrets
  // in released memory.
  for (auto& [name, item] : cache_) crypto::wipe(item.bytes);
}

std::filesystem::path FileKeychain::standardRoot() {
  return platform::Paths::resolve().applicationData() / "keychain";
}

// With no group and the service "x/y" this gives root/default/x%2Fy. It only builds the path; add
// is the method that creates the folders.
std::filesystem::path FileKeychain::serviceFolder(const KeychainQuery& query) const {
  std::string group = query.accessGroup ? encodeKeychainName(*query.accessGroup) : std::string(defaultGroupFolder);
  return root_ / group / encodeKeychainName(query.service);
}

std::size_t FileKeychain::removeStaleTemporaryItems() const {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator group(root_, error), end; !error && group != end; group.increment(error)) {
    // Links are skipped so that the sweep does not follow them to folders elsewhere.
    if (!group->is_directory(error) || group->is_symlink(error)) continue;
    // Kept apart from `error`, so that trouble inside one group does not end the walk over the
    // others.
    std::error_code inner;
    for (std::filesystem::directory_iterator service(group->path(), inner); !inner && service != end;
         service.increment(inner)) {
      if (!service->is_directory(inner) || service->is_symlink(inner)) continue;
      removed += platform::removeStaleTemporaryFiles(
          service->path(), [](std::string_view name) { return name.starts_with(temporaryPrefix); });
    }
  }
  return removed;
}

// Finishes a write whose writer stopped before its rename. The search starts from the stored
// value, and a temporary file replaces the best so far only if isNewer says so: with 3 stored and
// files holding 4 and 5, the one with 5 is moved into place. Returns true only when a file was
// moved; the losing files are left where they are.
bool FileKeychain::rollForwardTemporaryItem(const KeychainQuery& item, const NewerValue& isNewer) {
  if (!validNames(item) || !item.account) return false;
  const auto folder = serviceFolder(item);
  const auto target = folder / encodeKeychainName(*item.account);
  // Stays empty when the item cannot be read, and isNewer is then asked with no current value.
  std::optional<protocol::Bytes> current;
  if (auto bytes = platform::readFile(target, maxItemBytes)) current = std::move(*bytes);
  std::optional<std::filesystem::path> newest;
  std::vector<int> held;  // kept locked until the rename, so no sweep races it
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with(temporaryPrefix)) continue;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for the other
    // end of a pipe.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Its writer is alive and may still be writing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // Held even when the file turns out unreadable or older; the loop at the end closes them all,
    // which also drops the locks.
    held.push_back(fd);
    auto bytes = platform::readFile(it->path(), maxItemBytes);
    if (!bytes) continue;
    if (isNewer(*bytes, current)) {
      if (current) crypto::wipe(*current);
      current = std::move(*bytes);
      newest = it->path();
    } else {
      crypto::wipe(*bytes);
    }
  }
  if (current) crypto::wipe(*current);
  bool moved = false;
  if (newest && ::rename(newest->c_str(), target.c_str()) == 0) {
    moved = true;
    watch_.touched();
    (void)platform::syncDirectory(folder);
  }
  for (int fd : held) ::close(fd);
  return moved;
}

// Creates an item and never replaces one. A missing value is stored as an empty file.
KeychainStatus FileKeychain::add(const KeychainQuery& attributes) {
  if (!validNames(attributes) || !attributes.account) return ks::invalidParameter;
  auto folder = serviceFolder(attributes);
  if (auto made = platform::createDirectories(folder, 0700); !made) return statusForErrno(made.error().code.value());
  auto target = folder / encodeKeychainName(*attributes.account);
  int error = 0;
  const protocol::Bytes empty;
  // Made in the item's own folder because link and rename work only within one file system. After
  // the link the file has two names, and the destructor removes the temporary one, so release()
  // must not be called here.
  auto temporary = TemporaryItem::create(folder, attributes.valueData ? *attributes.valueData : empty, error);
  if (!temporary) return statusForErrno(error);
  // link() fails with EEXIST when the item is there: the other writer won.
  if (::link(temporary->path().c_str(), target.c_str()) != 0) return statusForErrno(errno);
  watch_.touched();
  (void)platform::syncDirectory(folder);
  return ks::success;
}

// Caches the encoded folder path for readItem, which would otherwise rebuild it on each miss. An
// absent group and an empty one would give the same key, but readItem has refused the empty one by
// then. The text is returned by value, so a later clear() cannot leave the caller with a dangling
// reference.
std::string FileKeychain::folderText(const std::optional<std::string>& accessGroup, std::string_view service) {
  std::string key = accessGroup ? *accessGroup : std::string();
  key.push_back('\x1F');
  key += service;
  std::lock_guard guard(cacheLock_);
  auto it = folders_.find(key);
  if (it == folders_.end()) {
    // The paths can be rebuilt from the names at any time, so dropping the whole map costs only
    // some encoding.
    if (folders_.size() >= maxCachedFolders) folders_.clear();
    std::string group = accessGroup ? encodeKeychainName(*accessGroup) : std::string(defaultGroupFolder);
    it = folders_.emplace(std::move(key), (root_ / group / encodeKeychainName(service)).string()).first;
  }
  return it->second;
}

// Serves the bytes from the cache if the entry still holds good, else reads the file and remembers
// it. `bytes` is written only on success. cacheLock_ is not held during the file access, so two
// threads may read the same item at once.
KeychainStatus FileKeychain::readItem(std::string_view service, const std::optional<std::string>& accessGroup,
                                      std::string_view account, protocol::Bytes& bytes) {
  if (service.empty() || account.empty() || (accessGroup && accessGroup->empty())) return ks::invalidParameter;
  // One item's bytes, asked for several times in every session.
  const ItemNameView name{accessGroup.has_value(), accessGroup ? std::string_view(*accessGroup) : std::string_view(),
                          service, account};
  {
    std::lock_guard guard(cacheLock_);
    if (auto it = cache_.find(name); it != cache_.end()) {
      auto& item = it->second;
      bool good = false;
      if (item.stamp) {
        good = watch_.unchanged(*item.stamp);
      } else {
        // Without a stamp the watch cannot vouch for the file, so its present version is compared
        // with the remembered one.
        const auto file = platform::fileVersion(item.path.c_str());
        good = file && file->regular && *file == item.file;
      }
      if (good) {
        bytes = item.bytes;
        return ks::success;
      }
      // The entry is stale: its old bytes are wiped first, as erase only frees them.
      crypto::wipe(item.bytes);
      cache_.erase(it);
    }
  }
  // folderText takes cacheLock_ itself, so it is called after the guard's scope above has ended.
  std::string path = folderText(accessGroup, service);
  path.push_back('/');
  path += encodeKeychainName(account);
  // Both taken before the read: a write racing the read makes the next
  // read go to the file again.
  const auto stamp = watch_.stamp(path);
  const auto file = platform::fileVersion(path.c_str());
  if (!file) return statusForErrno(errno);
  // Never opened: a pipe at an item's name would block the read.
  if (!file->regular) return ks::itemNotFound;
  KeychainStatus status = ks::success;
  auto read = readItemFile(path, status);
  if (!read) return status;
  // With neither a stamp nor a settled version, a later change could go unnoticed, so the bytes
  // are returned but not kept.
  if (stamp || file->settled) {
    std::lock_guard guard(cacheLock_);
    // A store holds a handful of items; a folder of many is read as it was.
    if (cache_.size() < maxCachedItems || cache_.contains(name)) {
      auto [it, added] = cache_.try_emplace(
          ItemName{name.grouped, std::string(name.group), std::string(service), std::string(account)});
      // Another thread may have filled this entry since the lookup; try_emplace then returns that
      // one, and its bytes are wiped before being replaced.
      crypto::wipe(it->second.bytes);
      it->second = CachedItem{std::move(path), stamp, *file, *read};
    }
  }
  bytes = std::move(*read);
  return ks::success;
}

// Answers with data, with a list of attributes, or, when neither is asked for, with the status
// alone and an empty result. The result is cleared first, so a failed call leaves nothing from an
// earlier one.
KeychainStatus FileKeychain::copyMatching(const KeychainQuery& query, KeychainResult& result) {
  result = std::monostate{};
  if (!validNames(query)) return ks::invalidParameter;
  if (query.account && query.returnData) {
    protocol::Bytes bytes;
    const auto status = readItem(query.service, query.accessGroup, *query.account, bytes);
    if (status != ks::success) return status;
    result = std::move(bytes);
    return ks::success;
  }
  auto folder = serviceFolder(query);
  KeychainStatus status = ks::success;
  std::vector<std::string> accounts;
  if (query.account) {
    const auto file = platform::fileVersion(folder / encodeKeychainName(*query.account));
    if (!file) return statusForErrno(errno);
    if (!file->regular) return ks::itemNotFound;
    accounts.push_back(*query.account);
  } else {
    accounts = listAccounts(folder, status);
    if (status != ks::success) return status;
  }
  // Reached only without an account, as a named item's data was handled above.
  if (query.returnData) {
    // The result holds the data of one item only. A request for all is refused if there are two or
    // more, while with another limit the first in name order is read.
    if (accounts.size() > 1 && query.matchLimit == KeychainMatchLimit::all) return ks::invalidParameter;
    auto bytes = readItemFile(folder / encodeKeychainName(accounts.front()), status);
    if (!bytes) return status;
    result = std::move(*bytes);
    return ks::success;
  }
  if (query.returnAttributes) {
    std::vector<KeychainItemAttributes> list;
    if (query.matchLimit != KeychainMatchLimit::all) accounts.resize(1);
    for (auto& account : accounts) list.push_back({std::move(account), query.service, query.accessGroup});
    result = std::move(list);
  }
  return ks::success;
}

// Walks the folders and turns their names back into groups, services and accounts; names that do
// not decode are skipped. Folders it cannot list add nothing, so the result may be partial without
// saying so.
std::vector<KeychainItemAttributes> FileKeychain::allItems() const {
  std::vector<KeychainItemAttributes> items;
  std::error_code error;
  std::vector<std::filesystem::path> groups;
  for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error)) groups.push_back(it->path());
  std::sort(groups.begin(), groups.end());
  for (const auto& groupFolder : groups) {
    const std::string groupName = groupFolder.filename().string();
    std::optional<std::string> group;
    // The default folder stands for "no group" and is reported as an absent one, matching
    // serviceFolder.
    if (groupName != defaultGroupFolder) {
      group = decodeKeychainName(groupName);
      if (!group) continue;
    }
    std::vector<std::filesystem::path> services;
    std::error_code listing;
    for (std::filesystem::directory_iterator it(groupFolder, listing), end; !listing && it != end; it.increment(listing))
      if (it->is_directory(listing)) services.push_back(it->path());
    std::sort(services.begin(), services.end());
    for (const auto& serviceFolder : services) {
      auto service = decodeKeychainName(serviceFolder.filename().string());
      if (!service) continue;
      KeychainStatus status = ks::success;
      for (auto& account : listAccounts(serviceFolder, status)) items.push_back({std::move(account), *service, group});
    }
  }
  return items;
}

// Replaces the value of an existing item. Because rename swaps the file in one step, a reader
// opening the name gets either the old contents or the new, not a mixture.
KeychainStatus FileKeychain::update(const KeychainQuery& query, const KeychainChanges& changes) {
  if (!validNames(query) || !query.account) return ks::invalidParameter;
  auto folder = serviceFolder(query);
  auto target = folder / encodeKeychainName(*query.account);
  struct stat info{};
  // rename would create a missing item, so its absence has to be found here and reported as
  // itemNotFound.
  if (::stat(target.c_str(), &info) != 0) return statusForErrno(errno);
  int error = 0;
  auto temporary = TemporaryItem::create(folder, changes.valueData, error);
  if (!temporary) return statusForErrno(error);
  if (::rename(temporary->path().c_str(), target.c_str()) != 0) return statusForErrno(errno);
  watch_.touched();
  // The temporary name is gone after the rename; without this the destructor would unlink it, and
  // another writer's file may have taken that name since.
  temporary->release();
  (void)platform::syncDirectory(folder);
  return ks::success;
}

// Removes the named item or, without an account, the items listed in the service's folder. The
// folder itself stays, as do temporary files, which listAccounts leaves out.
KeychainStatus FileKeychain::remove(const KeychainQuery& query) {
  if (!validNames(query)) return ks::invalidParameter;
  auto folder = serviceFolder(query);
  if (query.account) {
    auto target = folder / encodeKeychainName(*query.account);
    if (::unlink(target.c_str()) != 0) return statusForErrno(errno);
    watch_.touched();
    (void)platform::syncDirectory(folder);
    return ks::success;
  }
  KeychainStatus status = ks::success;
  auto accounts = listAccounts(folder, status);
  if (status != ks::success) return status;
  for (const auto& account : accounts) {
    auto target = folder / encodeKeychainName(account);
    // An item that vanished after the listing counts as removed. Another error stops the loop, and
    // the items unlinked before it stay removed.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      watch_.touched();
      return statusForErrno(errno);
    }
  }
  watch_.touched();
  (void)platform::syncDirectory(folder);
  return ks::success;
}

}  // namespace security
