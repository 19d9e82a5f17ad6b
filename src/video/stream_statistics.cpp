/*
 * Turns the raw counters of one period into the payload of stream statistics, and that payload
 * plus a snapshot of the pacer into a log line. takePacerReadings() gathers the pacer's values
 * first, so the formatting works on plain copies and doesn't touch the pacer.
 */
#include "video/stream_statistics.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace video {

namespace {

// Negative values become 0 and too large ones the maximum, where a bare cast would wrap around.
std::uint32_t clampedUInt32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Total nanoseconds to mean milliseconds: 30,000,000 over 10 frames is 3. No frames gives 0
// instead of a division by zero.
float meanMs(Nanos total, std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<float>(static_cast<double>(total) / static_cast<double>(count) / 1'000'000.0);
}

}  // namespace

// Capturing alone isn't enough: a frame must also have come out of the encoder, so a period
// without encoder figures is not healthy.
bool showsHealthyCapture(const StatsPeriod& period) {
  return period.captured >= 1 && period.encoder && period.encoder->framesOut >= 1;
}

protocol::StreamStatsPayload streamStatsPayload(const StatsPeriod& period) {
  // Without encoder figures a default EncoderPeriod stands in, so the payload is still filled
  // completely.
  const EncoderPeriod encoder = period.encoder.value_or(EncoderPeriod{});
  protocol::StreamStatsPayload p;
  // Counts are used as rates without dividing by a duration, so they are per-second figures only
  // for a period of one second.
  p.captureFPS = static_cast<float>(period.captured);
  p.encodedFPS = static_cast<float>(encoder.framesOut);
  p.sentFPS = static_cast<float>(period.sent.frames);
  p.droppedFrames = clampedUInt32(period.dropped);
  p.keyFrames = clampedUInt32(encoder.keyFrames);
  // Bytes times 8 over 1000 is bytes over 125: 250,000 bytes in a second are 2000 kbit/s.
  p.bitrateKbps = clampedUInt32(period.sent.bytes / 125);
  p.encodeMs = meanMs(encoder.encodeNanos, encoder.framesOut);
  p.queueMs = meanMs(period.sent.waitedNanos, period.sent.frames);
  p.sendMs = meanMs(period.sent.sendNanos, period.sent.frames);
  p.width = clampedUInt32(period.width);
  p.height = clampedUInt32(period.height);
  p.restarts = clampedUInt32(period.restarts);
  return p;
}

PacerReadings takePacerReadings(DeliveryPacer& pacer) {
  PacerReadings r;
  r.targetBitRate = pacer.targetBitRate();
  r.skipped = pacer.skipped();
  r.acks = pacer.takeAckPeriod();
  r.baseDelay = pacer.baseDelay();
  return r;
}

std::string streamStatsLogLine(const protocol::StreamStatsPayload& p, const PacerReadings& pacer,
                               protocol::LinkClass link, std::int64_t keyFrameRequests) {
  // -1 in the log means no base delay is known; a known one below a millisecond prints as 0.
  const long normalMs = pacer.baseDelay ? static_cast<long>(*pacer.baseDelay / nanosPerMilli) : -1;
  char line[640];
  // The casts make each argument match its format specifier, which variadic calls don't do by
  // themselves. Output beyond 639 characters is cut off, still terminated.
  std::snprintf(line, sizeof line,
                "stream_stats capture_fps=%f encoded_fps=%f sent_fps=%f dropped=%u keyframes=%u kbps=%u "
                "encode_ms=%f queue_ms=%f send_ms=%f size=%ux%u restarts=%u target_kbps=%ld paced_skips=%ld "
                "link=%s kf_requests=%ld acks=%ld ack_ms_max=%llu ack_ms_normal=%ld",
                static_cast<double>(p.captureFPS), static_cast<double>(p.encodedFPS), static_cast<double>(p.sentFPS),
                p.droppedFrames, p.keyFrames, p.bitrateKbps, static_cast<double>(p.encodeMs),
                static_cast<double>(p.queueMs), static_cast<double>(p.sendMs), p.width, p.height, p.restarts,
                static_cast<long>(pacer.targetBitRate / 1000), static_cast<long>(pacer.skipped),
                protocol::describe(link), static_cast<long>(keyFrameRequests), static_cast<long>(pacer.acks.count),
                static_cast<unsigned long long>(pacer.acks.max / nanosPerMilli), normalMs);
  return line;
}

}  // namespace video
