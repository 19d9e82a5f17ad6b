#pragma once
// The phone's viewer report as one log line; the host does not act on it.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/link_class.hpp"
#include "protocol/payloads/video.hpp"

namespace video {

// "wifi", "cellular", "other", or "unknown" for any other code.
std::string_view viewerNetworkName(std::uint32_t code);
// key=value pairs in field order, separated by one blank.
std::string viewerReportLogLine(const protocol::ViewerReportPayload& report);
// What the session manager logs for each report ("viewer_report link=lan …").
std::string viewerReportLogMessage(protocol::LinkClass link, const protocol::ViewerReportPayload& report);

}  // namespace video
