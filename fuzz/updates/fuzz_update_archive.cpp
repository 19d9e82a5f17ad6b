// Unpacking an update archive into a fresh folder: whatever the archive
// holds, nothing is written outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/update/archive_unpack.hpp"

namespace {

// A folder of this run, gone with the process.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const auto& base = scratch.path;
  const auto folder = base / "inside" / "unpacked";
  std::filesystem::create_directories(folder);
  (void)platform::update::unpackArchive(std::string_view(reinterpret_cast<const char*>(data), size), folder);
  // Only the folder itself may have been written to.
  for (const auto& entry : std::filesystem::directory_iterator(base / "inside"))
    if (entry.path().filename() != "unpacked") std::abort();
  for (const auto& entry : std::filesystem::directory_iterator(base))
    if (entry.path().filename() != "inside") std::abort();
  std::filesystem::remove_all(folder);
  return 0;
}
