#pragma once
// What the targets that build D-Bus messages out of fuzz input share: a bus
// to make messages on, and a reader that hands the input out byte by byte.
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// A bus that is started but never reaches a peer: enough to make messages.
inline sd_bus* unconnectedBus() {
  static sd_bus* made = [] {
    sd_bus* b = nullptr;
    int fds[2];
    if (sd_bus_new(&b) < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return b;
    if (sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0) return static_cast<sd_bus*>(nullptr);
    return b;
  }();
  return made;
}

// Closes whatever containers the input left open and seals the message,
// rewound for a reader; false when the message cannot be sealed.
inline bool sealForReading(sd_bus_message* m) {
  while (sd_bus_message_close_container(m) >= 0) {
  }
  return sd_bus_message_seal(m, 1, 0) >= 0 && sd_bus_message_rewind(m, 1) >= 0;
}

// The input read from the front; past its end every byte reads as 0.
struct ByteInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // A string of up to 15 bytes, its length taken from the input.
  std::string text() {
    std::string out;
    for (std::size_t n = byte() % 16; n > 0 && !empty(); --n) out += static_cast<char>(byte());
    return out;
  }
};

}  // namespace fuzzing
