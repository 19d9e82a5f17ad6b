// The agent socket's line reader over any bytes, read in chunks of any size
// with any limit on an unfinished line: the lines it hands on are exactly
// the stream's complete lines, in order, none longer than the limit allows,
// until the stream ends or a line outgrows the limit.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/agent_line_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t maxPending = data[1] % 128;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  for (std::size_t sent = 0; sent < stream.size();) {
    const auto n = ::send(fds[1], stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  std::string joined;
  const auto end = agent::readLines(fds[0], chunk, maxPending, [&](std::string&& line) {
    if (line.find('\n') != std::string::npos || line.size() > maxPending + chunk) std::abort();
    joined += line;
    joined += '\n';
    return true;
  });
  ::close(fds[0]);
  ::close(fds[1]);
  if (!stream.starts_with(joined)) std::abort();
  const auto lastNewline = stream.rfind('\n');
  const std::size_t complete = lastNewline == std::string_view::npos ? 0 : lastNewline + 1;
  switch (end) {
    case agent::LineReadEnd::endOfStream:
      if (joined.size() != complete || stream.size() - complete > maxPending) std::abort();
      break;
    case agent::LineReadEnd::tooLong:
      if (stream.size() - joined.size() <= maxPending) std::abort();
      break;
    case agent::LineReadEnd::error:
    case agent::LineReadEnd::stopped: std::abort();
  }
  return 0;
}
