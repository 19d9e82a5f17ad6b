/*
 * Unpacks a tar archive held in memory into an existing folder, and refuses entries that would
 * land or point outside it. Entries are taken in archive order: the name is split into components,
 * the parent folder is opened step by step from the root descriptor, and the entry is created
 * relative to that parent. Symbolic links are checked by their text when placed and against the
 * disk after the last entry. File contents share one byte budget. A failure stops the work but
 * leaves on disk what was already unpacked.
 */
#include "platform/linux/update/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace platform::update {

namespace {

// Owns one descriptor and closes it when destroyed. Moving leaves -1 behind, so a descriptor is
// closed once; assignment first closes the one held, which openFolders relies on as it goes down.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<UnpackFailure> failure(UnpackError error, std::string detail) {
  return std::unexpected(UnpackFailure{error, std::move(detail)});
}

// The components of a relative entry path with "." and empty pieces
// dropped; none when the path is absolute or holds "..".
std::optional<std::vector<std::string>> entryComponents(std::string_view path) {
  // "./a//b/" gives a and b, and "./" gives an empty list, which is not the same as none. Any ".."
  // refuses the path, even "a/../b", which would end inside.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto piece = path.substr(0, slash);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// True when a link at `parts` (its own name last) pointing at `target`
// stays inside the folder.
bool linkStaysInside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Starts in the link's own folder, as the kernel does. For a link a/b/l, "../../c" climbs to the
  // root and ends at c, while "../../../c" would climb above it and is refused. Only the text
  // counts here; links along the way are left to resolvesInside.
  std::vector<std::string> at(parts.begin(), parts.end() - 1);
  while (!target.empty()) {
    const auto slash = target.find('/');
    const auto piece = target.substr(0, slash);
    if (piece == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!piece.empty() && piece != ".") {
      at.emplace_back(piece);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

std::deque<std::string> pathPieces(std::string_view path) {
  std::deque<std::string> pieces;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto piece = path.substr(0, slash);
    if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// True when the link at `parts` resolves inside the folder the way the
// kernel would resolve it, through every link the archive placed: a chain
// such as "x/up -> .." with "x/esc -> up/.." is lexically inside yet
// leaves. A piece that does not exist is taken as a folder, and more than
// 40 hops counts as leaving, so doubt always refuses.
bool resolvesInside(int root, const std::vector<std::string>& parts) {
  // `at` is the place reached and `pending` the pieces still to walk; the opening "." makes the
  // first round look at the link itself. In the chain above, x/esc leaves "up", ".." to walk from
  // x. x/up is a link, so its ".." goes in front, giving "..", "..". The first empties `at` and
  // the second finds nothing to leave, so the link is refused.
  std::vector<std::string> at(parts.begin(), parts.end());
  std::deque<std::string> pending{"."};
  int hops = 0;
  while (!pending.empty()) {
    const std::string piece = std::move(pending.front());
    pending.pop_front();
    if (piece == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    if (piece != ".") at.push_back(piece);
    if (at.empty()) continue;
    // Every piece of `at` before the last is known not to be a link, so
    // this lookup follows none.
    const std::string path = joined(at);
    struct stat st{};
    if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > 40) return false;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(root, path.c_str(), target, sizeof target);
    // readlinkat cuts a long target without an error, so a completely filled buffer is treated as
    // too long.
    if (n <= 0 || std::size_t(n) >= sizeof target || target[0] == '/') return false;
    at.pop_back();
    auto more = pathPieces(std::string_view(target, std::size_t(n)));
    // The target's pieces go before those still waiting, since the rest of the path continues from
    // where the link leads.
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  return true;
}

// Opens (creating when asked) the folders of parts[0 .. count) below `root`,
// never through a link.
std::expected<Fd, UnpackFailure> openFolders(int root, const std::vector<std::string>& parts, std::size_t count,
                                             bool create) {
  // Works on a duplicate, so closing each folder on the way down leaves the caller's root open.
  // With a count of 0 the duplicate itself is returned.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.fd < 0) return failure(UnpackError::writeFailed, std::strerror(errno));
  for (std::size_t i = 0; i < count; ++i) {
    if (create && ::mkdirat(current.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return failure(UnpackError::writeFailed, parts[i] + ": " + std::strerror(errno));
    // Opening one component at a time matters: O_NOFOLLOW guards only the last component of a
    // path, so a longer path could pass through a link placed by an earlier entry.
    Fd next(::openat(current.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return failure(UnpackError::unsafeEntry, "a path runs through a link or a file: " + parts[i]);
      return failure(UnpackError::writeFailed, parts[i] + ": " + std::strerror(errno));
    }
    current = std::move(next);
  }
  return current;
}

// Copies the current entry's contents to `fd` and takes them off the budget the caller shares
// among all files. The check comes before the write: with 100 bytes allowed, a file of 60 leaves
// 40, and a block of 50 from the next is refused unwritten.
std::expected<void, UnpackFailure> writeData(archive* reader, int fd, std::uint64_t& budget) {
  char buffer[64 * 1024];
  while (true) {
    const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) return failure(UnpackError::unreadable, archive_error_string(reader) ? archive_error_string(reader) : "");
    if (std::uint64_t(n) > budget) return failure(UnpackError::tooLarge, "the archive unpacks to too many bytes");
    budget -= std::uint64_t(n);
    // write may take only part of the block, so the rest is sent again from where it stopped.
    for (la_ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return failure(UnpackError::writeFailed, std::strerror(errno));
      }
      done += w;
    }
  }
}

}  // namespace

std::expected<void, UnpackFailure> unpackArchive(std::string_view bytes, const std::filesystem::path& folder,
                                                 std::uint64_t maxBytes) {
  std::uint64_t budget = maxBytes;
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return failure(UnpackError::writeFailed, folder.string() + ": " + std::strerror(errno));
  // The reader works on the caller's bytes in place, so they must stay valid until this function
  // returns.
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return failure(UnpackError::unreadable, archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "");
  std::size_t entries = 0;
  // Where the archive placed links, to be resolved once every entry is in.
  std::vector<std::vector<std::string>> links;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry, so only worse results stop the unpacking.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return failure(UnpackError::unreadable, archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "");
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    auto parts = entryComponents(name);
    if (!parts) return failure(UnpackError::unsafeEntry, "an entry leaves the folder: " + name);
    if (parts->empty()) continue;  // the folder itself
    ++entries;
    auto parent = openFolders(root.fd, *parts, parts->size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    const char* leaf = parts->back().c_str();
    const int p = parent->fd;

    // Looked at before the file type, which has no value of its own for a hard link. The target
    // must already be unpacked, because its folders are opened without being created.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = entryComponents(hardlink);
      if (!target || target->empty()) return failure(UnpackError::unsafeEntry, "a link leaves the folder: " + name);
      auto targetParent = openFolders(root.fd, *target, target->size() - 1, false);
      if (!targetParent) return std::unexpected(targetParent.error());
      if (::linkat(targetParent->fd, target->back().c_str(), p, leaf, 0) != 0)
        return failure(UnpackError::writeFailed, name + ": " + std::strerror(errno));
      // A hard link to a link is a second link whose target now counts from
      // another folder.
      struct stat st{};
      if (::fstatat(p, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) links.push_back(*parts);
      continue;
    }
    // Only the read, write and execute bits are kept; set-user-ID, set-group-ID and sticky bits
    // are dropped.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: {
        // The owner's bits are added so that later entries can be placed in the folder. A folder
        // that already exists is accepted with the mode it has, as when an earlier entry had it
        // created as a parent.
        if (::mkdirat(p, leaf, mode | 0700) != 0) {
          struct stat st{};
          if (errno != EEXIST || ::fstatat(p, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return failure(UnpackError::unsafeEntry, "a folder replaces another entry: " + name);
        }
        break;
      }
      case AE_IFREG: {
        // O_EXCL makes the creation fail when the name is taken, so a second entry of the same
        // name cannot overwrite the first or write through a link.
        Fd file(::openat(p, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.fd < 0) {
          if (errno == EEXIST) return failure(UnpackError::unsafeEntry, "an entry replaces another: " + name);
          return failure(UnpackError::writeFailed, name + ": " + std::strerror(errno));
        }
        if (auto written = writeData(reader.get(), file.fd, budget); !written) return written;
        // Set through the descriptor after the contents are written; unlike the mode given at
        // creation, it is not reduced by the umask.
        if (::fchmod(file.fd, mode | 0600) != 0) return failure(UnpackError::writeFailed, std::strerror(errno));
        break;
      }
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(*parts, target))
          return failure(UnpackError::unsafeEntry, "a link points outside the folder: " + name);
        if (::symlinkat(target, p, leaf) != 0) {
          if (errno == EEXIST) return failure(UnpackError::unsafeEntry, "an entry replaces another: " + name);
          return failure(UnpackError::writeFailed, name + ": " + std::strerror(errno));
        }
        links.push_back(*parts);
        break;
      }
      default:
        return failure(UnpackError::unsafeEntry, "an entry is neither a file, a folder nor a link: " + name);
    }
  }
  // An archive holding nothing but "./" counts as empty too, since that entry is skipped before
  // the count.
  if (entries == 0) return failure(UnpackError::unreadable, "the archive is empty");
  // Done last because a link may lead through another that the archive places later; checked
  // earlier, that piece would not exist and would pass as a folder.
  for (const auto& link : links)
    if (!resolvesInside(root.fd, link))
      return failure(UnpackError::unsafeEntry, "a link resolves outside the folder: " + joined(link));
  return {};
}

}  // namespace platform::update
