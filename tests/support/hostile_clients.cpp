/*
 * Keeps a fixed set of loopback connections open from one background thread. Each round connects
 * the slots that have no socket, sends a due trickle byte, then polls for sockets the other side
 * has closed and frees their slots for the next round. The slots belong to that thread alone; only
 * the stop flag and the connection count are shared, both atomic.
 */
#include "support/hostile_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace support {

namespace {

// Binding to the source address with port 0 leaves the choice of source port to the kernel.
// Returns -1 if a step fails, with the socket closed.
int connectFrom(const std::string& source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Slot {
  std::string source;
  int fd = -1;
  bool trickles = false;
  std::size_t sent = 0;
  std::chrono::steady_clock::time_point nextByte{};
};

}  // namespace

// The thread starts in the initializer list, which works because thread_ is declared last and the
// members run() uses are ready by then.
HostileClients::HostileClients(Options options) : options_(std::move(options)), thread_([this] { run(); }) {}

HostileClients::~HostileClients() {
  stop_ = true;
  thread_.join();
}

void HostileClients::run() {
  std::vector<Slot> slots;
  for (const auto& source : options_.sources)
    for (int i = 0; i < options_.socketsPerSource; ++i) slots.push_back({source});
  if (!options_.trickle.empty()) slots.push_back({options_.trickleSource, -1, true});

  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& slot : slots) {
      if (slot.fd >= 0) continue;
      slot.fd = connectFrom(slot.source, options_.port);
      if (slot.fd < 0) continue;
      ++connections_;
      // A new connection begins the trickle afresh: with three bytes, the fourth send repeats the
      // first.
      slot.sent = 0;
      slot.nextByte = now + std::chrono::seconds(1);
    }
    for (auto& slot : slots) {
      if (!slot.trickles || slot.fd < 0 || now < slot.nextByte) continue;
      const auto byte = options_.trickle[slot.sent % options_.trickle.size()];
      (void)!::send(slot.fd, &byte, 1, MSG_NOSIGNAL);
      ++slot.sent;
      slot.nextByte = now + std::chrono::seconds(1);
    }
    std::vector<pollfd> polled;
    // An fd of -1 is skipped by poll, so empty slots can stay in and both vectors share their
    // indexes.
    for (const auto& slot : slots) polled.push_back({slot.fd, static_cast<short>(slot.fd >= 0 ? POLLIN : 0), 0});
    if (::poll(polled.data(), polled.size(), 5) <= 0) continue;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fd < 0 || polled[i].revents == 0) continue;
      char drain[256];
      const auto n = ::recv(slots[i].fd, drain, sizeof drain, MSG_DONTWAIT);
      // Received data is thrown away. End of file (0) or another error falls through to the close.
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      // Closed by the Mac: back in at once.
      ::close(slots[i].fd);
      slots[i].fd = -1;
    }
  }
  for (auto& slot : slots)
    if (slot.fd >= 0) ::close(slot.fd);
}

}  // namespace support
