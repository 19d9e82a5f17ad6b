#pragma once
// The "Send to phone" chooser's decisions as plain values: what a typed
// location names and the folder above one.
#include <filesystem>
#include <string_view>

namespace presentation {

// What the location typed into the chooser names: a file to send, a folder
// to open, or nothing that can be used.
struct ChooserTarget {
  enum class Kind { file, folder, missing };
  Kind kind = Kind::missing;
  std::filesystem::path path;
  bool operator==(const ChooserTarget&) const = default;
};

// `typed` is absolute, "~" or "~/..." under `home`, or relative to the
// folder shown. Links are followed; anything that is neither a regular file
// nor a folder (a socket, a device, a dangling link) is missing.
ChooserTarget chooserTarget(const std::filesystem::path& shownFolder, std::string_view typed,
                            const std::filesystem::path& home);

// The folder above `folder`; the root is its own.
std::filesystem::path enclosingFolder(const std::filesystem::path& folder);

}  // namespace presentation
