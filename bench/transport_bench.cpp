// The framed transport against a plain socket loop, both ends measured
// over loopback TCP with the same socket options (no delay, the kernel's
// buffer sizes) and the same threads on the wire: one writing, one reading.
// Ours, as in the host: the calling thread hands sealed records to one
// MessageTransport, which writes them from a thread of its own; the other
// reads on the host's thread and reports them as events to a consumer on
// that same thread, as a session takes them. The reference: blocking writes
// of the same frames from the calling thread on a bare descriptor, and one
// thread that reads each back as a length and then its body into one
// reused buffer. What the reference leaves out and the host must do: give
// each message a buffer of its own that the consumer keeps, and hand each
// send over to the writing thread. Both write a round's frames from as many
// buffers of their own (ours get them back from the consumer), so neither
// writer allocates and both read their bytes from memory as cold.
//
// For profiling: TRANSPORT_BENCH_KIB=64|1024 runs one size alone;
// TRANSPORT_BENCH_GENERATIONS, _PAIRS and _MIB set the run's shape.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/allocator.hpp"
#include "platform/executor.hpp"
#include "protocol/transport/message_transport.hpp"
#include "side_by_side.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One thread running an io_context.
struct Network {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread;
  explicit Network(const char* name) {
    thread = std::thread([this, name] {
      platform::setCurrentThreadName(name);
      io.run();
    });
  }
  ~Network() {
    work.reset();
    io.stop();
    thread.join();
  }
};

