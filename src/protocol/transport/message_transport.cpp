#include "protocol/transport/message_transport.hpp"

#include "protocol/transport/peer_bytes.hpp"
#include "protocol/transport/receive_backlog.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <expected>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/executor.hpp"
#include "platform/serial_executor.hpp"
#include "platform/log.hpp"
#include "protocol/frame.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace protocol {

namespace {

constexpr std::size_t receiveChunk = 64 * 1024;
// A large frame's body is read into place in pieces of up to this much.
constexpr std::size_t inPlaceMost = 1024 * 1024;
// What follows a large frame's body in the same read goes into this much of
// the chunk buffer: room for the next head and a few small frames, little
// to copy when the next frame is large too.
constexpr std::size_t afterInPlace = 4 * 1024;
// While at least this much of a large frame's body is still to come, the
// socket reports it readable only once that much has arrived: one wake and
// one read instead of one for every few packets.
constexpr std::size_t batchedRead = 512 * 1024;
// One gathered write takes at most this much of the queue.
constexpr std::size_t maxBatchFrames = 64;
constexpr std::size_t maxBatchBytes = 1024 * 1024;
// A batch up to this size (control messages, a handshake's replies) is
// handed to the socket by the writer itself and its receipts completed
// there: the socket nearly always takes it whole, and the reactor would
// take another trip through the loop for the completion. Larger batches,
// which are likelier to fill the socket, and whatever the socket does not
// take at once, go the reactor's way.
constexpr std::size_t directWriteMost = 16 * 1024;
// Batches written directly in a row before the writer lets other work run.
constexpr int directBatchesInARow = 8;
// Reading stops while many messages or bytes wait for the consumer (see
// receive_backlog.hpp), so that a peer faster than the consumer fills its
// own socket, not this process; the backlog is looked at again after
// `backlogRecheck`.
constexpr auto backlogRecheck = std::chrono::milliseconds(1);

// Asio's own completion conditions hand the socket at most 64 KiB a call:
// a 1 MiB frame would take 16 system calls and as many trips through the
// reactor.
std::size_t writeAsMuchAsTheSocketTakes(const boost::system::error_code& ec, std::size_t) {
  return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

std::string debugDescription(const boost::system::error_code& ec) {
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value()) + " (" + ec.message() + ")";
}

// Peers can send junk or reset connections at will: a few lines of each per
// interval, the rest counted. Never destroyed, so that no count is written
// while the log itself is being torn down at exit.
platform::LogTally& malformedLines() {
  static auto* tally = new platform::LogTally(platform::Logger::network(), platform::LogLevel::error,
                                              "connections dropped after malformed frames", 5);
  return *tally;
}
platform::LogTally& failureLines() {
  static auto* tally =
      new platform::LogTally(platform::Logger::network(), platform::LogLevel::error, "transport failures", 5);
  return *tally;
}

std::string describeFrameError(const FrameError& error) {
  return "frameTooLarge(" + std::to_string(error.length) + ")";
}

}  // namespace

struct MessageTransport::Impl : std::enable_shared_from_this<Impl> {
  Impl(tcp::socket s, LinkClass c)
      : serial(platform::makeSerial(s.get_executor())),
        socket(std::move(s)),
        linkClass(c) {
    if (socket.is_open()) descriptor.store(socket.native_handle(), std::memory_order_relaxed);
  }

  // The socket's context itself when one thread runs it (the host
  // thread's), else a strand; everything below marked so runs only here.
  platform::Executor serial;
  tcp::socket socket;
  FrameParser parser;
  bool ended = false;
  // Only ever read into, so not cleared first (64 KiB for every connection).
  std::unique_ptr<std::uint8_t[]> readBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(receiveChunk);
  std::size_t inPlaceSize = 0;  // of the read under way, before the chunk buffer
  std::size_t lowWater = 1;  // the socket's receive low-water mark
  std::optional<asio::steady_timer> backlogWait;
  ReceiveBacklog backlog;

  // Fixed at construction.
  TransportEventStream events;
  LinkClass linkClass;
  std::string peer;
  std::string peerAddress;
  std::atomic<bool> receivedData{false};
  // For asking the kernel, from any thread, whether bytes wait unread.
  std::atomic<int> descriptor{-1};

