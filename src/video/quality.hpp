#pragma once
// What a quality profile means for a stream, and the bit rates remembered per
// phone and link class.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "protocol/link_class.hpp"
#include "protocol/small_payloads.hpp"
#include "protocol/uuid.hpp"

namespace video {

using QualityProfile = protocol::QualityPreferencePayload::Profile;
using protocol::LinkClass;

inline constexpr QualityProfile allQualityProfiles[] = {QualityProfile::auto_, QualityProfile::low,
                                                        QualityProfile::balanced, QualityProfile::high};

// Bits per second; the pacer adapts below it.
std::int64_t bitRateCeiling(QualityProfile profile, LinkClass link);
int maxFrameRate(QualityProfile profile);
// The display's refresh rate (60 when unknown), capped by the profile.
int captureFrameRate(std::optional<int> refreshRate, QualityProfile profile);
// Relay links start from what the phone's link reached before (at most the
// ceiling), or 1 Mbit/s; other links start at the ceiling (none).
std::optional<std::int64_t> startBitRate(LinkClass link, std::optional<std::int64_t> remembered,
                                         std::int64_t ceiling);

// Per phone and link class, the target the pacer had reached when a stream
// paused or ended. Lives only in the process.
class VideoRateMemory {
 public:
  static VideoRateMemory& shared();

  void remember(std::int64_t rate, const protocol::Uuid& device, LinkClass link);
  std::optional<std::int64_t> rate(const protocol::Uuid& device, LinkClass link) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<protocol::Uuid, std::map<LinkClass, std::int64_t>> rates_;
};

}  // namespace video
