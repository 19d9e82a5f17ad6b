#pragma once
// A PNG of one grey level, written with libpng's simplified API: a real
// picture for the readers and stores that take images. Users link libpng.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/bytes.hpp"

namespace testsupport {

inline protocol::Bytes greyPng(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, level);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  protocol::Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace testsupport