  // The send queue; any thread.
  // A frame goes out as its head (a sealed record's length, kind, counter
  // and data length; nothing for other messages) and its bytes, gathered in
  // one write.
  struct Pending {
    std::array<std::uint8_t, 18> head{};
    std::uint8_t headLength = 0;
    Bytes bytes;
    std::shared_ptr<SendReceipt> receipt;
    std::size_t size() const { return headLength + bytes.size(); }
  };
  std::mutex sendLock;
  std::deque<Pending> queued;
  bool writing = false;
  bool closed = false;
  std::vector<Pending> inFlight;  // serial only
  std::vector<Pending> spare;     // serial only; keeps inFlight's room between batches

  // Runs at once when the caller is on the context the socket belongs to
  // (an accept handing its connection on), else queued there.
  void start() {
    asio::dispatch(serial, [self = shared_from_this()] {
      if (self->ended) return;
      self->events.push(TransportEvent::ready());
      // A phone speaks first, so its hello is usually in the socket when the
      // connection is accepted: read it here, where it is handed on with the
      // connection, rather than one trip through the loop later.
      if (self->readNow()) return;
      self->armReceive();
    });
  }

  // The rest of a large frame is read where it belongs, and what follows it
  // in the same read (the next frame's head, small frames) into the start of
  // the chunk buffer; small frames and the ends of large ones come in
  // through the whole chunk buffer, several at a time. Returns how many
  // buffers the read takes (1 or 2).
  std::size_t prepareRead(std::array<asio::mutable_buffer, 2>& buffers) {
    auto place = parser.bodySpace(receiveChunk / 4, inPlaceMost);
    inPlaceSize = place.size();
    setLowWater(place.size() >= batchedRead ? batchedRead : 1);
    if (place.empty()) {
      buffers[0] = asio::buffer(readBuffer.get(), receiveChunk);
      return 1;
    }
    buffers = {asio::buffer(place.data(), place.size()), asio::buffer(readBuffer.get(), afterInPlace)};
    return 2;
  }

  // One read that does not wait; false (and nothing read) when the socket
  // has nothing yet.
  bool readNow() {
    std::array<asio::mutable_buffer, 2> buffers;
    const std::size_t count = prepareRead(buffers);
    std::array<iovec, 2> iov{};
    for (std::size_t i = 0; i < count; ++i) iov[i] = {buffers[i].data(), buffers[i].size()};
    msghdr message{};
    message.msg_iov = iov.data();
    message.msg_iovlen = count;
    ssize_t n;
    do {
      n = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      received({}, std::size_t(n));
      return true;
    }
    if (n == 0) {
      received(asio::error::eof, 0);
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The room given for the frame under way stays for the next read.
      if (std::exchange(inPlaceSize, 0) > 0) (void)parser.commit(0);
      return false;
    }
    received(boost::system::error_code(errno, asio::error::get_system_category()), 0);
    return true;
  }

