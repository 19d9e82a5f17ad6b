#include "protocol/transport/peer_bytes.hpp"

// The kernel's own header, in a file of its own: the C library's
// <netinet/tcp.h>, which Asio includes, has an older tcp_info without the
// byte counts, and the two cannot meet in one file.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace protocol {

bool peerHasSent(int descriptor) {
  if (descriptor < 0) return false;
  int waiting = 0;
  if (::ioctl(descriptor, FIONREAD, &waiting) == 0 && waiting > 0) return true;
  // Bytes a read has taken off the socket count as well before that read's
  // completion has run: on a busy host it can wait its turn a long while.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  return size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received &&
         info.tcpi_bytes_received > 0;
}

}  // namespace protocol
