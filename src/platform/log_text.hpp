#pragma once
// Text from outside (a phone's name, a backend's, keyring's or agent's
// message, a peer's error) made fit for a log line, so that nobody can forge
// a line of their own, move the terminal's cursor, or turn the line's text
// around: each C0 control (line breaks, ESC, BEL and NUL among them), DEL,
// C1 control and byte that is not part of well-formed UTF-8 is written as
// "\xNN", and each bidirectional formatting character (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) as "\uNNNN". Every public text
// argument of a log line passes through here (see logdetail::render), so no
// caller has to remember it.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends `text`, escaped, to `out`, up to `limit` bytes of output and never
// ending inside a character or an escape.
void appendLogSafe(std::string& out, std::string_view text, std::size_t limit = std::string::npos);

// For a backend's text, which may be long as well: escaped and at most 200
// bytes.
inline constexpr std::size_t maxLogTextBytes = 200;
std::string logSafe(std::string_view text);

}  // namespace platform