// A connected pair over loopback: the accepted end on `accepting`, the
// dialled end on `dialling`.
std::pair<tcp::socket, tcp::socket> connectedPair(asio::io_context& accepting, asio::io_context& dialling) {
  tcp::acceptor acceptor(accepting, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket dialled(dialling);
  auto accepted = acceptor.async_accept(asio::use_future);
  dialled.connect(acceptor.local_endpoint());
  auto socket = accepted.get();
  for (auto* end : {&socket, &dialled}) end->set_option(tcp::no_delay(true));
  return {std::move(socket), std::move(dialled)};
}

class BufferPool {
 public:
  protocol::Bytes take(std::size_t size) {
    std::lock_guard guard(lock_);
    if (free_.empty()) return protocol::Bytes(size, 0x5A);
    auto bytes = std::move(free_.back());
    free_.pop_back();
    return bytes;
  }
  void give(protocol::Bytes bytes) {
    std::lock_guard guard(lock_);
    free_.push_back(std::move(bytes));
  }

 private:
  std::mutex lock_;
  std::vector<protocol::Bytes> free_;
};

// Waits until a count reaches a target; the counting side wakes the waiter
// only when it gets there, so neither side pays a wake per message.
class Counter {
 public:
  void add() {
    if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 == target_.load(std::memory_order_acquire)) {
      count_.notify_all();
    }
  }
  // Starts counting towards `more` messages beyond those seen; then send,
  // then wait().
  std::uint64_t expect(std::uint64_t more) {
    const auto target = count_.load(std::memory_order_acquire) + more;
    target_.store(target, std::memory_order_release);
    return target;
  }
  void wait(std::uint64_t target) {
    for (auto seen = count_.load(std::memory_order_acquire); seen < target; seen = count_.load(std::memory_order_acquire))
      count_.wait(seen, std::memory_order_acquire);
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> target_{0};
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The consumer takes every message for as long as the transport lives, as a
// session does, and gives each record's buffer back to the writer.
asio::awaitable<void> consume(protocol::TransportEventStream events, Counter& counter, BufferPool& pool) {
  for (;;) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    if (!event) co_return;
    if (event->kind != protocol::TransportEvent::Kind::message) continue;
    if (auto* record = std::get_if<protocol::SealedPayload>(&event->message->payload)) pool.give(std::move(record->combined));
    counter.add();
  }
}

// As in the host: the receiving transport's socket and its consumer share
// the host's thread; the sending transport writes from a thread of its own,
// handed its records by the calling thread (as the streamer hands frames).
class Ours {
 public:
  explicit Ours(std::size_t size) : size_(size) {
    host_.start();
    auto [accepted, dialled] = connectedPair(host_.context(), sending_.io);
    sender_ = protocol::MessageTransport::create(std::move(dialled), protocol::LinkClass::lan);
    receiver_ = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
    consuming_ = asio::co_spawn(host_.executor(), consume(receiver_->events(), received_, pool_), asio::use_future);
  }
  ~Ours() {
    asio::co_spawn(host_.executor(), sender_->close(), asio::use_future).get();
    asio::co_spawn(host_.executor(), receiver_->close(), asio::use_future).get();
    consuming_.get();
    host_.stop();
  }
  double round(int frames) {
    const auto start = std::chrono::steady_clock::now();
    const auto target = received_.expect(std::uint64_t(frames));
    for (int i = 0; i < frames; ++i)
      sender_->sendOwned(protocol::ProtocolMessage::secureEnvelope({++counter_, pool_.take(size_)}));
    received_.wait(target);
    return secondsSince(start);
  }

 private:
  std::size_t size_;
  platform::HostRuntime host_{"bench-host"};
  Network sending_{"bench-send"};
  std::shared_ptr<protocol::MessageTransport> sender_, receiver_;
  BufferPool pool_;
  Counter received_;
  std::future<void> consuming_;
  std::uint64_t counter_ = 0;
};

// Blocking writes from the calling thread; one reader thread reads each
// frame's length and then its body into one reused buffer. Plain
// descriptors: no reactor watches them, as none would in such a loop. Each
// frame of a round is written from a buffer of its own, as ours sends a
// round's records, so both writers read their bytes from memory as cold.
class Plain {
 public:
  Plain(std::size_t size, int framesPerRound) {
    auto [accepted, dialled] = connectedPair(network_.io, network_.io);
    reader_ = accepted.release();
    writer_ = dialled.release();
    for (int fd : {reader_, writer_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (int i = 0; i < framesPerRound; ++i)
      frames_.push_back(protocol::ProtocolMessage::secureEnvelope({1, protocol::Bytes(size, 0x5A)}).encodeFrame());
    body_.resize(frames_.front().size());
    reading_ = std::thread([this] {
      platform::setCurrentThreadName("plain-reader");
      for (;;) {
        std::uint8_t length[4];
        if (!readAll(reader_, length, sizeof length)) return;
        const std::size_t n = (std::size_t(length[0]) << 24) | (std::size_t(length[1]) << 16) |
                              (std::size_t(length[2]) << 8) | std::size_t(length[3]);
        if (!readAll(reader_, body_.data(), n)) return;
        received_.add();
      }
    });
  }
  ~Plain() {
    ::shutdown(writer_, SHUT_RDWR);
    reading_.join();
    ::close(writer_);
    ::close(reader_);
  }
  double round(int frames) {
    const auto start = std::chrono::steady_clock::now();
    const auto target = received_.expect(std::uint64_t(frames));
    for (int i = 0; i < frames; ++i) {
      const auto& frame = frames_[next_++ % frames_.size()];
      writeAll(writer_, frame.data(), frame.size());
    }
    received_.wait(target);
    return secondsSince(start);
  }

 private:
  static bool readAll(int fd, std::uint8_t* at, std::size_t n) {
    while (n > 0) {
      const auto got = ::recv(fd, at, n, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return false;
      }
      at += got;
      n -= std::size_t(got);
    }
    return true;
  }
  static void writeAll(int fd, const std::uint8_t* at, std::size_t n) {
    while (n > 0) {
      const auto sent = ::send(fd, at, n, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        std::perror("send");
        std::abort();
      }
      at += sent;
      n -= std::size_t(sent);
    }
  }

  Network network_{"plain-accept"};
  int writer_ = -1, reader_ = -1;
  std::vector<protocol::Bytes> frames_;
  std::size_t next_ = 0;
  protocol::Bytes body_;
  Counter received_;
  std::thread reading_;
};

int envOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

// Short rounds, many of them: a round is over before most bursts of load
// from elsewhere end, so a burst falls on the two rounds of a pair alike.
// Every few pairs all four copies are made again, so that no side keeps a
// lucky or unlucky placement of its threads for the whole run.
void compare(std::size_t size, int mebibytesPerRound, int generations, int pairsPerGeneration) {
  const int frames = std::max(1, int((std::size_t(mebibytesPerRound) << 20) / size));
  const double mebibytes = double(size) * frames / (1024.0 * 1024.0);
  bench::ControlledComparison comparison;
  for (int g = 0; g < generations; ++g) {
    Ours ours(size), oursAgain(size);
    Plain plain(size, frames), plainAgain(size, frames);
    const bench::Copies oursCopies{[&] { return mebibytes / ours.round(frames); },
                                   [&] { return mebibytes / oursAgain.round(frames); }};
    const bench::Copies plainCopies{[&] { return mebibytes / plain.round(frames); },
                                    [&] { return mebibytes / plainAgain.round(frames); }};
    bench::ControlledComparison::warmUp(oursCopies, plainCopies);
    for (int i = 0; i < pairsPerGeneration; ++i) comparison.pair(oursCopies, plainCopies);
  }
  comparison.report("transport_write_read_" + std::to_string(size / 1024) + "KiB", "MiB/s (higher is better)");
}

}  // namespace

int main() {
  // The allocator as the host program sets it at start-up: received bodies
  // are fresh buffers, and glibc's defaults would hand their pages back and
  // fault them in again for each one.
  platform::keepLargeBuffersInHeap();
  const int generations = envOr("TRANSPORT_BENCH_GENERATIONS", 50);
  const int pairs = envOr("TRANSPORT_BENCH_PAIRS", 4);
  const int only = envOr("TRANSPORT_BENCH_KIB", 0);  // one size alone, for profiling
  if (only == 0 || only == 64) compare(64 * 1024, envOr("TRANSPORT_BENCH_MIB", 8), generations, pairs);
  if (only == 0 || only == 1024) compare(1024 * 1024, envOr("TRANSPORT_BENCH_MIB", 16), generations, pairs);
  return 0;
}
