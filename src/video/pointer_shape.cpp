/*
 * Reads the current cursor, turns away images whose sizes don't add up, and fingerprints the rest
 * over hot spot, dimensions and pixels. Callers can then compare one number instead of whole
 * images.
 */
#include "video/pointer_shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace video {

namespace {

class Fnv1a {
 public:
  void feed(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= bytes[i];
      hash_ *= 0x100000001b3ULL;
    }
  }
  // Hashes the bytes of the double, so 0.0 and -0.0 differ although they compare equal.
  void feed(double value) { feed(&value, sizeof value); }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::int64_t pointerShapeFingerprint(const CursorImage& image) {
  Fnv1a hasher;
  hasher.feed(image.hotSpotX);
  hasher.feed(image.hotSpotY);
  // Dimensions are hashed too, because a 2x8 and a 4x4 image can hold the same 16 pixels.
  hasher.feed(static_cast<double>(image.width));
  hasher.feed(static_cast<double>(image.height));
  if (!image.argb.empty()) hasher.feed(image.argb.data(), image.argb.size() * sizeof(std::uint32_t));
  return static_cast<std::int64_t>(hasher.value());
}

std::optional<PointerShapeReader::Shape> PointerShapeReader::read() {
  auto cursor = source_.currentCursor();
  if (!cursor || cursor->width <= 0 || cursor->height <= 0) return std::nullopt;
  // Widened before multiplying, so the product can't overflow 32 bits.
  const auto pixels = static_cast<std::size_t>(cursor->width) * static_cast<std::size_t>(cursor->height);
  if (cursor->argb.size() != pixels) return std::nullopt;
  Shape shape;
  shape.fingerprint = pointerShapeFingerprint(*cursor);
  shape.hotSpot = {cursor->hotSpotX, cursor->hotSpotY};
  shape.size = {static_cast<double>(cursor->width), static_cast<double>(cursor->height)};
  // Moved last, since the fingerprint, hot spot and size above are read from the cursor.
  shape.image = std::move(*cursor);
  return shape;
}

}  // namespace video
