// A link's byte stream arriving in arbitrary pieces.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "check_reencoding.hpp"
#include "protocol/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  protocol::FrameParser parser;
  while (input.remaining_bytes() > 0) {
    auto chunkSize = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
    auto chunk = input.ConsumeBytes<std::uint8_t>(chunkSize);
    auto messages = parser.append(chunk);
    if (!messages) {
      if (messages.error().length <= protocol::maxFrameLength) std::abort();
      break;  // the link ends here
    }
    for (const auto& message : *messages) {
      auto frame = message.encodeFrame();
      protocol::FrameParser reparser;
      auto back = reparser.append(frame);
      if (!back || back->size() != 1) std::abort();
      protocol::fuzzing::checkReencoding(message);
    }
  }
  return 0;
}
