// A keyboard map as a compositor hands it to its clients: the reader takes
// any text, and gives a set of keysyms or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/wayland/compositor_keymap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)platform::wayland::keysymsOfKeymap(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
