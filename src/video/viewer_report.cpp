/*
 * Turns a viewer report into text: a table pairs keys with numbers, a loop writes the pairs, and
 * the network name and late-input count follow separately. The message function puts the link's
 * name in front. No state is kept between calls.
 */
#include "video/viewer_report.hpp"

#include <utility>

namespace video {

std::string_view viewerNetworkName(std::uint32_t code) {
  switch (code) {
    case 1: return "wifi";
    case 2: return "cellular";
    case 3: return "other";
    default: return "unknown";
  }
}

std::string viewerReportLogLine(const protocol::ViewerReportPayload& r) {
  // The row order is the order of the keys in the log line, so moving a row changes the line.
  const std::pair<const char*, std::uint32_t> fields[] = {
      {"rx_fps", r.receivedFPS},
      {"shown_fps", r.renderedFPS},
      {"kbps", r.receivedKbps},
      {"transit_p50_ms", r.transitP50Ms},
      {"transit_p95_ms", r.transitP95Ms},
      {"arrival_p50_ms", r.arrivalP50Ms},
      {"arrival_p95_ms", r.arrivalP95Ms},
      {"input_p50_ms", r.inputP50Ms},
      {"input_p95_ms", r.inputP95Ms},
      {"gap_max_ms", r.maxFrameGapMs},
      {"stale", r.staleDropped},
      {"resyncs", r.resyncs},
      {"decode_failures", r.decodeFailures},
      {"stalls", r.stalls},
      {"recovered", r.recovered},
      {"watchdog_closes", r.watchdogCloses},
      {"silence_max_ms", r.longestSilenceMs},
      {"last_recovery_ms", r.lastRecoveryMs},
      {"window_ms", r.recoveryWindowMs},
      {"rtt_ms", r.roundTripMs},
      {"rto_ms", r.retransmissionTimeoutMs},
  };
  std::string line;
  for (const auto& [key, value] : fields) {
    line += key;
    line += '=';
    line += std::to_string(value);
    line += ' ';
  }
  // The loop leaves a blank after each pair, so this key needs none in front. Network code 2 with
  // three late inputs ends the line as "network=cellular input_late=3", without a trailing blank.
  line += "network=";
  line += viewerNetworkName(r.network);
  line += " input_late=";
  line += std::to_string(r.inputLate);
  return line;
}

std::string viewerReportLogMessage(protocol::LinkClass link, const protocol::ViewerReportPayload& report) {
  return std::string("viewer_report link=") + protocol::describe(link) + " " + viewerReportLogLine(report);
}

}  // namespace video
