/*
 * Maps a quality profile and link class to bit rate and frame rate limits, and remembers reached
 * rates per phone and link. A remembered rate can be passed to startBitRate(), which uses it on
 * relay links only. The memory is one process-wide object whose map is guarded by its lock.
 */
#include "video/quality.hpp"

#include <algorithm>

namespace video {

std::int64_t bitRateCeiling(QualityProfile profile, LinkClass link) {
  switch (profile) {
    case QualityProfile::auto_: return link == LinkClass::relay ? 2'000'000 : 10'000'000;
    case QualityProfile::low: return 2'000'000;
    case QualityProfile::balanced: return 10'000'000;
    case QualityProfile::high: return 16'000'000;
  }
  // Reached only with a value outside the enumerators; it then acts like balanced.
  return 10'000'000;
}

int maxFrameRate(QualityProfile profile) {
  switch (profile) {
    case QualityProfile::auto_: return 120;
    case QualityProfile::low: return 30;
    case QualityProfile::balanced: return 60;
    case QualityProfile::high: return 120;
  }
  return 60;
}

int captureFrameRate(std::optional<int> refreshRate, QualityProfile profile) {
  // A 144 Hz display gives 120 under auto_ and 60 under balanced.
  return std::min(refreshRate.value_or(60), maxFrameRate(profile));
}

std::optional<std::int64_t> startBitRate(LinkClass link, std::optional<std::int64_t> remembered,
                                         std::int64_t ceiling) {
  if (link != LinkClass::relay) return std::nullopt;
  if (!remembered) return 1'000'000;
  // A remembered 3 Mbit/s under a 2 Mbit/s ceiling starts at 2.
  return std::min(ceiling, *remembered);
}

VideoRateMemory& VideoRateMemory::shared() {
  static VideoRateMemory memory;
  return memory;
}

void VideoRateMemory::remember(std::int64_t rate, const protocol::Uuid& device, LinkClass link) {
  std::lock_guard guard(lock_);
  rates_[device][link] = rate;
}

std::optional<std::int64_t> VideoRateMemory::rate(const protocol::Uuid& device, LinkClass link) const {
  std::lock_guard guard(lock_);
  // find() instead of operator[], so asking about an unknown phone adds no entry.
  auto phone = rates_.find(device);
  if (phone == rates_.end()) return std::nullopt;
  auto entry = phone->second.find(link);
  if (entry == phone->second.end()) return std::nullopt;
  return entry->second;
}

}  // namespace video
