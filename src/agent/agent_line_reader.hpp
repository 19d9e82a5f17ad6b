#pragma once
// The read side of one agent socket, on a thread of its own: complete lines
// go to `onLine`; reading stops at the end of the stream, on an error, when
// an unfinished line outgrows `maxPending` bytes, or when `onLine` answers
// false.
//
// The descriptor belongs to the reader: whoever wants the connection gone
// shuts it down (waking the reader), and the reader closes it when it ends,
// so a descriptor number is never closed while another thread still waits
// on it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace agent {

enum class LineReadEnd { endOfStream, error, tooLong, stopped };

// Runs on the calling thread until reading stops; does not close `fd`.
LineReadEnd readLines(int fd, std::size_t chunk, std::size_t maxPending,
                      const std::function<bool(std::string&&)>& onLine);

}  // namespace agent
