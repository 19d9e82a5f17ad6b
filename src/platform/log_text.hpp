#pragma once
// Text from outside (a phone's name, a backend's, keyring's or agent's
// message, a peer's error) made fit for a log line, so that nobody can forge
// a line of their own, move the terminal's cursor, or turn the line's text
// around, and so that every line reads back as exactly one text:
//   - a backslash is written "\\", so that an escape is never the text's own;
//   - each C0 control (line breaks, ESC, BEL and NUL among them), DEL and
//     byte that is not part of well-formed UTF-8 as "\xNN", the byte;
//   - each C1 control (U+0085, the next line, among them), the line and
//     paragraph separators U+2028 and U+2029 and each bidirectional
//     formatting character (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
//     to U+2069) as "\uNNNN", the code point.
// Every public text argument of a log line passes through here (see
// logdetail::render), so no caller has to remember it.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends `text`, escaped, to `out`, up to `limit` bytes of output and never
// ending inside a character or an escape.
void appendLogSafe(std::string& out, std::string_view text, std::size_t limit = std::string::npos);

}  // namespace platform
