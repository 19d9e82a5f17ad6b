// A phone's kept profile file as it may lie on disk, read at start: any
// bytes (and any picture beside them) load without crashing, a loaded name
// is already clean, and what loads is saved and loads again the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "files/peer_profile_store.hpp"
#include "platform/file_io.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    std::string name = (fs::temp_directory_path() / "peer-profiles-XXXXXX").string();
    return fs::path(::mkdtemp(name.data()));
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t profileBytes = std::min<std::size_t>((data[0] << 8 | data[1]), size - 2);
  const protocol::Uuid device{};
  const auto& directory = folder();
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  fs::create_directories(directory, ignored);
  const auto stem = (directory / device.uuidString()).string();
  (void)platform::writeFileAtomically(stem + ".json", protocol::ByteView(data + 2, profileBytes), 0600);
  if (size - 2 > profileBytes)
    (void)platform::writeFileAtomically(stem + ".jpg", protocol::ByteView(data + 2 + profileBytes, size - 2 - profileBytes), 0600);

  files::PeerProfileStore store(directory);
  store.loadAll();
  if (store.entries().size() > 1) std::abort();
  for (const auto& [id, entry] : store.entries()) {
    if (files::PeerProfileStore::sanitizedName(entry.name) != entry.name) std::abort();
    store.save(entry);
    files::PeerProfileStore again(directory);
    again.loadAll();
    const auto found = again.entries().find(id);
    if (found == again.entries().end() || found->second.name != entry.name) std::abort();
  }
  return 0;
}
