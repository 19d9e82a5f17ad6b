// Names phones offer for their files: whatever comes in, the result is one
// path component of at most 240 bytes that stays inside the folder, and the
// profile name cleaner never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/peer_profile_store.hpp"
#include "files/received_file_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto name = files::receivedFileName(input);
  if (name.empty() || name.size() > 240 || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.front() == '.')
    std::abort();
  if (auto cleaned = files::PeerProfileStore::sanitizedName(input); cleaned && cleaned->empty()) std::abort();
  return 0;
}
