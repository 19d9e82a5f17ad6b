/*
 * Checks how the raw counts of a period become the figures sent and logged. A StatsPeriod goes
 * through streamStatsPayload() to streamStatsLogLine(), which adds the pacer's readings, the link
 * class and the key frame requests; viewer reports have their own formatter. Whole log lines are
 * compared, so the names, order and number format of the fields are all fixed here.
 */
#include <gtest/gtest.h>

#include "nanos.hpp"
#include "support/virtual_time.hpp"
#include "video/stream_statistics.hpp"
#include "video/viewer_report.hpp"

namespace video {
namespace {

using namespace std::chrono_literals;

using testing::ms;

TEST(StreamStatisticsTest, OneBusySecond) {
  StatsPeriod period;
  period.captured = 60;
  // Times are totals over the period and the payload holds averages: 58 * 4 ms over 58 encoded
  // frames gives 4 ms. The 250'000 bytes sent are 2'000'000 bits, hence 2000 kbps for one second.
  period.encoder = EncoderPeriod{58, 2, 58 * 4 * ms};
  period.sent = {57, 250'000, 57 * 3 * ms, 57 * 2 * ms};
  period.dropped = 3;
  period.width = 1920;
  period.height = 1080;
  period.restarts = 1;
  const auto p = streamStatsPayload(period);
  EXPECT_EQ(p.captureFPS, 60.0f);
  EXPECT_EQ(p.encodedFPS, 58.0f);
  EXPECT_EQ(p.sentFPS, 57.0f);
  EXPECT_EQ(p.bitrateKbps, 2000u);
  EXPECT_EQ(p.droppedFrames, 3u);
  EXPECT_EQ(p.keyFrames, 2u);
  EXPECT_FLOAT_EQ(p.encodeMs, 4.0f);
  EXPECT_FLOAT_EQ(p.queueMs, 3.0f);
  EXPECT_FLOAT_EQ(p.sendMs, 2.0f);
  EXPECT_EQ(p.width, 1920u);
  EXPECT_EQ(p.restarts, 1u);
  EXPECT_TRUE(showsHealthyCapture(period));
}

TEST(StreamStatisticsTest, QuietPeriods) {
  StatsPeriod nothingSent;
  nothingSent.captured = 10;
  // With no frame encoded or sent, the averages must come out as 0 instead of dividing by zero.
  // Captured frames alone do not count as healthy capture.
  nothingSent.encoder = EncoderPeriod{0, 0, 0};
  const auto quiet = streamStatsPayload(nothingSent);
  EXPECT_EQ(quiet.queueMs, 0.0f);
  EXPECT_EQ(quiet.sendMs, 0.0f);
  EXPECT_EQ(quiet.encodeMs, 0.0f);
  EXPECT_FALSE(showsHealthyCapture(nothingSent));

  // A missing encoder reads as zeros in the payload, while the size and restarts still come
  // through.
  StatsPeriod asleep;  // no encoder
  asleep.captured = 5;
  asleep.width = 800;
  asleep.height = 600;
  asleep.restarts = 2;
  const auto p = streamStatsPayload(asleep);
  EXPECT_EQ(p.encodedFPS, 0.0f);
  EXPECT_EQ(p.keyFrames, 0u);
  EXPECT_EQ(p.width, 800u);
  EXPECT_EQ(p.restarts, 2u);
  EXPECT_FALSE(showsHealthyCapture(asleep));
}

TEST(StreamStatisticsTest, EveryFifthTickLogs) {
  StatsSchedule schedule;
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += schedule.nextTickLogs() ? 'L' : '.';
  // Four ticks stay silent before each one that logs, the first included.
  EXPECT_EQ(pattern, "....L....L");
}

TEST(StreamStatisticsTest, LogLine) {
  protocol::StreamStatsPayload p;
  p.captureFPS = 60;
  p.encodedFPS = 58;
  p.sentFPS = 57.5f;
  p.droppedFrames = 1;
  p.keyFrames = 2;
  p.bitrateKbps = 2000;
  p.encodeMs = 4.25f;
  p.width = 1920;
  p.height = 1080;
  // Units are cut, not rounded: 2'345'678 bits become 2345 kbps, 48'900'000 ns become 48 ms and
  // 21'500'000 ns become 21 ms.
  PacerReadings pacer{2'345'678, 7, {12, 48'900'000}, 21'500'000};
  EXPECT_EQ(streamStatsLogLine(p, pacer, protocol::LinkClass::relay, 3),
            "stream_stats capture_fps=60.000000 encoded_fps=58.000000 sent_fps=57.500000 dropped=1 keyframes=2 "
            "kbps=2000 encode_ms=4.250000 queue_ms=0.000000 send_ms=0.000000 size=1920x1080 restarts=0 "
            "target_kbps=2345 paced_skips=7 link=relay kf_requests=3 acks=12 ack_ms_max=48 ack_ms_normal=21");
  // An unknown base delay is written as -1, so the field stays in the line and differs from a real
  // zero.
  pacer.baseDelay.reset();
  EXPECT_TRUE(streamStatsLogLine(p, pacer, protocol::LinkClass::lan, 0).ends_with(" ack_ms_normal=-1"));
}

TEST(StreamStatisticsTest, PacerReadingsResetOnlyTheAckPeriod) {
  support::VirtualClock clock(10s);
  DeliveryPacer pacer(DeliveryWindow(10'000'000, 1'000'000, false), clock);
  pacer.recordSent(1, 100);
  clock.advance(30ms);
  pacer.acknowledge(1);
  const auto first = takePacerReadings(pacer);
  EXPECT_EQ(first.acks, (DeliveryPacer::AckPeriod{1, 30 * ms}));
  EXPECT_EQ(first.baseDelay, 30 * ms);
  // Taking the readings also clears the ack period, so a second call at once sees no acks. The
  // base delay and target rate describe the link over a longer time and remain. Two readers of one
  // pacer would therefore take acks from each other.
  const auto second = takePacerReadings(pacer);
  EXPECT_EQ(second.acks, (DeliveryPacer::AckPeriod{0, 0}));
  EXPECT_EQ(second.baseDelay, 30 * ms);
  EXPECT_EQ(second.targetBitRate, first.targetBitRate);
}

TEST(ViewerReportTest, LogLineNamesEveryFieldInOrder) {
  protocol::ViewerReportPayload r;
  r.receivedFPS = 60;
  r.renderedFPS = 59;
  r.receivedKbps = 4000;
  r.roundTripMs = 25;
  r.network = 2;
  r.inputLate = 1;
  // Fields left unset are written as 0 and not omitted, so each line has the same shape.
  EXPECT_EQ(viewerReportLogLine(r),
            "rx_fps=60 shown_fps=59 kbps=4000 transit_p50_ms=0 transit_p95_ms=0 arrival_p50_ms=0 arrival_p95_ms=0 "
            "input_p50_ms=0 input_p95_ms=0 gap_max_ms=0 stale=0 resyncs=0 decode_failures=0 stalls=0 recovered=0 "
            "watchdog_closes=0 silence_max_ms=0 last_recovery_ms=0 window_ms=0 rtt_ms=25 rto_ms=0 network=cellular "
            "input_late=1");
  // A number without a name, such as 7, is logged as unknown and does not fail the report.
  r.network = 7;
  EXPECT_NE(viewerReportLogLine(r).find(" network=unknown "), std::string::npos);
  r.network = 0;
  EXPECT_TRUE(viewerReportLogMessage(protocol::LinkClass::remote, r).starts_with("viewer_report link=remote rx_fps=60 "));
}

}  // namespace
}  // namespace video
