#pragma once
// A deterministic, event-driven model of one video link driving the pacer and
// the outbox on virtual time: a 60 fps capture, an encoder that codes each
// admitted picture at the pacer's rate, a send loop that waits for each write,
// and a bottleneck link whose capacity and delay change on a schedule.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "support/virtual_time.hpp"
#include "video/delivery_pacer.hpp"
#include "video/video_outbox.hpp"

namespace video::simulation {

inline constexpr std::uint64_t msNanos = 1'000'000;
inline constexpr std::uint64_t secNanos = 1'000'000'000;

// From `from` on, the link carries `bitsPerSecond` with `roundTrip` delay.
struct LinkPhase {
  std::uint64_t from = 0;
  std::int64_t bitsPerSecond = 0;
  std::uint64_t roundTrip = 0;
};

struct Sample {
  std::uint64_t at = 0;
  std::int64_t target = 0;
};

struct Result {
  std::vector<Sample> targets;  // one per 100 ms
  std::size_t maxQueuedPictures = 0;
  std::int64_t decisions = 0;  // admission questions and acknowledgements
  std::int64_t framesSent = 0;
  std::int64_t keyFrames = 0;
  std::int64_t dropped = 0;

  // Mean target over [from, to).
  double meanTarget(std::uint64_t from, std::uint64_t to) const {
    double sum = 0;
    int n = 0;
    for (const auto& s : targets)
      if (s.at >= from && s.at < to) {
        sum += static_cast<double>(s.target);
        ++n;
      }
    return n ? sum / n : 0;
  }
  std::int64_t maxTarget(std::uint64_t from, std::uint64_t to) const {
    std::int64_t m = 0;
    for (const auto& s : targets)
      if (s.at >= from && s.at < to) m = std::max(m, s.target);
    return m;
  }
};

class Simulation {
 public:

  Simulation(std::vector<LinkPhase> phases, std::int64_t ceiling, bool lan, std::uint32_t seed,
             std::int64_t socketBufferBytes = 1024 * 1024)
      : socketBufferBytes_(socketBufferBytes),
        phases_(std::move(phases)),
        pacer_(DeliveryWindow(ceiling, std::nullopt, lan), clock_),
        outbox_(clock_),
        random_(seed) {
    encoderRate_ = pacer_.targetBitRate();
    outbox_.setOnNeedKeyFrame([this] {
      if (pacer_.admitKeyFrame()) forceKeyFrame_ = true;
    });
  }

  Result run(std::uint64_t duration) {
    schedule(0, Event::capture, 0);
    schedule(0, Event::sample, 0);
    forceKeyFrame_ = true;  // a stream opens with a key frame
    while (!events_.empty()) {
      const Event e = events_.top();
      events_.pop();
      if (e.at >= duration) break;
      clock_.advance(std::chrono::nanoseconds(e.at - now()));
      switch (e.type) {
        case Event::capture: onCapture(); break;
        case Event::sendDone: onSendDone(); break;
        case Event::ack: onAck(e.value); break;
        case Event::sample: result_.targets.push_back({now(), pacer_.targetBitRate()}); schedule(now() + 100 * msNanos, Event::sample, 0); break;
      }
    }
    result_.dropped = outbox_.takeDroppedSinceReport();
    return result_;
  }

 private:
  std::uint64_t now() const { return static_cast<std::uint64_t>(clock_.uptimeNow().time_since_epoch().count()); }
  struct Event {
    enum Type { capture, sendDone, ack, sample };
    std::uint64_t at = 0;
    std::uint64_t order = 0;
    Type type = capture;
    std::uint32_t value = 0;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  void schedule(std::uint64_t at, Event::Type type, std::uint32_t value) {
    events_.push({at, ++order_, type, value});
  }

  const LinkPhase& phase() const {
    const LinkPhase* current = &phases_.front();
    for (const auto& p : phases_)
      if (p.from <= now()) current = &p;
    return *current;
  }

