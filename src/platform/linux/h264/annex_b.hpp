#pragma once
// H.264 byte-stream helpers: start-code NAL units to the length-prefixed
// form the phone receives, with the parameter sets taken out.
#include <optional>
#include <vector>

#include "protocol/bytes.hpp"

namespace platform::h264 {

// The NAL units of an Annex B byte stream, without their start codes.
std::vector<protocol::ByteView> splitAnnexB(protocol::ByteView stream);

struct SplitAccessUnit {
  std::optional<protocol::Bytes> sps;
  std::optional<protocol::Bytes> pps;
  bool hasIdr = false;
  protocol::Bytes lengthPrefixed;  // every other NAL unit but access unit delimiters
};
SplitAccessUnit splitAccessUnit(protocol::ByteView annexB);

inline int nalType(protocol::ByteView nal) { return nal.empty() ? -1 : (nal[0] & 0x1f); }

}  // namespace platform::h264
