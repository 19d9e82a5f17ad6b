#pragma once
// A minimal PNG writer (8-bit RGBA, no interlace) over zlib.
#include <cstdint>
#include <vector>

#include "protocol/bytes.hpp"

namespace platform {

// `rgba` holds width × height pixels, 4 bytes each, rows top to bottom.
// Empty on bad dimensions or a zlib failure.
protocol::Bytes encodePNG(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

}  // namespace platform
