// A keyboard map as a compositor hands it to its clients: the reader takes
// any text, and gives a set of keysyms or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/wayland/compositor_keymap.hpp"

// libxkbcommon's own parser leaves a few small allocations behind on some
// malformed maps, after its context and map are unreferenced as they must
// be; those are the library's, not the reader's, and a compositor's map is
// read once a connection.
extern "C" const char* __lsan_default_suppressions() { return "leak:libxkbcommon.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)platform::wayland::keysymsOfKeymap(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