  // A read through the reactor, which tries it at once and, when nothing is
  // there, waits without another system call. (A wait for readiness first
  // would spare the try that fails while the peer has yet to answer, but
  // Asio re-arms the descriptor with an epoll_ctl for every such wait.)
  void armReceive() {
    std::array<asio::mutable_buffer, 2> buffers;
    const std::size_t count = prepareRead(buffers);
    auto done = asio::bind_executor(serial, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->received(ec, n);
    });
    if (count == 1) {
      socket.async_read_some(buffers[0], std::move(done));
      return;
    }
    socket.async_read_some(buffers, std::move(done));
  }

  // Only ever as much as the frame under way still needs, so the wait always
  // ends: those bytes come, or the connection ends (which wakes it too).
  void setLowWater(std::size_t bytes) {
    if (bytes == lowWater) return;
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::receive_low_watermark(int(bytes)), ec);
    if (!ec) lowWater = bytes;
  }

  // `here` from a read's completion, which holds no lock: a consumer
  // waiting on this thread sees the end at once.
  void end(bool here = false) {
    ended = true;
    if (here) events.closeHere();
    else events.close();
    if (backlogWait) backlogWait->cancel();
  }

  void closeSocket() {
    {
      std::lock_guard lock(sendLock);
      closed = true;
    }
    descriptor.store(-1, std::memory_order_relaxed);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void received(const boost::system::error_code& ec, std::size_t n) {
    if (ended) return;
    if (n > 0) receivedData.store(true, std::memory_order_relaxed);
    backlog.received(n);
    // What one read brings is handed to the consumer at once.
    const std::size_t space = std::exchange(inPlaceSize, 0);
    const std::size_t inPlace = std::min(n, space);
    FrameParser::Messages completed;
    if (space > 0) completed = parser.commit(inPlace);
    if (n > inPlace) {
      auto messages = parser.append(ByteView(readBuffer.get(), n - inPlace));
      if (!messages) {
        deliver(std::move(completed));
        if (ended) return;
        if (malformedLines().admit())
          platform::Logger::network().error("Dropping connection after malformed frame: %{public}s",
                                            describeFrameError(messages.error()));
        events.pushHere(TransportEvent::failed("The connection sent malformed data."));
        end(true);
        closeSocket();
        return;
      }
      if (completed.empty()) {
        completed = std::move(*messages);
      } else {
        std::move(messages->begin(), messages->end(), std::back_inserter(completed));
      }
    }
    deliver(std::move(completed));
    // The consumer, resumed by the delivery, may have closed the link.
    if (ended) return;
    if (ec == asio::error::eof) {
      // The peer completed its side.
      events.pushHere(TransportEvent::cancelled());
      if (!ended) end(true);
      return;
    }
    if (ec == asio::error::operation_aborted) {
      end();
      return;
    }
    if (ec) {
      // A reset or any other socket error: the connection has failed.
      if (failureLines().admit())
        platform::Logger::network().error("Transport failed: %{public}s", debugDescription(ec));
      events.pushHere(TransportEvent::failed(ec.message()));
      if (!ended) end(true);
      return;
    }
    armReceiveWhenConsumed();
  }

  void armReceiveWhenConsumed() {
    if (backlog.roomFor(events.size())) {
      armReceive();
      return;
    }
    if (!backlogWait) backlogWait.emplace(serial);
    backlogWait->expires_after(backlogRecheck);
    backlogWait->async_wait(
        asio::bind_executor(serial, [self = shared_from_this()](const boost::system::error_code& ec) {
          if (ec || self->ended) return;
          self->armReceiveWhenConsumed();
        }));
  }

  // The consumer usually waits on this thread: it takes the messages at
  // once, inside the call, rather than one trip through the loop later.
  void deliver(FrameParser::Messages messages) {
    if (messages.empty()) return;
    backlog.handedOn(messages.size());
    if (messages.size() == 1) {
      events.pushHere(TransportEvent::messageEvent(std::move(messages.front())));
      return;
    }
    std::vector<TransportEvent> batch;
    batch.reserve(messages.size());
    for (auto& message : messages) batch.push_back(TransportEvent::messageEvent(std::move(message)));
    events.pushAllHere(batch);
  }

  // How the writer starts when this send finds it idle. `batched`: a trip
  // through the transport's executor later, so that what the caller sends
  // next in the same turn leaves in the same write. `now`: within the call
  // when that executor is free on this thread (the caller waits for this
  // frame next); receipts it completes then resume their waiters through
  // their executors, since the caller may hold locks.
  enum class Start { batched, now };

  std::shared_ptr<SendReceipt> enqueue(Pending pending, Start start = Start::batched) {
    auto receipt = std::make_shared<SendReceipt>();
    bool startWriter = false;
    {
      std::lock_guard lock(sendLock);
      if (closed) {
        receipt->complete(SendError{std::make_error_code(std::errc::not_connected)});
        return receipt;
      }
      pending.receipt = receipt;
      queued.push_back(std::move(pending));
      if (!writing) writing = startWriter = true;
    }
    if (!startWriter) return receipt;
    if (start == Start::now) {
      asio::dispatch(serial, [self = shared_from_this()] { self->writeNext(Resume::posted); });
    } else {
      asio::post(serial, [self = shared_from_this()] { self->writeNext(Resume::here); });
    }
    return receipt;
  }

  // Moves the next batch from the queue into flight; its size, or 0 (and
  // the writer stops) when nothing is queued.
  std::size_t takeBatch() {
    std::lock_guard lock(sendLock);
    // Room for a handshake's replies at once, instead of growing 1, 2, 4.
    if (inFlight.capacity() == 0 && queued.size() > 1) inFlight.reserve(std::min(queued.size(), maxBatchFrames));
    std::size_t bytes = 0;
    while (!queued.empty() && inFlight.size() < maxBatchFrames &&
           (inFlight.empty() || bytes + queued.front().size() <= maxBatchBytes)) {
      bytes += queued.front().size();
      inFlight.push_back(std::move(queued.front()));
      queued.pop_front();
    }
    if (inFlight.empty()) writing = false;
    return bytes;
  }

  // How a completed receipt resumes its waiter: through the waiter's
  // executor, or (`here`) inside the writer when that executor runs on this
  // thread, saving a trip through the loop. A waiter resumed here that sends
  // again queues behind the writer, which takes it in its next batch.
  enum class Resume { posted, here };

  // Leaves nothing in flight before any waiter resumes.
  void completeInFlight(std::optional<SendError> error, Resume resume) {
    auto done = std::exchange(inFlight, std::move(spare));
    inFlight.clear();
    for (auto& p : done) {
      if (resume == Resume::here) p.receipt->completeHere(error);
      else p.receipt->complete(error);
    }
    done.clear();
    spare = std::move(done);
  }

  // Hands the batch in flight to the socket without waiting: how much it
  // took (0 when it would block), or the error that ends the batch.
  std::expected<std::size_t, SendError> writeDirectly() {
    std::array<iovec, 2 * maxBatchFrames> iov{};
    std::size_t count = 0;
    for (auto& p : inFlight) {
      if (p.headLength > 0) iov[count++] = {p.head.data(), p.headLength};
      if (!p.bytes.empty()) iov[count++] = {p.bytes.data(), p.bytes.size()};
    }
    msghdr message{};
    message.msg_iov = iov.data();
    message.msg_iovlen = count;
    for (;;) {
      const auto n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return std::size_t(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return std::unexpected(SendError{std::error_code(errno, std::system_category())});
    }
  }

  // Serial only; one writer at a time (`writing`).
  void writeNext(Resume resume) {
    for (int batch = 0;; ++batch) {
      if (batch == directBatchesInARow) {
        asio::post(serial, [self = shared_from_this()] { self->writeNext(Resume::here); });
        return;
      }
      const std::size_t bytes = takeBatch();
      if (bytes == 0) return;
      std::size_t written = 0;
      if (bytes <= directWriteMost && socket.is_open()) {
        auto result = writeDirectly();
        if (!result) {
          completeInFlight(std::move(result.error()), resume);
          continue;
        }
        written = *result;
        if (written == bytes) {
          completeInFlight(std::nullopt, resume);
          continue;
        }
      }
      writeThroughReactor(written);
      return;
    }
  }

  // The batch in flight from `skip` bytes on, through the reactor.
  void writeThroughReactor(std::size_t skip) {
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(2 * inFlight.size());
    auto add = [&buffers, &skip](const std::uint8_t* data, std::size_t size) {
      const std::size_t dropped = std::min(skip, size);
      skip -= dropped;
      if (size > dropped) buffers.emplace_back(asio::buffer(data + dropped, size - dropped));
    };
    for (const auto& p : inFlight) {
      add(p.head.data(), p.headLength);
      add(p.bytes.data(), p.bytes.size());
    }
    asio::async_write(socket, buffers, writeAsMuchAsTheSocketTakes,
                      asio::bind_executor(serial, [self = shared_from_this()](boost::system::error_code ec,
                                                                              std::size_t) {
                        std::optional<SendError> error;
                        if (ec) error = SendError{std::error_code(ec.value(), std::system_category())};
                        self->completeInFlight(std::move(error), Resume::here);
                        self->writeNext(Resume::here);
                      }));
  }
};

std::shared_ptr<MessageTransport> MessageTransport::create(tcp::socket socket, LinkClass linkClass,
                                                          std::optional<tcp::endpoint> known) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  std::string peer;
  std::string address;
  tcp::endpoint endpoint;
  if (known) {
    endpoint = *known;
    ec.clear();
  } else {
    endpoint = socket.remote_endpoint(ec);
  }
  if (!ec) {
    // As the endpoint prints itself ("[v6]:port" or "v4:port"), without a
    // stream made for every connection.
    address = endpoint.address().to_string();
    const auto port = std::to_string(endpoint.port());
    peer = endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
  } else {
    peer = "unknown";
  }
  auto impl = std::make_shared<Impl>(std::move(socket), linkClass);
  impl->peer = std::move(peer);
  impl->peerAddress = std::move(address);
  impl->start();
  return std::make_shared<MessageTransport>(std::move(impl));
}

