/*
 * Pumps one phone's video link for a bounded time, sorting each message by kind into the caller's
 * record. A config also sets up the decoder and a frame is decoded and acknowledged in the same
 * pass. Decoder and record both outlive the call, so a later call can carry on with them.
 */
#include "support/phone/video_watch.hpp"

namespace phone {

void watchVideo(TestPhone& phone, VideoDecoder& decoder, WatchedVideo& seen, std::chrono::milliseconds span,
                const std::function<bool()>& done, const std::function<void(int)>& step) {
  using protocol::MessageKind;
  const auto until = std::chrono::steady_clock::now() + span;
  for (int i = 0; std::chrono::steady_clock::now() < until && !(done && done()); ++i) {
    if (step) step(i);
    // The short wait lets `done`, `step` and the deadline get their turn on a silent link.
    auto message = phone.receiveSealed(std::chrono::milliseconds(20));
    if (!message) continue;
    if (message->kind == MessageKind::displayList) {
      seen.displayLists.push_back(*message->payloadAs<protocol::DisplayListPayload>());
    } else if (message->kind == MessageKind::videoConfig) {
      seen.configs.push_back(*message->payloadAs<protocol::VideoConfigPayload>());
      decoder.configure(seen.configs.back());
      seen.configured = true;
    } else if (message->kind == MessageKind::videoError) {
      seen.errors.push_back(message->payloadAs<protocol::VideoErrorPayload>()->reason);
    } else if (message->kind == MessageKind::pointerShape) {
      seen.shapes.push_back(*message->payloadAs<protocol::PointerShapePayload>());
    } else if (message->kind == MessageKind::pointerPosition) {
      seen.positions.push_back(*message->payloadAs<protocol::PointerPositionPayload>());
    } else if (message->kind == MessageKind::videoFrame) {
      const auto& frame = *message->payloadAs<protocol::VideoFramePayload>();
      // The order matters: a frame before its config never reaches the decoder, and after the
      // first malformed frame no later one is decoded, though each is still recorded and
      // acknowledged.
      seen.malformed = seen.malformed || !seen.configured || !decoder.decode(frame);
      seen.sequences.push_back(frame.sequence);
      if (frame.isKeyFrame) seen.keyFrameSentNanos.push_back(frame.sentNanos);
      // A zero stamp counts as absent. The difference is taken signed, so a send stamped before
      // its capture comes out negative instead of wrapping.
      if (frame.captureNanos && frame.sentNanos)
        seen.captureToSendNanos.push_back(std::int64_t(frame.sentNanos) - std::int64_t(frame.captureNanos));
      phone.sendSealed(protocol::ProtocolMessage::videoAck({frame.sequence}));
    }
  }
}

}  // namespace phone
