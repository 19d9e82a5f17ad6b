/*
 * Moves a socket's sending onto a thread of its own. queue() appends bytes to a bounded buffer in
 * Shared, and run() swaps that buffer out whole and sends it without holding the lock.
 * dropSending() ends and joins the thread, and has to come before the socket is closed, since the
 * thread uses the raw descriptor.
 */
#include "support/relay/sending_socket.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace relay {

namespace {
// Bounds the pending bytes only. A batch already swapped out is not counted, so up to twice this
// can be held at once.
constexpr std::size_t mostQueued = 4 * 1024 * 1024;
}

struct SendingSocket::Shared {
  int fd = -1;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::vector<char> pending;
  bool sending = false;   // a batch is on its way out
  bool dropping = false;  // end now
  boost::system::error_code failure;

  void run() {
    std::vector<char> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        sending = false;
        wake.wait(lock, [&] { return dropping || !pending.empty(); });
        if (dropping) return;
        // Emptied before the swap; otherwise the bytes just sent would return to pending and go
        // out again.
        batch.clear();
        batch.swap(pending);
        // Set under the same lock as the swap, so drained() cannot see an empty queue while a
        // batch is unsent.
        sending = true;
      }
      if (!sendAll(batch)) {
        std::lock_guard lock(mutex);
        pending.clear();
      }
    }
  }

  bool sendAll(const std::vector<char>& batch) {
    std::size_t at = 0;
    while (at < batch.size()) {
      const auto sent = ::send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
      if (sent >= 0) {
        at += std::size_t(sent);
        continue;
      }
      const int error = errno;
      if (error == EINTR) continue;
      // The kernel's buffer is full. Waiting at most 20 ms at a time lets the thread notice
      // dropping, so the join in dropSending() is not held up by a peer that has stopped reading.
      if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 20);
        std::lock_guard lock(mutex);
        if (dropping) return false;
        continue;
      }
      std::lock_guard lock(mutex);
      failure = boost::system::error_code(error, boost::system::system_category());
      return false;
    }
    return true;
  }
};

SendingSocket::SendingSocket(socket_type socket)
    : socket_(std::move(socket)), writeRetry_(socket_.get_executor()), drainRetry_(socket_.get_executor()) {}

SendingSocket::~SendingSocket() { dropSending(); }

void SendingSocket::startSending() {
  if (shared_) return;
  shared_ = std::make_shared<Shared>();
  shared_->fd = socket_.native_handle();
  thread_ = std::thread([shared = shared_] {
    ::pthread_setname_np(::pthread_self(), "fake-relay-send");
    shared->run();
  });
}

void SendingSocket::dropSending() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->dropping = true;
  }
  shared_->wake.notify_all();
  thread_.join();
  shared_.reset();
}

void SendingSocket::abort() {
  dropSending();
  boost::system::error_code ignored;
  // Lingering for zero seconds makes the close send a reset and discard what the kernel still
  // holds.
  socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

void SendingSocket::close() {
  dropSending();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// Needs sending to have been started. May take only part: with 10 bytes of room left, a 16 KiB
// piece yields 10, and the caller sees a short write.
std::size_t SendingSocket::queue(boost::asio::const_buffer bytes, boost::system::error_code& failure) {
  std::size_t taken = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->failure) {
      failure = shared_->failure;
      return 0;
    }
    if (shared_->pending.size() >= mostQueued) return 0;
    taken = std::min(bytes.size(), mostQueued - shared_->pending.size());
    const auto* data = static_cast<const char*>(bytes.data());
    shared_->pending.insert(shared_->pending.end(), data, data + taken);
  }
  shared_->wake.notify_one();
  return taken;
}

bool SendingSocket::drained() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  // A failure counts as drained, because nothing more will be sent.
  return bool(shared_->failure) || (shared_->pending.empty() && !shared_->sending);
}

void teardown(boost::beast::role_type role, SendingSocket& socket, boost::system::error_code& ec) {
  socket.dropSending();
  using boost::beast::websocket::teardown;
  teardown(role, socket.lowest_layer(), ec);
}

void beast_close_socket(SendingSocket& socket) { socket.close(); }

}  // namespace relay