MessageTransport::MessageTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

MessageTransport::~MessageTransport() {
  {
    // Closed already (close(), or a malformed frame): nothing left to end.
    std::lock_guard lock(impl_->sendLock);
    if (impl_->closed) return;
  }
  asio::post(impl_->serial, [impl = impl_] {
    if (!impl->ended) impl->end();
    impl->closeSocket();
  });
}

TransportEventStream MessageTransport::events() const { return impl_->events; }
LinkClass MessageTransport::linkClass() const { return impl_->linkClass; }
std::string MessageTransport::peerDescription() const { return impl_->peer; }
std::string MessageTransport::peerAddress() const { return impl_->peerAddress; }
bool MessageTransport::hasReceivedData() const {
  if (impl_->receivedData.load(std::memory_order_relaxed)) return true;
  // Bytes the peer sent that the read loop has not handled yet count too: a
  // busy host must not mistake a phone whose hello has arrived for an idle
  // socket.
  return peerHasSent(impl_->descriptor.load(std::memory_order_relaxed));
}

std::shared_ptr<SendReceipt> MessageTransport::send(const ProtocolMessage& message) {
  return sendFrame(message.encodeFrame());
}

std::shared_ptr<SendReceipt> MessageTransport::sendAlone(const ProtocolMessage& message) {
  return sendFrame(message.encodeFrame(), true);
}

