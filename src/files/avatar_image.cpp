/*
 * Reads a PNG or JPEG header by hand, decodes the picture with libpng or libjpeg and encodes a
 * small upright JPEG. sanitizedAvatar takes the whole path: header, limits, decoding, shrinking,
 * turning, encoding. decodeImage stops after decoding and leaves the EXIF orientation unapplied.
 * The header pass comes first so that the dimensions are bounded before pixel memory is taken. The
 * functions share no global state; libjpeg's errors jump back into the function that called it,
 * which then returns false.
 */
#include "files/avatar_image.hpp"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace files {

namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Each byte is widened before its shift, as a plain int could overflow into its sign bit at 24.
// The caller makes sure that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Walks the chunks after the signature up to the first IDAT or IEND, so that an acTL ahead of the
// image data is seen. CRCs are skipped, not checked.
std::optional<ImageHeader> readPngHeader(protocol::ByteView bytes) {
  ImageHeader header;
  header.format = ImageFormat::png;
  std::size_t at = 8;
  bool sawHeader = false;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t length = be32(&bytes[at]);
    const std::uint8_t* type = &bytes[at + 4];
    // Subtracting keeps a huge length from wrapping the sum; the loop condition guarantees that
    // the right side is not negative.
    if (length > bytes.size() - at - 8) return std::nullopt;
    const std::uint8_t* data = &bytes[at + 8];
    if (!sawHeader) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return std::nullopt;
      header.width = be32(data);
      header.height = be32(data + 4);
      sawHeader = true;
    } else if (std::memcmp(type, "acTL", 4) == 0 && length >= 8) {
      // The first four bytes are the frame count. Five frames give an imageCount of 5, which
      // acceptable turns down; zero is read as 1.
      header.imageCount = std::max<std::uint32_t>(1, be32(data));
    } else if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
      return header;
    }
    // Length, type, data and CRC.
    if (bytes.size() - at - 8 - length < 4) return std::nullopt;
    // IHDR at 8 with 13 data bytes puts the next chunk at 8 + 12 + 13 = 33.
    at += 12 + std::size_t(length);
  }
  return std::nullopt;
}

// The orientation tag of IFD0 in an EXIF block ("Exif\0\0" then TIFF).
int exifOrientation(const std::uint8_t* data, std::size_t size) {
  // Six bytes of prefix and eight of TIFF header, so the byte order mark and the offset at 4 can
  // be read without further checks.
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const std::uint8_t* tiff = data + 6;
  const std::size_t n = size - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [&](std::size_t at) -> std::uint16_t {
    return little ? std::uint16_t(tiff[at] | tiff[at + 1] << 8) : be16(tiff + at);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? std::uint32_t(tiff[at]) | std::uint32_t(tiff[at + 1]) << 8 | std::uint32_t(tiff[at + 2]) << 16 |
                        std::uint32_t(tiff[at + 3]) << 24
                  : be32(tiff + at);
  };
  const std::uint32_t ifd = u32(4);
  // The offset comes from the file. It is compared by subtraction so that it cannot wrap, with two
  // bytes left for the entry count.
  if (ifd > n || n - ifd < 2) return 1;
  const std::uint16_t count = u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes after a two-byte count: with the directory at 8, entry 1 starts at 8 +
    // 2 + 12 = 22.
    const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
    if (entry + 12 > n) break;
    // Type 3 is a 16-bit value, held in the first two bytes of the entry's value field at offset
    // 8. A value outside 1 to 8 counts as upright.
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      const int value = u16(entry + 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

// Steps from segment to segment after the two SOI bytes and returns at the first frame header, so
// an orientation is picked up only from segments ahead of it.
std::optional<ImageHeader> readJpegHeader(protocol::ByteView bytes) {
  ImageHeader header;
  header.format = ImageFormat::jpeg;
  std::size_t at = 2;
  while (at < bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t marker = bytes[at++];
    // These markers stand alone, with no length field to skip.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the image data
    if (at + 2 > bytes.size()) return std::nullopt;
    const std::uint16_t length = be16(&bytes[at]);
    // The length counts its own two bytes: 17 means 15 bytes of data.
    if (length < 2 || length > bytes.size() - at) return std::nullopt;
    const std::uint8_t* data = &bytes[at + 2];
    const std::size_t size = length - 2u;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // One byte of sample precision comes first, then height and width of two bytes each.
      if (size < 5) return std::nullopt;
      header.height = be16(data + 1);
      header.width = be16(data + 3);
      return header;
    }
    // APP1 also carries other data such as XMP, which yields 1, so the search goes on until a
    // segment gives another orientation.
    if (marker == 0xE1 && header.orientation == 1) header.orientation = exifOrientation(data, size);
    at += length;
  }
  return std::nullopt;
}

// manager must stay the first member: libjpeg knows only its address, and onJpegError casts that
// back to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default ends the process. The jump lands
// in the setjmp of the function at work.
void onJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}
void quietJpeg(j_common_ptr) {}

