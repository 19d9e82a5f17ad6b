#pragma once
// Text from outside (a backend's error code or message) made fit for a log
// line: at most 200 bytes, never ending inside a UTF-8 sequence, and each
// control character (C0, DEL, C1) written as "\xNN", so that nobody can
// forge a line of their own or flood the log.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t maxLogTextBytes = 200;
std::string logSafe(std::string_view text);

}  // namespace platform
