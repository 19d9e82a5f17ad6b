// Profile pictures from phones: the header readers and the whole check,
// decode and re-encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/avatar_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const protocol::ByteView bytes(data, size);
  (void)files::readImageHeader(bytes);
  if (auto avatar = files::sanitizedAvatar(bytes)) {
    auto header = files::readImageHeader(*avatar);
    if (!header || header->width > files::avatarThumbnailSide || header->height > files::avatarThumbnailSide)
      std::abort();
  }
  return 0;
}
