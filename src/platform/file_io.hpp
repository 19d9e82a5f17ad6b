#pragma once
// Small file helpers that every store shares.
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "protocol/bytes.hpp"

namespace platform {

struct FileError {
  std::error_code code;
  std::filesystem::path path;
  bool operator==(const FileError&) const = default;
  std::string description() const;
};

// Whether a replaced file must also survive a power loss (synced) or only a
// crash of this process (the page cache keeps it).
enum class Durability { synced, processCrash };

// Replaces `path` with `bytes` as one step: a temporary file created with
// `mode` in the same folder, written, synced, renamed over the target, and
// the folder synced (the syncs only for `Durability::synced`). Readers see
// the old contents or the new, never a part.
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, protocol::ByteView bytes,
                                                   mode_t mode = 0600, Durability durability = Durability::synced);

// Whether `name` is a temporary file of writeFileAtomically ("." + target +
// ".tmp-" + six characters); of that target only, when one is given.
bool isAtomicWriteTemporary(std::string_view name, std::string_view target = {});

// Removes from `folder` the temporary files (names for which `isTemporary`
// holds) that writes cut short by a crash left behind, overwriting their
// bytes first. A file whose writer is still at work is left alone. Returns
// how many went.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      const std::function<bool(std::string_view name)>& isTemporary);

// The whole file; refuses files longer than `maxBytes` (errc::file_too_large).
std::expected<protocol::Bytes, FileError> readFile(const std::filesystem::path& path,
                                                   std::size_t maxBytes = 64 * 1024 * 1024);

// Creates the folder and any missing parents; folders it creates get `mode`.
std::expected<void, FileError> createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// Writes every byte to `fd`, going on after interruptions; false (errno
// set) on a failed write.
bool writeAll(int fd, protocol::ByteView bytes);

// fsync of a folder, so that a rename or link in it is durable.
std::expected<void, FileError> syncDirectory(const std::filesystem::path& path);

// What tells one version of a file from another without reading it: its
// device, inode, size and modification and change times. Writes that
// replace a file give it a new inode; writes in place change its times,
// which the kernel keeps only to a clock tick, so a version is `settled`
// (safe to remember bytes by) only once its change time is well past.
struct FileVersion {
  std::array<std::int64_t, 7> fields{};
  bool settled = false;
  bool regular = false;
  bool operator==(const FileVersion& other) const { return fields == other.fields; }
};
// None when the file can't be looked at (errno tells why).
std::optional<FileVersion> fileVersion(const std::filesystem::path& path);
// The same for a path already in its native form, without parsing it.
std::optional<FileVersion> fileVersion(const char* path);

}  // namespace platform
