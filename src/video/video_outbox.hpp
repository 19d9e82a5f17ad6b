#pragma once
// The locked queue between a link's message producers (encoder output,
// pointer feed, statistics, status texts, pings) and its single send loop.
// When the link falls behind, newer control messages replace queued ones, a
// key frame flushes queued pictures, and a frame that finds three pictures
// waiting flushes them all and asks for a key frame.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/clock.hpp"
#include "protocol/message.hpp"
#include "video/uptime.hpp"

namespace video {

class VideoOutbox {
 public:
  enum class Kind { control, keyFrame, frame };

  struct Item {
    protocol::ProtocolMessage message;
    Kind kind = Kind::control;
    Nanos at = 0;
  };

  struct Taken {
    protocol::ProtocolMessage message;
    Kind kind = Kind::control;
    Nanos waited = 0;
  };

  static constexpr std::size_t maxQueuedPictures = 2;  // a third one flushes

  explicit VideoOutbox(const platform::Clock& clock) : clock_(clock) {}

  // True when queued; the caller then starts the send loop.
  bool enqueue(protocol::ProtocolMessage message, Kind kind);
  std::optional<Taken> dequeue();
  // After every send attempt, successful or not.
  void noteProgress();
  void reset();
  // Final: later enqueues are refused and the send loop finds nothing.
  void close();
  std::int64_t takeDroppedSinceReport();
  void setOnNeedKeyFrame(std::function<void()> hook);
  std::size_t size() const;

  static bool coalesces(protocol::MessageKind kind);

 private:

  const platform::Clock& clock_;
  std::function<void()> onNeedKeyFrame_;
  mutable std::mutex lock_;
  std::deque<Item> items_;
  bool awaitingKeyFrame_ = false;
  bool askedSinceProgress_ = false;
  bool askWithheld_ = false;
  std::int64_t droppedFrames_ = 0;
  bool closed_ = false;
  std::int64_t reportedDrops_ = 0;
};

}  // namespace video
