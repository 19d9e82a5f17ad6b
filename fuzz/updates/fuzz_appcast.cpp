// The update feed and the release notes of its items.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updates/appcast.hpp"
#include "updates/update_state.hpp"

// Tries the input both as a whole feed and as bare release notes; results are dropped, so only a
// crash or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Undecodable text skips this block but still reaches the notes reader below.
  if (auto items = updates::decodeAppcast(text)) {
    (void)updates::newestItem(*items, "1.4.0", "140");
    for (const auto& item : *items) (void)updates::releaseNotes(item.description);
  }
  (void)updates::releaseNotes(text);
  return 0;
}
