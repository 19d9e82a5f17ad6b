// The owner's mimeapps.list, whatever a desktop, the owner or a damaged disk
// left in it, given the host's link default: the result must name the host
// and read back unchanged when given the default again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/desktop_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto once = app::withDefaultHandler(text, app::linkMimeType, app::desktopEntryID);
  if (!once) return 0;
  const std::string entry = "\n" + std::string(app::linkMimeType) + "=" + std::string(app::desktopEntryID) + "\n";
  if (once->find(entry) == std::string::npos) std::abort();
  if (app::withDefaultHandler(*once, app::linkMimeType, app::desktopEntryID) != once) std::abort();
  return 0;
}
