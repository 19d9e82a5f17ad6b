#include "protocol/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace protocol {

void secureRandomFill(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the secure random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

std::array<std::uint8_t, 32> randomBytes() {
  std::array<std::uint8_t, 32> bytes{};
  secureRandomFill(bytes);
  return bytes;
}

}  // namespace protocol