std::shared_ptr<SendReceipt> MessageTransport::sendFrame(Bytes frame, bool alone) {
  if (frame.empty()) {
    // A body too long for the u32 length cannot be framed.
    return SendReceipt::completedWith(
        SendError{std::make_error_code(std::errc::message_size)});
  }
  Impl::Pending pending;
  pending.bytes = std::move(frame);
  return impl_->enqueue(std::move(pending), alone ? Impl::Start::now : Impl::Start::batched);
}

std::shared_ptr<SendReceipt> MessageTransport::sendOwned(ProtocolMessage message) {
  auto* record = std::get_if<SealedPayload>(&message.payload);
  if (message.kind != MessageKind::secureEnvelope || record == nullptr) return send(message);
  // length ‖ category ‖ type ‖ counter ‖ data length, then the record's own
  // bytes: the same frame encodeFrame() makes, without copying the record.
  constexpr std::size_t bodyHead = 2 + 8 + 4;
  if (record->combined.size() > 0xFFFFFFFFull - bodyHead) {
    return SendReceipt::completedWith(SendError{std::make_error_code(std::errc::message_size)});
  }
  Impl::Pending pending;
  std::size_t at = 0;
  auto put = [&pending, &at](std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) pending.head[at++] = std::uint8_t(value >> shift);
  };
  put(bodyHead + record->combined.size(), 4);
  put(std::uint64_t(message.categoryIndex() + 1), 1);
  put(message.typeByte(), 1);
  put(record->counter, 8);
  put(record->combined.size(), 4);
  pending.headLength = static_cast<std::uint8_t>(at);
  pending.bytes = std::move(record->combined);
  return impl_->enqueue(std::move(pending));
}

namespace {
// Not a coroutine: the initiation and its captures are built here, outside
// any co_await expression.
asio::awaitable<void> closeSerially(std::shared_ptr<MessageTransport::Impl> impl) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [impl](auto handler) {
        auto executor = asio::get_associated_executor(handler, impl->serial);
        // At once when the transport's executor is free on this thread, and the caller
        // with it when its executor runs here: no task and no trip through
        // the loop for what is two system calls.
        asio::dispatch(impl->serial, [impl, executor, handler = std::move(handler)]() mutable {
          if (!impl->ended) impl->end();
          impl->closeSocket();
          asio::dispatch(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
}
}  // namespace

asio::awaitable<void> MessageTransport::close() {
  auto closing = closeSerially(impl_);
  co_await std::move(closing);
}

}  // namespace protocol
