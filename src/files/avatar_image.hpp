#pragma once
// Profile pictures from phones: what the image's own header says (read
// before anything is decoded, so a small file cannot claim a huge bitmap
// unseen), and the checked, shrunk JPEG the computer keeps.
#include <cstdint>
#include <optional>

#include "protocol/bytes.hpp"

namespace files {

enum class ImageFormat { png, jpeg };

struct ImageHeader {
  ImageFormat format = ImageFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // More than one for an animated PNG.
  std::uint32_t imageCount = 1;
  // The EXIF orientation, 1 to 8 (1 when the file says nothing).
  int orientation = 1;
  bool operator==(const ImageHeader&) const = default;
};

// PNG (signature, IHDR, acTL before the image data) or JPEG (SOI, the first
// frame header, the EXIF orientation); none for anything else or a header
// that ends early.
std::optional<ImageHeader> readImageHeader(protocol::ByteView bytes);

inline constexpr std::size_t avatarInputLimit = 8 * 1024 * 1024;
inline constexpr std::uint32_t avatarPixelLimit = 4096;
inline constexpr std::uint32_t avatarThumbnailSide = 128;
inline constexpr std::size_t avatarOutputLimit = 65'536;

// A JPEG of at most 128 pixels on its longer side, upright, or none when the
// picture is not one PNG or JPEG image of 1 to 4096 pixels a side that
// decodes.
std::optional<protocol::Bytes> sanitizedAvatar(protocol::ByteView bytes);

// Decodes a PNG or JPEG to 8-bit RGB after the same header checks; for
// tests and the thumbnail.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  protocol::Bytes pixels;  // width * height * 3
};
std::optional<RgbImage> decodeImage(protocol::ByteView bytes);

}  // namespace files
