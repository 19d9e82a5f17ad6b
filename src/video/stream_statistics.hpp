#pragma once
// One period of a stream's statistics: the counters each owner hands over
// (and resets) become the phone's `streamStats` payload and, every fifth
// period, the "stream_stats" log line. The streamer runs the tick in its
// serial context; every counter below is taken and reset in one step under
// its owner's lock, so nothing is counted twice across periods.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/link_class.hpp"
#include "protocol/payloads/video.hpp"
#include "video/delivery_pacer.hpp"
#include "video/uptime.hpp"

namespace video {

// Coded pictures sent successfully during a period (the streamer's `sent`).
struct SentCounters {
  std::int64_t frames = 0;
  std::int64_t bytes = 0;
  Nanos waitedNanos = 0;
  Nanos sendNanos = 0;
  bool operator==(const SentCounters&) const = default;
};

// What the encoder's statistics hand over for a period.
struct EncoderPeriod {
  std::int64_t framesOut = 0;
  std::int64_t keyFrames = 0;
  Nanos encodeNanos = 0;
  bool operator==(const EncoderPeriod&) const = default;
};

struct StatsPeriod {
  std::int64_t captured = 0;
  std::optional<EncoderPeriod> encoder;  // none while there is no encoder
  SentCounters sent;
  std::int64_t dropped = 0;  // the outbox's drops since the last period
  std::int64_t width = 0;    // `streamSize` of the last opening
  std::int64_t height = 0;
  std::int64_t restarts = 0;
};

// Captured and encoded pictures in one period: the recovery ledger may be
// told that capture is healthy.
bool showsHealthyCapture(const StatsPeriod& period);
protocol::StreamStatsPayload streamStatsPayload(const StatsPeriod& period);

// The pacer's side of the log line, read when the line is written.
struct PacerReadings {
  std::int64_t targetBitRate = 0;
  std::int64_t skipped = 0;
  DeliveryPacer::AckPeriod acks;
  std::optional<Nanos> baseDelay;
};
PacerReadings takePacerReadings(DeliveryPacer& pacer);

std::string streamStatsLogLine(const protocol::StreamStatsPayload& payload, const PacerReadings& pacer,
                               protocol::LinkClass link, std::int64_t keyFrameRequests);

// The statistics task's count: every fifth tick also writes the log line.
struct StatsSchedule {
  std::int64_t ticks = 0;
  bool nextTickLogs() { return ++ticks % 5 == 0; }
};

}  // namespace video
