/*
 * Keeps the queue and the key-frame bookkeeping under one mutex, so producers and the send loop
 * may call from different threads. A flush of pictures sets a waiting state in which frames are
 * refused until a key frame arrives through enqueue. Two more flags tie the requests for that key
 * frame to send attempts reported through noteProgress, so a stalled link is not asked again and
 * again. Drops are kept as a running total, which reports read as differences.
 */
#include "video/video_outbox.hpp"

#include <algorithm>
#include <utility>

namespace video {

using protocol::MessageKind;

bool VideoOutbox::coalesces(MessageKind kind) {
  switch (kind) {
    case MessageKind::pong:
    case MessageKind::displayList:
    case MessageKind::streamStats:
    case MessageKind::videoClock:
    case MessageKind::pointerShape:
    case MessageKind::pointerPosition:
      return true;
    default:
      return false;
  }
}

bool VideoOutbox::enqueue(protocol::ProtocolMessage message, Kind kind) {
  std::unique_lock guard(lock_);
  if (closed_) return false;
  const Nanos now = uptimeNanos(clock_);
  const auto isPicture = [](const Item& item) { return item.kind != Kind::control; };

  switch (kind) {
    case Kind::control: {
      if (coalesces(message.kind)) {
        auto same = std::find_if(items_.begin(), items_.end(),
                                 [&](const Item& item) { return item.message.kind == message.kind; });
        if (same != items_.end()) {
          // Keeps its place and its enqueue time: the waited time reported
          // for it is the longest any of the replaced versions waited.
          same->message = std::move(message);
          same->kind = Kind::control;
          return true;
        }
      }
      items_.push_back({std::move(message), Kind::control, now});
      return true;
    }
    case Kind::keyFrame: {
      // Control messages keep their places; only pictures are erased, and they count as dropped
      // although the key frame replaces them.
      droppedFrames_ += static_cast<std::int64_t>(std::erase_if(items_, isPicture));
      awaitingKeyFrame_ = false;
      items_.push_back({std::move(message), Kind::keyFrame, now});
      return true;
    }
    case Kind::frame: {
      if (awaitingKeyFrame_) {
        droppedFrames_ += 1;
        return false;
      }
      const auto pictures = static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), isPicture));
      if (pictures <= maxQueuedPictures) {
        items_.push_back({std::move(message), Kind::frame, now});
        return true;
      }
      // The extra one is the arriving frame, which is not queued either: with three pictures
      // waiting, the total rises by 4.
      droppedFrames_ += static_cast<std::int64_t>(std::erase_if(items_, isPicture)) + 1;
      awaitingKeyFrame_ = true;
      // Reached when a key frame ended the wait, but the queue filled again before any send
      // attempt; noteProgress then makes the withheld request.
      if (askedSinceProgress_) {
        askWithheld_ = true;
        return false;
      }
      askedSinceProgress_ = true;
      auto hook = onNeedKeyFrame_;
      // The hook runs unlocked because it may call back into the outbox, and this mutex cannot be
      // locked twice by one thread.
      guard.unlock();
      if (hook) hook();
      return false;
    }
  }
  return false;
}

std::optional<VideoOutbox::Taken> VideoOutbox::dequeue() {
  std::lock_guard guard(lock_);
  if (closed_ || items_.empty()) return std::nullopt;
  Item item = std::move(items_.front());
  items_.pop_front();
  return Taken{std::move(item.message), item.kind, elapsed(uptimeNanos(clock_), item.at)};
}

void VideoOutbox::noteProgress() {
  std::unique_lock guard(lock_);
  bool repeat = false;
  if (awaitingKeyFrame_) {
    repeat = std::exchange(askWithheld_, false);
    // A withheld request goes out now and counts as the one allowed until the next send attempt.
    askedSinceProgress_ = repeat;
  } else {
    askedSinceProgress_ = false;
    askWithheld_ = false;
  }
  if (!repeat) return;
  auto hook = onNeedKeyFrame_;
  guard.unlock();
  if (hook) hook();
}

void VideoOutbox::reset() {
  std::lock_guard guard(lock_);
  // Pictures cleared here do not enter the drop total, and a closed outbox stays closed.
  items_.clear();
  awaitingKeyFrame_ = false;
  askedSinceProgress_ = false;
  askWithheld_ = false;
}

void VideoOutbox::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  items_.clear();
}

std::int64_t VideoOutbox::takeDroppedSinceReport() {
  std::lock_guard guard(lock_);
  // With 7 drops in total and 4 already reported, this returns 3.
  const std::int64_t dropped = droppedFrames_ - reportedDrops_;
  reportedDrops_ = droppedFrames_;
  return dropped;
}

void VideoOutbox::setOnNeedKeyFrame(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  onNeedKeyFrame_ = std::move(hook);
}

std::size_t VideoOutbox::size() const {
  std::lock_guard guard(lock_);
  return items_.size();
}

}  // namespace video
