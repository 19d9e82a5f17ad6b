#include "platform/png_writer.hpp"

#include <zlib.h>

#include <string_view>

namespace platform {
namespace {

void appendU32(protocol::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void appendChunk(protocol::Bytes& out, std::string_view type, const protocol::Bytes& data) {
  appendU32(out, static_cast<std::uint32_t>(data.size()));
  const auto start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  appendU32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

protocol::Bytes encodePNG(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return {};
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4) return {};
  protocol::Bytes raw;
  raw.reserve((static_cast<std::size_t>(width) * 4 + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const auto* row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    raw.insert(raw.end(), row, row + static_cast<std::size_t>(width) * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  protocol::Bytes packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
  packed.resize(size);

  protocol::Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  protocol::Bytes header;
  appendU32(header, width);
  appendU32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  appendChunk(out, "IHDR", header);
  appendChunk(out, "IDAT", packed);
  appendChunk(out, "IEND", {});
  return out;
}

}  // namespace platform