// Everything the decoder changes lives behind the reference, never in a
// local of the function that set the jump.
struct JpegDecode {
  jpeg_decompress_struct info{};
  JpegError error{};
  RgbImage image;
};

bool decodeJpeg(JpegDecode& d, protocol::ByteView bytes, std::uint32_t target) {
  // The error manager is set before the decoder is created, because creating it can already report
  // an error.
  d.info.err = jpeg_std_error(&d.error.manager);
  d.error.manager.error_exit = onJpegError;
  d.error.manager.output_message = quietJpeg;
  if (setjmp(d.error.jump)) {
    jpeg_destroy_decompress(&d.info);
    return false;
  }
  jpeg_create_decompress(&d.info);
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // The decoder reads the header again; it must not see more than the
  // limits allowed.
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK || d.info.image_width > avatarPixelLimit ||
      d.info.image_height > avatarPixelLimit) {
    jpeg_destroy_decompress(&d.info);
    return false;
  }
  // Set between reading the header, which chooses a default, and starting, which fixes the output.
  d.info.out_color_space = JCS_RGB;
  // The decoder's own cheap reduction, while the longer side stays at or
  // above the thumbnail's.
  const std::uint32_t longer = std::max(d.info.image_width, d.info.image_height);
  // A longer side of 1000 with target 128 gives 500, then 250, and stops as 125 is too small:
  // denominator 4. With target 4096 an allowed image is never reduced.
  unsigned denominator = 1;
  while (denominator < 8 && longer / (denominator * 2) >= target) denominator *= 2;
  d.info.scale_num = 1;
  d.info.scale_denom = denominator;
  jpeg_start_decompress(&d.info);
  if (d.info.output_components != 3) {
    jpeg_destroy_decompress(&d.info);
    return false;
  }
  d.image.width = d.info.output_width;
  d.image.height = d.info.output_height;
  d.image.pixels.assign(std::size_t(d.image.width) * d.image.height * 3, 0);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = d.image.pixels.data() + std::size_t(d.info.output_scanline) * d.image.width * 3;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  jpeg_destroy_decompress(&d.info);
  return true;
}

// Given a null pointer, jpeg_mem_dest allocates with malloc, and destroying the encoder leaves the
// result to the caller. It is freed here, after sanitizedAvatar has copied the bytes.
struct JpegEncode {
  jpeg_compress_struct info{};
  JpegError error{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~JpegEncode() { std::free(buffer); }
};

bool encodeJpeg(JpegEncode& e, const RgbImage& image, int quality) {
  e.info.err = jpeg_std_error(&e.error.manager);
  e.error.manager.error_exit = onJpegError;
  e.error.manager.output_message = quietJpeg;
  if (setjmp(e.error.jump)) {
    jpeg_destroy_compress(&e.info);
    return false;
  }
  jpeg_create_compress(&e.info);
  jpeg_mem_dest(&e.info, &e.buffer, &e.size);
  e.info.image_width = image.width;
  e.info.image_height = image.height;
  e.info.input_components = 3;
  e.info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that comes before; the quality comes after, or the
  // defaults would replace it.
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, quality, TRUE);
  jpeg_start_compress(&e.info, TRUE);
  while (e.info.next_scanline < e.info.image_height) {
    auto* row = const_cast<JSAMPROW>(image.pixels.data() + std::size_t(e.info.next_scanline) * image.width * 3);
    jpeg_write_scanlines(&e.info, &row, 1);
  }
  jpeg_finish_compress(&e.info);
  jpeg_destroy_compress(&e.info);
  return true;
}

