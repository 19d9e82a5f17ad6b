/*
 * Lets one process per user hold a locked folder while later starts pass it their text and leave.
 * claimInstance tries the lock: the winner gets a listening socket, a loser connects to that
 * socket, sends its message and waits for a one-byte answer. InstanceServer takes the winner's
 * listener and reads, checks and answers those messages on an executor. Both ends compare the
 * peer's user id with their own. The PrimaryInstance has to stay alive while the server runs, as
 * it holds the lock and the socket's path.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/paths.hpp"
#include "protocol/bytes.hpp"

namespace platform {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr char accepted = 'y';
constexpr char refusedAnswer = 'n';
// How long a running host waits for a connection's text.
constexpr auto readLimit = 2s;

// None when the path and its closing NUL do not fit sun_path: with Linux's 108 bytes, 107
// characters pass and 108 do not.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The kernel supplies these credentials, so the other side cannot choose what they say. A failed
// lookup counts as a foreign peer.
bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

// The folder exists as a directory of this user's, entered by nobody else.
bool safeFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  // lstat does not follow links, so a symlink fails S_ISDIR even if it leads to a proper folder.
  // The mask rejects every group or other permission: 0700 passes, while 0750 leaves 050 and
  // fails.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The caller must hold the instance lock; without it the unlink could remove the socket of a
// running host.
std::expected<int, InstanceError> listenAt(const std::filesystem::path& path) {
  auto address = socketAddress(path);
  if (!address) return std::unexpected(InstanceError::socketFailed);
  // Whatever is there was left by a host that no longer holds the lock.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(InstanceError::socketFailed);
  // bind creates the socket file with the umask applied, so no other user gets permissions on it
  // at any moment. The umask belongs to the whole process and is put back at once.
  const mode_t previous = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return std::unexpected(InstanceError::socketFailed);
  }
  return fd;
}

using Deadline = std::chrono::steady_clock::time_point;

// Never negative, because poll would take a negative timeout as waiting without limit.
int millisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One hand-over to the listener at `path`; none when nobody listens there
// yet.
std::optional<std::expected<void, InstanceError>> handOver(const std::filesystem::path& path,
                                                            std::string_view message, Deadline deadline) {
  auto address = socketAddress(path);
  if (!address) return std::unexpected(InstanceError::socketFailed);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(InstanceError::socketFailed);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Having no answer yet is the one outcome that claimInstance retries; everything returned from
  // here on is final.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return std::nullopt;
  if (!peerIsThisUser(fd)) return std::unexpected(InstanceError::foreignPeer);
  std::size_t sent = 0;
  while (sent < message.size()) {
    // MSG_NOSIGNAL turns a host that closed early into an error return instead of a SIGPIPE that
    // would end this process.
    const auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return std::unexpected(InstanceError::notAnswered);
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The write side was shut down above because end of file is what ends the message; the host
  // would otherwise keep reading until its time limit. The read side stays open for the answer.
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, millisecondsLeft(deadline)) <= 0) return std::unexpected(InstanceError::notAnswered);
  char answer = 0;
  // Zero bytes means the host closed without answering, as it does after its read limit or for a
  // foreign user.
  if (::recv(fd, &answer, 1, 0) != 1) return std::unexpected(InstanceError::notAnswered);
  if (answer != accepted) return std::unexpected(InstanceError::refused);
  return std::expected<void, InstanceError>{};
}

}  // namespace

const char* describe(InstanceError error) {
  switch (error) {
    case InstanceError::noRuntimeFolder: return "no runtime folder";
    case InstanceError::unsafeFolder: return "the runtime folder is not the user's own";
    case InstanceError::lockFailed: return "the instance lock could not be taken";
    case InstanceError::socketFailed: return "the instance socket could not be made";
    case InstanceError::notAnswered: return "the running host did not answer";
    case InstanceError::foreignPeer: return "the instance socket belongs to another user";
    case InstanceError::refused: return "the running host refused the link";
  }
  return "unknown";
}

std::optional<std::string> decodeInstanceMessage(std::string_view bytes) {
  if (bytes.size() > instanceMessageLimit || !protocol::isValidUTF8(bytes)) return std::nullopt;
  // Unsigned matters: as signed char, the bytes of any non-ASCII character, such as 0xC3, would be
  // negative and fall below 0x20. Newline, tab and NUL are all refused.
  for (unsigned char c : bytes)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::filesystem::path> instanceFolder() {
  auto runtime = processEnvironment("XDG_RUNTIME_DIR");
  // A relative value would make the folder depend on the current directory, and two starts could
  // then miss each other.
  if (!runtime || !runtime->starts_with("/")) return std::nullopt;
  return std::filesystem::path(*runtime) / "MacTavrin";
}

PrimaryInstance::PrimaryInstance(std::filesystem::path socketPath, int lockFD, int listenFD)
    : socketPath_(std::move(socketPath)), lockFD_(lockFD), listenFD_(listenFD) {}

PrimaryInstance::PrimaryInstance(PrimaryInstance&& other) noexcept
    : socketPath_(std::move(other.socketPath_)), lockFD_(other.lockFD_), listenFD_(other.listenFD_) {
  // lockFD_ of -1 marks an object that owns nothing, so the moved-from destructor neither unlinks
  // the socket nor closes anything.
  other.lockFD_ = -1;
  other.listenFD_ = -1;
}

// The path is unlinked while the lock is still held. Were the lock dropped first, a new host could
// bind its socket there and have it removed by this one.
PrimaryInstance::~PrimaryInstance() {
  if (lockFD_ < 0) return;
  ::unlink(socketPath_.c_str());
  if (listenFD_ >= 0) ::close(listenFD_);
  ::close(lockFD_);
}

// Ownership of the descriptor passes to the caller, while the lock and the path stay here. A
// second call returns -1.
int PrimaryInstance::releaseListener() {
  const int fd = listenFD_;
  listenFD_ = -1;
  return fd;
}

std::expected<InstanceClaim, InstanceError> claimInstance(const std::filesystem::path& folder,
                                                          std::string_view message,
                                                          std::chrono::milliseconds limit, ClaimMode mode) {
  if (!folder.is_absolute()) return std::unexpected(InstanceError::noRuntimeFolder);
  if (!safeFolder(folder)) return std::unexpected(InstanceError::unsafeFolder);
  const auto lockPath = folder / "instance.lock";
  const auto socketPath = folder / "instance.socket";
  // The lock file is never deleted: a process that had the old file open and one that created a
  // new file could each lock their own. O_CLOEXEC matters because an flock lasts until every copy
  // of the descriptor is closed, including one inherited by a child program.
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return std::unexpected(InstanceError::lockFailed);
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  // Each round tries the lock first, so a start that waits while the old host ends can become the
  // host itself.
  for (;;) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      auto listener = listenAt(socketPath);
      if (!listener) {
        ::close(lock);
        return std::unexpected(listener.error());
      }
      return InstanceClaim{PrimaryInstance(socketPath, lock, *listener)};
    }
    if (errno != EWOULDBLOCK) {
      ::close(lock);
      return std::unexpected(InstanceError::lockFailed);
    }
    // The holder may still be making its socket, or ending.
    if (auto done = mode == ClaimMode::handOver ? handOver(socketPath, message, deadline) : std::nullopt) {
      ::close(lock);
      // An empty claim tells the caller that its text was delivered and it is not the host.
      if (!*done) return std::unexpected(done->error());
      return InstanceClaim{};
    }
    // Tested after an attempt, so even a limit of zero gets one try at the lock. Outside handOver
    // mode the loop just waits for the lock until this point.
    if (millisecondsLeft(deadline) == 0) {
      ::close(lock);
      return std::unexpected(InstanceError::notAnswered);
    }
    std::this_thread::sleep_for(20ms);
  }
}

struct InstanceServer::Impl {
  Executor executor;
  asio::local::stream_protocol::acceptor acceptor;
  Handler handler;

  Impl(Executor e, int fd, Handler h) : executor(e), acceptor(e), handler(std::move(h)) {
    boost::system::error_code ignored;
    // The acceptor now owns fd. If it cannot take it, it stays closed and acceptLoop ends at its
    // first accept.
    acceptor.assign(asio::local::stream_protocol(), fd, ignored);
  }
};

namespace {

asio::awaitable<void> serveOne(std::shared_ptr<asio::local::stream_protocol::socket> socket,
                               std::function<void(std::string)> handler) {
  if (!peerIsThisUser(socket->native_handle())) co_return;
  asio::steady_timer deadline(socket->get_executor(), readLimit);
  // One limit covers the whole connection, not each read. Closing the socket makes the pending
  // read fail with an error other than eof, which ends serveOne without an answer. The captured
  // pointer keeps the socket alive for this callback.
  deadline.async_wait([socket](const boost::system::error_code& error) {
    if (!error) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
  });
  std::string text;
  char buffer[1024];
  for (;;) {
    auto [error, n] = co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    text.append(buffer, n);
    // Stops reading once too much has arrived; decodeInstanceMessage then rejects the length, so
    // the sender still gets a refusal rather than silence.
    if (text.size() > instanceMessageLimit) break;
    if (error) {
      if (error != asio::error::eof) co_return;
      break;
    }
  }
  auto message = decodeInstanceMessage(text);
  const char answer = message ? accepted : refusedAnswer;
  // The later start leaves once the host has its text.
  if (message) handler(std::move(*message));
  (void)co_await asio::async_write(*socket, asio::buffer(&answer, 1), asio::as_tuple(asio::use_awaitable));
  deadline.cancel();
}

// The server stays alive while it accepts.
asio::awaitable<void> acceptLoop(std::shared_ptr<InstanceServer> server, InstanceServer::Impl* impl) {
  // This reference keeps impl valid, and keeps the server alive even if the caller drops its own
  // pointer, until stop() closes the acceptor and the loop returns.
  const auto keep = std::move(server);
  for (;;) {
    auto socket = std::make_shared<asio::local::stream_protocol::socket>(impl->executor);
    auto [error] = co_await impl->acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    if (error) {
      // A closed acceptor ends the loop; any other accept error costs only that one connection.
      if (!impl->acceptor.is_open() || error == asio::error::operation_aborted) co_return;
      continue;
    }
    // Connections are served one at a time, so handler calls never overlap here; later ones wait
    // in the listen queue.
    co_await serveOne(std::move(socket), impl->handler);
  }
}

}  // namespace

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceServer::~InstanceServer() = default;

// Takes the listener out of primary, so it can be called once per claim.
std::shared_ptr<InstanceServer> InstanceServer::start(Executor executor, PrimaryInstance& primary, Handler handler) {
  auto server = std::make_shared<InstanceServer>(
      std::make_unique<Impl>(executor, primary.releaseListener(), std::move(handler)));
  asio::co_spawn(executor, acceptLoop(server, server->impl_.get()), asio::detached);
  return server;
}

void InstanceServer::stop() {
  // Closing happens on the executor, where the accept loop uses the acceptor, and not on the
  // caller's thread. A connection already being served is finished first; the loop then finds the
  // acceptor closed.
  asio::post(impl_->executor, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->impl_->acceptor.close(ignored);
  });
}

}  // namespace platform
