#pragma once
// Waits until a file's last change is past the kernel's timestamp tick, the
// point from which a reader may keep what it read until the file changes
// again (platform::FileVersion::settled).
#include <filesystem>

#include "platform/file_io.hpp"
#include "support/wait_for.hpp"

namespace testsupport {

inline bool settledFile(const std::filesystem::path& path) {
  return waitFor([&] {
    const auto version = platform::fileVersion(path);
    return version && version->settled;
  });
}

}  // namespace testsupport