std::optional<RgbImage> decodePng(protocol::ByteView bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (png.width > avatarPixelLimit || png.height > avatarPixelLimit) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Beginning the read filled in the file's own format. This asks for three bytes a pixel, which
  // also sizes the buffer below.
  png.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = png.width;
  image.height = png.height;
  image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
  // Transparent parts show on white.
  png_color background{255, 255, 255};
  if (!png_image_finish_read(&png, &background, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

bool acceptable(const std::optional<ImageHeader>& header) {
  return header && header->imageCount == 1 && header->width >= 1 && header->width <= avatarPixelLimit &&
         header->height >= 1 && header->height <= avatarPixelLimit;
}

// Area averaging down to fit `side`; a smaller image keeps its size.
RgbImage shrink(const RgbImage& source, std::uint32_t side) {
  const std::uint32_t longer = std::max(source.width, source.height);
  if (longer <= side) return source;
  const double scale = double(side) / double(longer);
  RgbImage out;
  // 250 by 125 becomes 128 by 64. The floor of 1 matters for thin pictures: 4000 by 10 would round
  // to a height of 0.
  out.width = std::max<std::uint32_t>(1, std::uint32_t(source.width * scale + 0.5));
  out.height = std::max<std::uint32_t>(1, std::uint32_t(source.height * scale + 0.5));
  out.pixels.resize(std::size_t(out.width) * out.height * 3);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Each output row averages a band of source rows. From 250 rows to 128, row 0 takes source row
    // 0 and row 1 takes rows 1 and 2. A band holds at least one row, so count is never zero.
    const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * source.height / out.height);
    const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * source.height / out.height));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * source.width / out.width);
      const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * source.width / out.width));
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += source.pixels[(std::size_t(sy) * source.width + sx) * 3 + c];
      // Half the count is added to round to nearest: a sum of 7 over 2 pixels gives 4.
      const std::uint64_t count = std::uint64_t(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        out.pixels[(std::size_t(y) * out.width + x) * 3 + c] = std::uint8_t((sum[c] + count / 2) / count);
    }
  }
  return out;
}

// Turns the stored pixels upright by the EXIF orientation.
RgbImage upright(const RgbImage& source, int orientation) {
  if (orientation <= 1 || orientation > 8) return source;
  // Orientations 5 to 8 exchange the sides. The loop asks for each output pixel where it came
  // from: with 6 and a source 2 wide and 3 high, output (0, 0) takes source (0, 2), the bottom
  // left.
  const bool swap = orientation >= 5;
  RgbImage out;
  out.width = swap ? source.height : source.width;
  out.height = swap ? source.width : source.height;
  out.pixels.resize(source.pixels.size());
  const std::uint32_t w = source.width, h = source.height;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; sy = y; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sx = x; sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(&out.pixels[(std::size_t(y) * out.width + x) * 3], &source.pixels[(std::size_t(sy) * w + sx) * 3], 3);
    }
  }
  return out;
}

// Expects a header that passed acceptable. Only JPEG uses target; a PNG is decoded at full size.
std::optional<RgbImage> decodeChecked(protocol::ByteView bytes, const ImageHeader& header, std::uint32_t target) {
  if (header.format == ImageFormat::png) return decodePng(bytes);
  auto work = std::make_unique<JpegDecode>();
  if (!decodeJpeg(*work, bytes, target)) return std::nullopt;
  return std::move(work->image);
}

}  // namespace

// The format is told by the leading bytes alone. The readers start at offsets 8 and 2 and rely on
// the signature having been matched here.
std::optional<ImageHeader> readImageHeader(protocol::ByteView bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0) return readPngHeader(bytes);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return readJpegHeader(bytes);
  return std::nullopt;
}

std::optional<RgbImage> decodeImage(protocol::ByteView bytes) {
  const auto header = readImageHeader(bytes);
  if (!acceptable(header)) return std::nullopt;
  return decodeChecked(bytes, *header, avatarPixelLimit);
}

// Only pixels pass from input to output, so EXIF and other metadata are left behind; the
// orientation is therefore applied to the pixels.
std::optional<protocol::Bytes> sanitizedAvatar(protocol::ByteView bytes) {
  if (bytes.empty() || bytes.size() > avatarInputLimit) return std::nullopt;
  const auto header = readImageHeader(bytes);
  if (!acceptable(header)) return std::nullopt;
  auto decoded = decodeChecked(bytes, *header, avatarThumbnailSide);
  if (!decoded) return std::nullopt;
  // The decoder's dimensions must be the header's, less its own reduction.
  if (decoded->width == 0 || decoded->height == 0 || decoded->width > header->width ||
      decoded->height > header->height)
    return std::nullopt;
  // Shrinking first means that at most 128 by 128 pixels are turned.
  const auto thumbnail = upright(shrink(*decoded, avatarThumbnailSide), header->orientation);
  auto work = std::make_unique<JpegEncode>();
  if (!encodeJpeg(*work, thumbnail, 85)) return std::nullopt;
  if (work->size == 0 || work->size > avatarOutputLimit) return std::nullopt;
  return protocol::Bytes(work->buffer, work->buffer + work->size);
}

}  // namespace files
