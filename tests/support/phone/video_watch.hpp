#pragma once
// The phone watching its video link for a while: every frame acknowledged
// and decoded, and what arrived kept for the test to look at.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/payloads/video.hpp"
#include "protocol/video_payloads.hpp"
#include "support/phone/test_phone.hpp"
#include "support/phone/video_decoder.hpp"

namespace phone {

struct WatchedVideo {
  std::vector<protocol::DisplayListPayload> displayLists;
  std::vector<protocol::VideoConfigPayload> configs;
  std::vector<std::uint32_t> sequences;  // of the frames, in arrival order
  std::vector<std::uint64_t> keyFrameSentNanos;  // the host's send stamps of the key frames
  // Each frame's capture to send on the host's clock, where it stamped both.
  std::vector<std::int64_t> captureToSendNanos;
  std::vector<std::string> errors;       // videoError reasons
  std::vector<protocol::PointerShapePayload> shapes;
  std::vector<protocol::PointerPositionPayload> positions;
  // A videoConfig has come; a frame before any is malformed. A watch that
  // continues a stream already configured starts with this set.
  bool configured = false;
  // A frame before its config, or one the decoder refused.
  bool malformed = false;
};

// Receives for `span`, or until `done` holds; `step` runs with a counter
// before each wait for a message (20 ms at most).
void watchVideo(TestPhone& phone, VideoDecoder& decoder, WatchedVideo& seen, std::chrono::milliseconds span,
                const std::function<bool()>& done = {}, const std::function<void(int)>& step = {});

}  // namespace phone
