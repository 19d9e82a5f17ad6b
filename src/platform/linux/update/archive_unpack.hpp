#pragma once
// Unpacks a tar archive (any compression libarchive reads) into an empty
// folder, refusing every entry that could reach outside it: absolute paths,
// "..", links whose target leaves the folder, paths through a link, device
// nodes and pipes. Entries are written relative to the folder's descriptor,
// never followed through a link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::update {

enum class UnpackError {
  unreadable,   // not an archive, or a damaged one
  unsafeEntry,  // an entry that would land outside the folder
  writeFailed,
  tooLarge,  // more unpacked bytes than allowed
};

struct UnpackFailure {
  UnpackError error = UnpackError::unreadable;
  std::string detail;
};

// At most `maxBytes` of file contents are written, so that a small archive
// cannot fill the disk.
inline constexpr std::uint64_t defaultMaxUnpackedBytes = 8ull * 1024 * 1024 * 1024;
std::expected<void, UnpackFailure> unpackArchive(std::string_view archive, const std::filesystem::path& folder,
                                                 std::uint64_t maxBytes = defaultMaxUnpackedBytes);

}  // namespace platform::update
