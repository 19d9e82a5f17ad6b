// The relay on arbitrary host bytes, cut into reads by the input itself:
// whatever arrives must be whole lines of at most the limit, in order.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "launcher/host_channel_relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t maxLine = 1 + data[0] % 64;
  int source[2], target[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, source) != 0) return 0;
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, target) != 0) {
    ::close(source[0]);
    ::close(source[1]);
    return 0;
  }
  std::thread relay(launcher::relayHostChannel, source[0], target[0], maxLine);
  // Each chunk is one read: a length byte, then that many bytes (at most
  // the limit, which a read never exceeds).
  std::size_t at = 1;
  while (at < size) {
    std::size_t length = std::min<std::size_t>(data[at] % (maxLine + 1), size - at - 1);
    ++at;
    if (length > 0) (void)::send(source[1], data + at, length, 0);
    at += length;
  }
  ::shutdown(source[1], SHUT_WR);
  char buffer[128];
  for (;;) {
    ssize_t n = ::recv(target[1], buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (std::size_t(n) > maxLine || buffer[n - 1] != '\n') std::abort();
    for (ssize_t i = 0; i + 1 < n; ++i)
      if (buffer[i] == '\n') std::abort();
  }
  relay.join();
  ::close(source[0]);
  ::close(source[1]);
  ::close(target[1]);
  return 0;
}
