/*
 * Cuts an H.264 start-code stream into NAL units, as views into the caller's bytes that must not
 * outlive them, then copies out the parameter sets, drops delimiters and writes the rest behind
 * 32-bit lengths.
 */
#include "platform/linux/h264/annex_b.hpp"

#include "protocol/byte_codec.hpp"

namespace platform::h264 {

std::vector<protocol::ByteView> splitAnnexB(protocol::ByteView stream) {
  std::vector<protocol::ByteView> units;
  const std::size_t n = stream.size();
  std::size_t i = 0;
  std::optional<std::size_t> start;
  while (i + 2 < n) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start) {
        // In 00 00 00 01 67 00 00 01 68 the second code is found at 5, so the first unit is the
        // one byte at 4.
        std::size_t end = i;
        // A zero before the code belongs to a four-byte start code.
        while (end > *start && stream[end - 1] == 0) --end;
        if (end > *start) units.push_back(stream.subspan(*start, end - *start));
      }
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  // The last unit runs to the end of the stream; a start code with nothing after it adds none.
  if (start && *start < n) units.push_back(stream.subspan(*start));
  return units;
}

SplitAccessUnit splitAccessUnit(protocol::ByteView annexB) {
  SplitAccessUnit result;
  for (auto nal : splitAnnexB(annexB)) {
    switch (nalType(nal)) {
      case 7: result.sps = protocol::Bytes(nal.begin(), nal.end()); break;
      case 8: result.pps = protocol::Bytes(nal.begin(), nal.end()); break;
      case 9: break;  // access unit delimiter
      default:
        if (nalType(nal) == 5) result.hasIdr = true;
        protocol::appendUInt32(result.lengthPrefixed, static_cast<std::uint32_t>(nal.size()));
        protocol::appendRaw(result.lengthPrefixed, nal);
        break;
    }
  }
  return result;
}

}  // namespace platform::h264
