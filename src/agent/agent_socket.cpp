/*
 * Works out where the agent's socket lies, connects to it and writes to it under a time limit. The
 * probe and a real connection both go through connectToAgent, which checks the path, connects
 * without blocking and asks the kernel who serves the other end. A failure after the socket is
 * opened closes it, so the caller owns a descriptor only on success.
 */
#include "agent/agent_socket.hpp"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace agent {

namespace {

std::filesystem::path homeFolder(const platform::EnvironmentLookup& environment) {
  if (auto home = environment("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The call can return 0 with `found` null when the user has no entry, so both are tested. The
  // folder string lies inside `buffer` and is copied into the returned path.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

}  // namespace

std::filesystem::path agentFolder(const platform::EnvironmentLookup& environment) {
  return homeFolder(environment) / "Library" / "Application Support" / "Brennix";
}

std::filesystem::path agentSocketPath(const platform::EnvironmentLookup& environment) {
  return agentFolder(environment) / "agent.sock";
}

std::expected<int, AgentSocketError> connectToAgent(std::string_view path) {
  // A path of 102 bytes makes 103 with its zero and passes; 103 bytes are refused. A zero inside
  // the path would cut it short and name another socket.
  if (path.size() + 1 > maxSocketPathBytes || path.size() >= sizeof(sockaddr_un::sun_path) ||
      path.find('\0') != std::string_view::npos)
    return std::unexpected(AgentSocketError::pathTooLong);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(AgentSocketError::failed);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return std::unexpected(AgentSocketError::unavailable);
  }
  // The credentials of whoever called listen() on the path.
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
    ::close(fd);
    return std::unexpected(AgentSocketError::failed);
  }
  if (peer.uid != ::getuid()) {
    ::close(fd);
    return std::unexpected(AgentSocketError::foreignPeer);
  }
  return fd;
}

bool agentSocketAcceptsConnections(std::string_view path) {
  auto fd = connectToAgent(path);
  if (!fd) return false;
  ::close(*fd);
  return true;
}

bool sendWithin(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      // A timeout goes round for one last send before the deadline check ends the loop. The
      // deadline covers all the bytes, so slow progress doesn't extend it.
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace agent
