#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "video/capture_session.hpp"

namespace testsupport {

// A picture that owns its BGRA bytes, for feeding encoders and streamers
// without a capture source.
inline video::PixelBuffer makePixelBuffer(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> bgra) {
  struct Owned {
    video::Picture picture;
    std::vector<std::uint8_t> bytes;
  };
  auto owned = std::make_shared<Owned>();
  owned->bytes = std::move(bgra);
  owned->picture = {width, height, width * 4, std::span<const std::uint8_t>(owned->bytes), 0, nullptr};
  return video::PixelBuffer(owned, &owned->picture);
}

}  // namespace testsupport
