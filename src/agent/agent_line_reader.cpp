/*
 * Bytes from the socket gather in `pending`; each pass hands on the lines a newline completes and
 * keeps the unfinished rest for the next.
 */
#include "agent/agent_line_reader.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace agent {

LineReadEnd readLines(int fd, std::size_t chunk, std::size_t maxPending,
                      const std::function<bool(std::string&&)>& onLine) {
  std::vector<char> buffer(chunk);
  std::string pending;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is non-blocking for the writers' deadlines.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return LineReadEnd::error;
      continue;
    }
    // Text still in `pending` has no newline and is dropped.
    if (n == 0) return LineReadEnd::endOfStream;
    if (n < 0) return LineReadEnd::error;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1)
      if (!onLine(pending.substr(start, newline - start))) return LineReadEnd::stopped;
    pending.erase(0, start);
    // Only the unfinished rest is measured, so a complete line can exceed `maxPending`, by less
    // than one `chunk`.
    if (pending.size() > maxPending) return LineReadEnd::tooLong;
  }
}

}  // namespace agent
