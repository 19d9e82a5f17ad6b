// The host's way onto the agent socket: only a server of this user, never a
// wait on a stuck one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "agent/agent_socket.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the listening descriptor, which the caller must close, or -1 once it has closed the
// socket itself. Nothing ever calls accept on it, so connections just pile up in its queue.
int listenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of the array; the zeroed address supplies the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class AgentSocket : public ::testing::Test {
 protected:
  AgentSocket() {
    char name[] = "/tmp/agent-sock-XXXXXX";
    root = ::mkdtemp(name);
  }
  ~AgentSocket() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(AgentSocket, ThePathsKeepTheirFixedSpelling) {
  auto environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/ada";
    return std::nullopt;
  };
  EXPECT_EQ(agent::agentSocketPath(environment), "/home/ada/Library/Application Support/Brennix/agent.sock");
}

TEST_F(AgentSocket, AServerOfThisUserAcceptsAndNoServerDoesNot) {
  const auto path = (root / "agent.sock").string();
  EXPECT_FALSE(agent::agentSocketAcceptsConnections(path));
  const int server = listenAt(path);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(agent::agentSocketAcceptsConnections(path));
  // A server whose backlog is full is not waited for.
  std::vector<int> clients;
  // Each connect that succeeds takes a place in the unaccepted queue until one is refused; 64 only
  // bounds the loop and is far above the backlog of 4.
  for (int i = 0; i < 64; ++i) {
    auto fd = agent::connectToAgent(path);
    if (!fd) break;
    clients.push_back(*fd);
  }
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(agent::agentSocketAcceptsConnections(path));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
  for (int fd : clients) ::close(fd);
  ::close(server);
}

TEST_F(AgentSocket, PathsOverTheLimitAreRefusedWithoutAConnect) {
  for (std::size_t length : {102u, 103u}) {
    std::string path = root.string() + "/";
    // Pads to the exact length: the root has 22 characters, 23 with the slash, so a length of 102
    // adds 79 letters.
    path += std::string(length - path.size(), 's');
    const int server = listenAt(path);
    ASSERT_GE(server, 0);
    // A server listens at both lengths, so the refusal at 103 comes from the length check and not
    // from a missing server.
    EXPECT_EQ(agent::agentSocketAcceptsConnections(path), length == 102) << length;
    ::close(server);
  }
}

TEST_F(AgentSocket, AServerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  const auto path = (root / "agent.sock").string();
  // mkdtemp makes the folder for its owner only; the other user must be able to create the socket
  // in it.
  fs::permissions(root, fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child must never return from the test body, or the fixture's destructor would remove the
  // root under the parent.
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int server = listenAt(path);
    char byte = server >= 0 ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has reported, so the connect below can't run before the socket is
  // listening.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  ::chmod(path.c_str(), 0777);
  EXPECT_EQ(agent::connectToAgent(path).error(), agent::AgentSocketError::foreignPeer);
  EXPECT_FALSE(agent::agentSocketAcceptsConnections(path));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(AgentSocket, APeerThatStopsReadingCostsAtMostTheDeadline) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  // Far more than the socket buffers hold, and nobody reads pair[1], so the send can't finish
  // before its 200 ms are over.
  const std::string big(8 * 1024 * 1024, 'x');
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(agent::sendWithin(pair[0], big, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << "the write waited on the peer";
  // A peer that is gone is an error, not a signal.
  ::close(pair[1]);
  EXPECT_FALSE(agent::sendWithin(pair[0], "line\n", 200ms));
  ::close(pair[0]);
}

}  // namespace
