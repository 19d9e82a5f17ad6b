// A link's byte stream arriving in arbitrary pieces, some appended and some
// read straight into the frame under way as the transport does; a second
// parser fed the same bytes by appending only must see the same messages.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "check_reencoding.hpp"
#include "protocol/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  protocol::FrameParser parser;
  protocol::FrameParser appendOnly;
  while (input.remaining_bytes() > 0) {
    auto chunkSize = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
    const bool inPlace = input.ConsumeBool();
    auto chunk = input.ConsumeBytes<std::uint8_t>(chunkSize);
    auto expected = appendOnly.append(chunk);
    std::vector<protocol::ProtocolMessage> got;
    std::size_t used = 0;
    if (inPlace) {
      // As much of the chunk as fits the frame under way goes in place.
      auto space = parser.bodySpace(1, chunk.size());
      if (!space.empty()) {
        used = std::min(space.size(), chunk.size());
        std::copy_n(chunk.begin(), used, space.begin());
        got = parser.commit(used);
      }
    }
    auto messages = parser.append(protocol::ByteView(chunk).subspan(used));
    if (!messages) {
      if (messages.error().length <= protocol::maxFrameLength) std::abort();
      if (expected) std::abort();
      break;  // the link ends here
    }
    got.insert(got.end(), messages->begin(), messages->end());
    if (!expected || expected->size() != got.size()) std::abort();
    // Compared by their bytes: a decoded NaN never equals itself.
    for (std::size_t i = 0; i < got.size(); ++i)
      if ((*expected)[i].encodeFrame() != got[i].encodeFrame()) std::abort();
    if (parser.bufferedByteCount() != appendOnly.bufferedByteCount()) std::abort();
    for (const auto& message : got) {
      auto frame = message.encodeFrame();
      protocol::FrameParser reparser;
      auto back = reparser.append(frame);
      if (!back || back->size() != 1) std::abort();
      protocol::fuzzing::checkReencoding(message);
    }
  }
  return 0;
}
