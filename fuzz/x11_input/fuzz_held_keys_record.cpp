// The list of keys an earlier run left without auto-repeat, as a start reads
// it back from its file: any bytes at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/x11_input/x11_keyboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto codes = platform::x11input::parseHeldKeyRecord(protocol::ByteView(data, size));
  for (auto code : codes)
    if (code < 8 || code > 255) std::abort();
  return 0;
}
