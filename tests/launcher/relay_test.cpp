// The host channel relay over packet sockets, where every write is one
// packet, so the test sees exactly what each write carried, and every read
// gets at most one packet of the source.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "launcher/host_channel_relay.hpp"

namespace {

using namespace std::chrono_literals;

struct Relay {
  int source[2];
  int target[2];
  Relay() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, source), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, target), 0);
    int size = 1 << 20;
    ::setsockopt(target[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(target[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Relay() {
    ::close(source[1]);
    ::close(target[1]);
  }
  // Each string is one read of the relay's source; then the source ends.
  // What the relay wrote, one string per write.
  std::vector<std::string> run(const std::vector<std::string>& reads, std::size_t maxLine = 4096) {
    std::thread relay(launcher::relayHostChannel, source[0], target[0], maxLine);
    for (const auto& chunk : reads) EXPECT_EQ(::send(source[1], chunk.data(), chunk.size(), 0), ssize_t(chunk.size()));
    ::shutdown(source[1], SHUT_WR);
    relay.join();
    ::close(source[0]);
    std::vector<std::string> writes;
    char buffer[70000];
    for (;;) {
      ssize_t n = ::recv(target[1], buffer, sizeof buffer, 0);
      if (n <= 0) break;  // the relay closed its target
      writes.emplace_back(buffer, std::size_t(n));
    }
    return writes;
  }
};

std::vector<std::string> bytes(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

TEST(HostChannelRelay, PassesWholeLinesOfAtMostTheLimitAndNothingElse) {
  const std::string line4096 = std::string(4095, 'a') + "\n";
  const std::string line4097 = std::string(4096, 'b') + "\n";
  const std::string long10000 = std::string(10000, 'c');
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    std::size_t maxLine = 4096;
  };
  const Case cases[] = {
      {"a line of exactly 4096 bytes", {line4096}, {line4096}},
      {"4097 bytes are dropped with their line feed", {line4097.substr(0, 4096), line4097.substr(4096), "x\n"}, {"x\n"}},
      {"a 10,000-byte line arriving in pieces, then a short one",
       {long10000.substr(0, 4096), long10000.substr(4096, 4096), long10000.substr(8192), "\nshort\n"},
       {"short\n"}},
      {"two lines in one read are two writes", {"one\ntwo\n"}, {"one\n", "two\n"}},
      {"one byte per read is still one write", bytes("{\"type\":\"x\"}\n"), {"{\"type\":\"x\"}\n"}},
      {"an unfinished last line is dropped", {"done\nhalf"}, {"done\n"}},
      {"an empty line passes as one byte", {"\n"}, {"\n"}},
      {"bytes that are not UTF-8 pass unchanged", {"\xff\xfe\r\n"}, {"\xff\xfe\r\n"}},
      {"with no room at all nothing is read", {"a\n"}, {}, 0},
      {"a small limit", {"ab\n", "abc", "\nd\n"}, {"ab\n", "d\n"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Relay relay;
    EXPECT_EQ(relay.run(c.reads, c.maxLine), c.writes);
  }
}

TEST(HostChannelRelay, AnInterruptedReadDoesNotEndTheRelay) {
  struct sigaction action{};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the read sees EINTR
  struct sigaction previous{};
  ::sigaction(SIGUSR1, &action, &previous);

  Relay relay;
  std::atomic<bool> done = false;
  std::thread thread([&] {
    launcher::relayHostChannel(relay.source[0], relay.target[0], 4096);
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) {
    ::pthread_kill(thread.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(done);
  ASSERT_EQ(::send(relay.source[1], "after\n", 6, 0), 6);
  ::shutdown(relay.source[1], SHUT_WR);
  thread.join();
  char buffer[64];
  EXPECT_EQ(::recv(relay.target[1], buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "after\n");
  ::close(relay.source[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
