// A buffer's cursor metadata as the compositor may write it: the reader
// takes any bytes without reading past them, and an image it returns has
// the size it claims, within the largest cursor taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/linux/wayland/pipewire_capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the end is one past the allocation.
  std::vector<std::uint8_t> bytes(data, data + size);
  const auto read = platform::wayland::readCursorMeta(bytes.data(), bytes.size());
  if (read && read->image) {
    const auto& image = *read->image;
    if (image.width <= 0 || image.height <= 0 || image.width > platform::wayland::maxCursorSide ||
        image.height > platform::wayland::maxCursorSide ||
        image.argb.size() != std::size_t(image.width) * std::size_t(image.height))
      std::abort();
  }
  return 0;
}
