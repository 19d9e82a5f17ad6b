/*
 * Copies newline-terminated lines from one descriptor to another, discarding those over the limit
 * and wiping buffers that held them. It blocks until the source ends or fails, then closes the
 * target but not the source.
 */
#include "launcher/host_channel_relay.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "security/crypto.hpp"

namespace launcher {

void relayHostChannel(int source, int target, std::size_t maxLine) {
  // The pending buffer holds at most maxLine bytes after each pass, plus at
  // most one read: it never needs to grow.
  auto readBuffer = std::make_unique<std::uint8_t[]>(maxLine + 1);
  // With maxLine 100, up to 100 bytes carried over plus a read of 100 make 200, which fits in the
  // 201 allocated.
  auto pending = std::make_unique<std::uint8_t[]>(2 * maxLine + 1);
  std::size_t pendingLength = 0;
  bool dropping = false;
  for (;;) {
    ssize_t n = ::read(source, readBuffer.get(), maxLine);
    if (n < 0 && errno == EINTR) continue;
    // End of input and read errors both stop the relay; an unterminated last line is not
    // forwarded.
    if (n <= 0) break;
    std::memcpy(pending.get() + pendingLength, readBuffer.get(), static_cast<std::size_t>(n));
    pendingLength += static_cast<std::size_t>(n);
    for (;;) {
      auto* newline = static_cast<std::uint8_t*>(std::memchr(pending.get(), '\n', pendingLength));
      if (!newline) break;
      const std::size_t lineLength = static_cast<std::size_t>(newline - pending.get()) + 1;
      // The length includes the newline. With maxLine 100, 100 bytes pending without a newline are
      // kept, but a newline arriving as byte 101 fails this test.
      if (!dropping && lineLength <= maxLine) {
        ssize_t written;
        do {
          written = ::write(target, pending.get(), lineLength);
        } while (written < 0 && errno == EINTR);
      }
      std::memmove(pending.get(), pending.get() + lineLength, pendingLength - lineLength);
      // After the shift, the vacated tail still holds old bytes, so it is cleared.
      security::crypto::wipe(std::span(pending.get() + pendingLength - lineLength, lineLength));
      pendingLength -= lineLength;
      // The newline just consumed ended any oversized line, so the next one counts again.
      dropping = false;
    }
    if (pendingLength > maxLine) {
      security::crypto::wipe(std::span(pending.get(), pendingLength));
      pendingLength = 0;
      // The rest of this line is still to come and must not pass for a short line of its own.
      dropping = true;
    }
  }
  security::crypto::wipe(std::span(readBuffer.get(), maxLine + 1));
  security::crypto::wipe(std::span(pending.get(), 2 * maxLine + 1));
  ::close(target);
}

}  // namespace launcher
