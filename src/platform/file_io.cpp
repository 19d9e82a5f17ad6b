/*
 * Replaces, reads and sweeps files through raw POSIX calls, reporting failures of the main
 * operations as a FileError built from errno. A write goes to a locked temporary beside its target
 * and is renamed over it, so a reader opening the target finds the old bytes or the new ones. The
 * lock is what links writer and sweep: removeStaleTemporaryFiles takes the same flock and skips a
 * file whose lock is held. Descriptors are closed on each return path by a small owner class.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The default argument is evaluated at the call, so errno is read before the path is copied into
// the error.
FileError errnoError(const std::filesystem::path& path, int error = errno) {
  return FileError{std::error_code(error, std::generic_category()), path};
}

// Owns one descriptor; a negative value from a failed open may be held and is not closed. Copying
// is deleted because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

// Continues after short writes and EINTR. On false, errno still tells the cause, and the bytes
// written so far remain in the file.
bool writeAll(int fd, protocol::ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string FileError::description() const { return path.string() + ": " + code.message(); }

// An fsync of the folder makes its entries durable, such as a rename or removal; syncing the file
// alone covers its contents.
std::expected<void, FileError> syncDirectory(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errnoError(path));
  if (::fsync(fd.get()) != 0) return std::unexpected(errnoError(path));
  return {};
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, protocol::ByteView bytes,
                                                   mode_t mode, Durability durability) {
  const bool sync = durability == Durability::synced;
  auto folder = path.parent_path();
  // A bare file name has no parent; "." gives both the temporary and the later folder sync a real
  // directory.
  if (folder.empty()) folder = ".";
  // Same folder as the target, because rename cannot cross file systems. For "a/key" the pattern
  // is "a/.key.tmp-XXXXXX", the shape isAtomicWriteTemporary recognises.
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file 0600, whatever the umask.
  Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errnoError(path));
  std::filesystem::path temporary(name.data());
  // Takes the error by value, so the unlink cannot overwrite the errno being reported.
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return std::unexpected(errnoError(path, error));
  };
  // Held until the rename: a start-up sweep leaves a file that a live writer
  // holds alone, and removes one whose writer died.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (!writeAll(fd.get(), bytes)) return fail(errno);
  // Contents must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (sync && ::fsync(fd.get()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // The temporary name is gone by now, so fail() no longer applies: an error from here on is
  // returned with the target already replaced. Closing by hand lets its result be checked, and
  // also drops the lock.
  if (::close(fd.release()) != 0) return std::unexpected(errnoError(path));
  if (!sync) return {};
  return syncDirectory(folder);
}

bool isAtomicWriteTemporary(std::string_view name, std::string_view target) {
  constexpr std::string_view marker = ".tmp-";
  constexpr std::size_t suffix = 6;  // mkstemp's XXXXXX
  // For ".a.tmp-abc123", 13 characters, the stem is 13 - 1 - 5 - 6 = 1 long: "a". The length check
  // keeps this subtraction from wrapping. The six suffix characters may be anything.
  if (name.size() < 1 + marker.size() + suffix || name.front() != '.') return false;
  const auto stem = name.substr(1, name.size() - 1 - marker.size() - suffix);
  if (name.substr(1 + stem.size(), marker.size()) != marker) return false;
  if (stem.empty()) return false;
  return target.empty() || stem == target;
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      const std::function<bool(std::string_view name)>& isTemporary) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  // Names are gathered first, so nothing is unlinked while the folder is being iterated.
  std::vector<std::string> names;
  {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      auto name = it->path().filename().string();
      if (isTemporary(name)) names.push_back(std::move(name));
    }
  }
  std::size_t removed = 0;
  for (const auto& name : names) {
    // Writable for the overwriting below; O_NOFOLLOW makes a symbolic link fail to open, so its
    // target is never touched.
    Descriptor fd(::openat(dir.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    // Its writer is alive and still writing.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // It may hold a copy of a key: overwritten before it goes. A name that
    // is also linked elsewhere is the item itself and keeps its bytes.
    if (info.st_nlink == 1 && info.st_size > 0) {
      const std::vector<std::uint8_t> zeros(64 * 1024, 0);
      auto left = static_cast<std::uint64_t>(info.st_size);
      bool ok = ::lseek(fd.get(), 0, SEEK_SET) == 0;
      // Zeros go out in blocks of up to 64 KiB: 150000 bytes take 65536, 65536 and 18928.
      while (ok && left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        ok = writeAll(fd.get(), protocol::ByteView(zeros.data(), n));
        left -= n;
      }
      // Synced before the unlink, since zeros still in the cache could be dropped along with the
      // file.
      if (ok) (void)::fsync(fd.get());
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  if (removed > 0) (void)syncDirectory(folder);
  return removed;
}

std::expected<protocol::Bytes, FileError> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errnoError(path));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errnoError(path));
  if (!S_ISREG(info.st_mode)) return std::unexpected(errnoError(path, EINVAL));
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return std::unexpected(errnoError(path, EFBIG));
  protocol::Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError(path));
    }
    if (n == 0) break;
    // Checked again while reading because the file may grow after fstat. Exactly maxBytes is still
    // accepted.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return std::unexpected(errnoError(path, EFBIG));
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::expected<void, FileError> createDirectories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(errnoError(path, ENOTDIR));
  }
  auto parent = path.parent_path();
  // Missing ancestors are made first, each with the same mode; folders that already exist keep
  // theirs. The comparison ends the recursion at the root, which is its own parent.
  if (!parent.empty() && parent != path) {
    auto made = createDirectories(parent, mode);
    if (!made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // The name can appear between stat and mkdir, or through a trailing slash: for "a/b/" the
    // recursion has just made "a/b".
    if (errno != EEXIST) return std::unexpected(errnoError(path));
    return {};
  }
  // mkdir applies the umask; the folder gets exactly `mode`.
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(errnoError(path));
  return {};
}

std::optional<FileVersion> fileVersion(const std::filesystem::path& path) { return fileVersion(path.c_str()); }

std::optional<FileVersion> fileVersion(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  FileVersion version;
  // A rename over the path shows up as another inode, an edit in place through size or times.
  version.fields = {std::int64_t(info.st_dev),        std::int64_t(info.st_ino),         std::int64_t(info.st_size),
                    std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec), std::int64_t(info.st_ctim.tv_sec),
                    std::int64_t(info.st_ctim.tv_nsec)};
  version.regular = S_ISREG(info.st_mode);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A file changed 10 ms ago is not settled, since another write could still land on the same
  // timestamp and leave equal fields; after 60 ms it is. A change time in the future gives a
  // negative age, also not settled.
  const std::int64_t changedNanos = std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  const std::int64_t nowNanos = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  // Well over the coarsest timestamp tick (4 ms at 250 Hz).
  version.settled = nowNanos - changedNanos > 50'000'000;
  return version;
}

}  // namespace platform
