#pragma once
// Copies the host's private channel from the launcher's stdin to the
// runtime's stdin, whole lines only: a line of at most `maxLine` bytes (its
// line feed included) arrives in one write, a longer one never arrives, and
// an unfinished last line is dropped. Two fixed buffers, wiped at the end:
// the lines carry tokens and keys.
#include <cstddef>

namespace launcher {

inline constexpr std::size_t hostChannelMaxLine = 4096;

// Returns when `source` ends or fails (EINTR is retried), after closing
// `target`. Write failures are ignored line by line.
void relayHostChannel(int source, int target, std::size_t maxLine = hostChannelMaxLine);

}  // namespace launcher
