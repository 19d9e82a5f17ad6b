/*
 * Opens the receiving folder, names staging files, moves a finished one to a free final name,
 * marks it and clears out old leftovers. openReceiveFolder() yields the descriptor and resolved
 * path that place() and markQuarantined() work from, while the sweep opens its own descriptor.
 * newStagingName() and isStagingName() must agree on the form, because the sweep deletes by it.
 * The sweep is started by recoverStaging() when the staging flag is set in the defaults.
 */
#include "files/placement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "files/received_file_name.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "protocol/uuid.hpp"

namespace files {

namespace fs = std::filesystem;

// Zero becomes EIO because an error_code of value 0 tests as no error, and a failure would then
// read as success.
std::error_code posixError(int code) { return {code == 0 ? EIO : code, std::generic_category()}; }

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::optional<std::error_code> UniqueFd::close() {
  if (fd_ < 0) return std::nullopt;
  // Ownership is given up before the call, so the destructor cannot close the same number again,
  // even when this close reports an error. By then the number may belong to another open file.
  const int result = ::close(release());
  // A close that was interrupted has still released the descriptor.
  if (result != 0 && errno != EINTR) return posixError(errno);
  return std::nullopt;
}

std::expected<ReceiveFolder, std::error_code> openReceiveFolder(const fs::path& folder) {
  std::error_code error;
  // canonical() fails when the folder does not exist, so nothing is created here. The descriptor
  // is opened on the resolved path, which keeps the two in step for place().
  auto resolved = fs::canonical(folder, error);
  if (error) return std::unexpected(error);
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(posixError(errno));
  return ReceiveFolder{UniqueFd(fd), resolved.lexically_normal()};
}

std::expected<fs::path, std::error_code> downloadsFolder() {
  const auto folder = platform::Paths::resolve().downloads;
  // An empty path means no downloads folder is known, reported as ENOENT.
  if (folder.empty()) return std::unexpected(posixError(ENOENT));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error);
  return folder;
}

std::string newStagingName() { return "." + protocol::Uuid::random().uuidString() + std::string(stagingSuffix); }

bool isStagingName(std::string_view name) {
  // The length check comes first so that the subtraction below cannot wrap. A full match has 44
  // characters: the dot, 36 for the UUID and 7 for the suffix. The form is checked strictly
  // because a match lets sweepStaging() delete the file.
  if (name.size() < 1 + stagingSuffix.size() || name.front() != '.' || !name.ends_with(stagingSuffix)) return false;
  const auto inner = name.substr(1, name.size() - 1 - stagingSuffix.size());
  return inner.size() == 36 && protocol::Uuid::parse(inner).has_value();
}

bool isDirectChild(const fs::path& candidate, const fs::path& folder) {
  const auto name = candidate.filename().string();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  std::error_code error;
  // Just the parent is resolved, not the last component, so the candidate need not exist yet.
  // Links in either path are followed before the comparison, so two spellings of one folder count
  // as equal.
  auto parent = fs::weakly_canonical(candidate.parent_path(), error);
  if (error) return false;
  auto base = fs::weakly_canonical(folder, error);
  if (error) return false;
  return parent.lexically_normal() == base.lexically_normal();
}

namespace {

// The first try is the name itself; for "photo.jpg" the second gives "photo 2.jpg", and a name
// without an extension simply ends in the number.
std::string candidateName(const NameParts& parts, const std::string& name, int n) {
  if (n == 1) return name;
  auto candidate = parts.stem + " " + std::to_string(n);
  if (!parts.extension.empty()) candidate += "." + parts.extension;
  return candidate;
}

}  // namespace