  void onCapture() {
    schedule(now() + secNanos / 60, Event::capture, 0);
    ++result_.decisions;
    if (pacer_.admitPicture()) {
      if (pacer_.takeDeferredKeyFrame()) forceKeyFrame_ = true;
      encode();
    } else {
      holding_ = true;
    }
  }

  void encode() {
    holding_ = false;
    const bool key = std::exchange(forceKeyFrame_, false);
    // Rate control spends the bit rate over time: a picture after a gap gets
    // the gap's share (up to 100 ms), ±20 %; key frames cost three times more.
    const std::uint64_t gap =
        std::clamp<std::uint64_t>(now() - lastEncodeAt_, secNanos / 60, 100 * msNanos);
    lastEncodeAt_ = now();
    const double jitter = 0.8 + 0.4 * (static_cast<double>(random_() % 1000) / 1000.0);
    auto bytes = static_cast<std::int64_t>(static_cast<double>(encoderRate_) / 8.0 *
                                           (static_cast<double>(gap) / 1e9) * jitter);
    if (key) {
      bytes *= 3;
      ++result_.keyFrames;
    }
    protocol::VideoFramePayload frame;
    frame.isKeyFrame = key;
    frame.sequence = ++sequence_;
    frame.sampleData.resize(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1)));
    if (outbox_.enqueue(protocol::ProtocolMessage::videoFrame(std::move(frame)),
                        key ? VideoOutbox::Kind::keyFrame : VideoOutbox::Kind::frame))
      drain();
    result_.maxQueuedPictures = std::max(result_.maxQueuedPictures, outbox_.size());
  }

  void drain() {
    if (sending_) return;
    auto item = outbox_.dequeue();
    if (!item) return;
    sending_ = true;
    const auto* frame = item->message.payloadAs<protocol::VideoFramePayload>();
    const auto bytes = static_cast<std::int64_t>(frame->sampleData.size());
    pacer_.recordSent(frame->sequence, bytes);
    // The bottleneck drains in order at the phase's capacity; the write
    // completes once the frame fits in the socket buffer ahead of it.
    const LinkPhase& link = phase();
    const auto nanosFor = [&](double b) {
      return static_cast<std::uint64_t>(b * 8.0 / static_cast<double>(link.bitsPerSecond) * 1e9);
    };
    const std::uint64_t departs = std::max(now(), busyUntil_) + nanosFor(static_cast<double>(bytes));
    busyUntil_ = departs;
    const std::uint64_t bufferTime = nanosFor(static_cast<double>(socketBufferBytes_));
    const std::uint64_t written = std::max(now(), departs > bufferTime ? departs - bufferTime : 0);
    const std::uint64_t wobble = (random_() % 5) * msNanos;
    schedule(written, Event::sendDone, 0);
    schedule(departs + link.roundTrip + wobble, Event::ack, frame->sequence);
  }

  void onSendDone() {
    sending_ = false;
    ++result_.framesSent;
    outbox_.noteProgress();
    drain();
  }

  void onAck(std::uint32_t sequence) {
    ++result_.decisions;
    const auto outcome = pacer_.acknowledge(sequence);
    if (outcome.bitRate) encoderRate_ = *outcome.bitRate;
    if (outcome.sendKeyFrame) {
      forceKeyFrame_ = true;
      encode();
    } else if (outcome.sendPicture && holding_) {
      encode();
    }
  }

  std::int64_t socketBufferBytes_;
  std::vector<LinkPhase> phases_;
  support::VirtualClock clock_{std::chrono::nanoseconds(0)};
  DeliveryPacer pacer_;
  VideoOutbox outbox_;
  std::mt19937 random_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::uint64_t order_ = 0;
  std::uint64_t busyUntil_ = 0;
  std::uint64_t lastEncodeAt_ = 0;
  std::int64_t encoderRate_ = 0;
  std::uint32_t sequence_ = 0;
  bool forceKeyFrame_ = false;
  bool holding_ = false;
  bool sending_ = false;
  Result result_;
};

}  // namespace video::simulation
