#include "protocol/random.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace {

using Draw = std::array<std::uint8_t, 12>;

Draw draw() {
  Draw bytes{};
  protocol::secureRandomFill(bytes);
  return bytes;
}

// Draws of every size the host makes, many pools' worth: none repeats and
// none is left all zero (a pool handed out past its end, or wiped before it
// was read, would show as either).
TEST(SecureRandom, DrawsAcrossPoolRefillsNeverRepeat) {
  std::set<std::vector<std::uint8_t>> seen;
  const std::vector<std::size_t> sizes{12, 16, 32, 1, 64, 65, 500, 7};
  for (int round = 0; round < 400; ++round) {
    for (std::size_t size : sizes) {
      std::vector<std::uint8_t> bytes(size);
      protocol::secureRandomFill(bytes);
      if (size >= 12) {
        EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }));
        EXPECT_TRUE(seen.insert(bytes).second) << "repeated a draw of " << size << " bytes";
      }
    }
  }
}

// A child forked with a pool half used must not hand out what the parent
// hands out next.
TEST(SecureRandom, ForkedChildDrawsOtherBytesThanItsParent) {
  (void)draw();  // the pool is filled and partly used
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::array<Draw, 4> drawn{draw(), draw(), draw(), draw()};
    const bool written = ::write(pipes[1], drawn.data(), sizeof(drawn)) == ssize_t(sizeof(drawn));
    ::_exit(written ? 0 : 1);
  }
  ::close(pipes[1]);
  std::array<Draw, 4> parent{draw(), draw(), draw(), draw()};
  std::array<Draw, 4> fromChild{};
  std::size_t got = 0;
  auto* into = reinterpret_cast<char*>(fromChild.data());
  while (got < sizeof(fromChild)) {
    const auto n = ::read(pipes[0], into + got, sizeof(fromChild) - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(pipes[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, sizeof(fromChild));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const auto& a : parent)
    for (const auto& b : fromChild) EXPECT_NE(a, b);
}

}  // namespace