int renameNoReplace(int folder, const char* from, const char* to) {
  // The kernel checks for the target and renames in one step, so no other process can slip a file
  // in between; a taken name comes back as EEXIST.
  return ::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::expected<std::string, ReceiveFileError> place(const ReceiveFolder& folder, const std::string& stagingName,
                                                   std::string_view offeredName) {
  return place(folder, stagingName, offeredName, renameNoReplace);
}

std::expected<std::string, ReceiveFileError> place(const ReceiveFolder& folder, const std::string& stagingName,
                                                   std::string_view offeredName, ExclusiveRename rename) {
  const auto name = receivedFileName(offeredName);
  const auto parts = splitExtension(name);
  bool exclusiveRename = true;
  // A taken name moves on to the next number; any other failure that the link fallback cannot
  // answer ends the search.
  for (int n = 1; n <= maximumCandidates; ++n) {
    const auto candidate = candidateName(parts, name, n);
    if (!isDirectChild(folder.path / candidate, folder.path)) return std::unexpected(PlacementError::outsideFolder);
    if (exclusiveRename) {
      const int error = rename(folder.fd.get(), stagingName.c_str(), candidate.c_str());
      if (error == 0) return candidate;
      if (error == EEXIST) continue;
      if (error != EINVAL && error != EOPNOTSUPP && error != ENOSYS) return std::unexpected(posixError(error));
      // The filesystem has no exclusive rename; a hard link is just as
      // exclusive, where checking first and renaming after would not be.
      exclusiveRename = false;
    }
    if (::linkat(folder.fd.get(), stagingName.c_str(), folder.fd.get(), candidate.c_str(), 0) != 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      return std::unexpected(posixError(error));
    }
    // The file now has its final name; the staging name goes. Should that
    // fail, the sweep removes the second name later.
    ::unlinkat(folder.fd.get(), stagingName.c_str(), 0);
    return candidate;
  }
  return std::unexpected(PlacementError::noFreeName);
}

std::expected<void, std::error_code> markQuarantined(const ReceiveFolder& folder, const std::string& name) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the mark is not put on a
  // file elsewhere.
  UniqueFd file(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(posixError(errno));
  if (::fsetxattr(file.get(), std::string(quarantineAttribute).c_str(), quarantineValue.data(),
                  quarantineValue.size(), 0) != 0) {
    const int error = errno;
    // ENOTSUP and EOPNOTSUPP are one value on Linux.
    if (error != EOPNOTSUPP) return std::unexpected(posixError(error));
  }
  return {};
}

int sweepStaging(const fs::path& folder, std::chrono::system_clock::time_point now, std::chrono::seconds minimumAge) {
  UniqueFd dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return 0;
  // closedir() closes the descriptor its listing was built on, so the listing gets a duplicate and
  // dirfd stays usable for the checks and deletions below.
  DIR* listing = ::fdopendir(::dup(dirfd.get()));
  if (!listing) return 0;
  // Names are gathered before anything is deleted, so the folder does not change under readdir().
  std::vector<std::string> names;
  while (auto* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (isStagingName(name)) names.emplace_back(name);
  }
  ::closedir(listing);
  int removed = 0;
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(dirfd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The entry itself was examined, not a link's target, so links and folders with a staging name
    // are left alone.
    if (!S_ISREG(info.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // With a minimum of 120 seconds, a file changed 119 seconds ago stays and one changed 120
    // seconds ago goes. A modification time in the future gives a negative age, which also stays.
    if (now - modified < minimumAge) continue;
    if (::unlinkat(dirfd.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

namespace {

// The delay is both the wait and the minimum age: with 120 seconds, a file last written 30 seconds
// into the wait is about 90 seconds old at the sweep and stays. The timers are held by reference
// and must outlive the task.
boost::asio::awaitable<void> recover(FolderProvider folder, std::chrono::seconds delay, platform::Timers& timers) {
  auto sleep = timers.sleepFor(delay);
  co_await std::move(sleep);
  auto found = folder();
  if (!found) co_return;
  const int count = sweepStaging(*found, timers.clock().wallNow(), delay);
  if (count >= 1) platform::Logger::session().info("Removed %{public}ld unfinished incoming file(s)", long(count));
}

}  // namespace

std::optional<platform::TaskHandle> recoverStaging(const platform::UserDefaults& defaults, FolderProvider folder,
                                                   std::chrono::seconds delay, platform::Executor executor,
                                                   platform::Timers& timers) {
  // A flag that was never set counts the same as false.
  if (defaults.boolean(stagingFlagKey) != true) return std::nullopt;
  return platform::spawnTask(executor, recover(std::move(folder), delay, timers));
}

}  // namespace files
