// What other programs put on their windows and in their .desktop files, as
// the running-applications list reads it: a `_NET_WM_ICON` value of any
// length and content, and any .desktop text. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/x11_input/x11_applications.hpp"
#include "protocol/bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    // Xlib hands 32-bit items out as longs; sizes come small so that real icons turn up.
    std::vector<unsigned long> items;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
      std::uint32_t item = 0;
      std::memcpy(&item, data + i, 4);
      items.push_back(items.size() < 2 ? item % 160 : item);
    }
    const auto rgba = platform::x11input::iconRGBA(items);
    if (!rgba.empty() && rgba.size() != 64u * 64u * 4u) std::abort();
  } else {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    const auto name = platform::x11input::desktopEntryName(text);
    if (name && (name->empty() || name->size() > 256 || !protocol::isValidUTF8(*name))) std::abort();
  }
  return 0;
}
