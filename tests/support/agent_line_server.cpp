/*
 * Listens on a Unix socket and keeps what each client sends as separate lines, with one thread
 * accepting and one reader thread per connection. Connections are numbered in the order they were
 * accepted, and that index selects one in the other calls. `lock_` guards the list of peers and
 * what they sent, while `stopping_` and `paused_` are atomics the threads look at between short
 * polls.
 */
#include "agent_line_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

AgentLineServer::AgentLineServer(std::string path) : path_(std::move(path)) {
  ::unlink(path_.c_str());
  // The socket file of an earlier run would make bind fail, hence the unlink first.
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    // -1 is what listening() reports as failure, and it keeps stop() from closing the socket
    // twice.
    listener_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

AgentLineServer::~AgentLineServer() { stop(); }

void AgentLineServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice `stopping_` when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    // `raw` stays valid as `peers_` grows, since only the unique_ptr moves, not the Peer.
    Peer* raw = peer.get();
    peer->reader = std::thread([this, raw, fd] {
      std::string pending;
      char buffer[65536];
      for (;;) {
        pollfd q{fd, POLLIN, 0};
        if (stopping_) break;
        if (paused_) {
          ::poll(nullptr, 0, 5);
          continue;
        }
        if (::poll(&q, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard inner(lock_);
        // One read may hold several lines or part of one: "a\nb\nc" stores "a" and "b" and keeps
        // "c" for the next read.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
          raw->lines.push_back(pending.substr(0, nl));
      }
      std::lock_guard inner(lock_);
      // Set however the loop ended: end of stream, a read error, hangUp() or stop().
      raw->closed = true;
    });
    peers_.push_back(std::move(peer));
  }
}

std::size_t AgentLineServer::connectionCount() const {
  std::lock_guard guard(lock_);
  return peers_.size();
}

std::vector<std::string> AgentLineServer::lines(std::size_t index) const {
  std::lock_guard guard(lock_);
  return index < peers_.size() ? peers_[index]->lines : std::vector<std::string>{};
}

bool AgentLineServer::closedByPeer(std::size_t index) const {
  std::lock_guard guard(lock_);
  return index < peers_.size() && peers_[index]->closed;
}

bool AgentLineServer::write(std::size_t index, const std::string& bytes) {
  int fd;
  {
    std::lock_guard guard(lock_);
    if (index >= peers_.size()) return false;
    fd = peers_[index]->fd;
  }
  // Sends without `lock_`, so a full socket does not keep the readers from storing lines.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t AgentLineServer::writeUntilHeldBack(std::size_t index, const std::string& chunk,
                                                std::chrono::milliseconds stall, std::size_t most) {
  int fd;
  {
    std::lock_guard guard(lock_);
    if (index >= peers_.size()) return 0;
    fd = peers_[index]->fd;
  }
  std::size_t sent = 0;
  std::size_t offset = 0;
  while (sent < most) {
    const ssize_t n = ::send(fd, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += std::size_t(n);
      // Resumes inside the chunk after a partial send: with 10 bytes, 7 sent gives offset 7, and
      // the next 3 wrap it to 0.
      offset = (offset + std::size_t(n)) % chunk.size();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, int(stall.count())) == 0) break;
      continue;
    }
    break;
  }
  return sent;
}

void AgentLineServer::hangUp(std::size_t index) {
  std::lock_guard guard(lock_);
  if (index < peers_.size()) ::shutdown(peers_[index]->fd, SHUT_RDWR);
}

void AgentLineServer::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no peer can be added now. The readers take `lock_` as they finish,
  // so they are joined outside it.
  std::vector<std::unique_ptr<Peer>> peers;
  {
    std::lock_guard guard(lock_);
    for (auto& peer : peers_) ::shutdown(peer->fd, SHUT_RDWR);
    peers.swap(peers_);
  }
  for (auto& peer : peers) {
    if (peer->reader.joinable()) peer->reader.join();
    ::close(peer->fd);
  }
  if (listener_ >= 0) ::close(listener_);
  ::unlink(path_.c_str());
}

}  // namespace testsupport
