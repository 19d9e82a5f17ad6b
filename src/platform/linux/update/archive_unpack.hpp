#pragma once
// Unpacks a tar archive (any compression libarchive reads) into an empty
// folder, refusing every entry that could reach outside it: absolute paths,
// "..", links whose target leaves the folder, paths through a link, device
// nodes and pipes. Entries are written relative to the folder's descriptor,
// never followed through a link.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::update {

enum class UnpackError {
  unreadable,   // not an archive, or a damaged one
  unsafeEntry,  // an entry that would land outside the folder
  writeFailed,
};

struct UnpackFailure {
  UnpackError error = UnpackError::unreadable;
  std::string detail;
};

std::expected<void, UnpackFailure> unpackArchive(std::string_view archive, const std::filesystem::path& folder);

}  // namespace platform::update
