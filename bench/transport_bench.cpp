// The framed transport against a plain socket loop, both ends measured
// over loopback TCP with the same socket options (no delay, the kernel's
// buffer sizes). Ours: the calling thread hands sealed records to one
// MessageTransport; the other reports them as events to a consumer on the
// host's thread, as a session takes them. The reference: blocking writes of
// the same frames from the calling thread, and one thread that reads each
// back as a length and then its body into one reused buffer. What the
// reference leaves out and the host must do: give each message a buffer of
// its own that the consumer keeps, and hand it to the consumer's thread.
// The writer's record buffers come back from the consumer, as the plain loop
// reuses its one frame, so the writer allocates nothing on either side.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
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

struct Network {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> pool;
  Network() {
    for (int i = 0; i < 2; ++i) pool.emplace_back([this] { io.run(); });
  }
  ~Network() {
    work.reset();
    io.stop();
    for (auto& t : pool) t.join();
  }
  std::pair<tcp::socket, tcp::socket> pair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket dialled(io);
    auto accepted = acceptor.async_accept(asio::use_future);
    dialled.connect(acceptor.local_endpoint());
    dialled.set_option(tcp::no_delay(true));
    return {accepted.get(), std::move(dialled)};
  }
};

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

class Ours {
 public:
  explicit Ours(std::size_t size) : size_(size) {
    auto [a, b] = network_.pair();
    sender_ = protocol::MessageTransport::create(std::move(a), protocol::LinkClass::lan);
    receiver_ = protocol::MessageTransport::create(std::move(b), protocol::LinkClass::lan);
    host_.start();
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
  Network network_;
  platform::HostRuntime host_{"bench-host"};
  std::shared_ptr<protocol::MessageTransport> sender_, receiver_;
  BufferPool pool_;
  Counter received_;
  std::future<void> consuming_;
  std::uint64_t counter_ = 0;
};

// Blocking writes from the calling thread; one reader thread reads each
// frame's length and then its body into one reused buffer.
class Plain {
 public:
  explicit Plain(std::size_t size) {
    auto [a, b] = network_.pair();
    writer_ = std::move(a);
    reader_ = std::move(b);
    writer_.set_option(tcp::no_delay(true));
    frame_ = protocol::ProtocolMessage::secureEnvelope({1, protocol::Bytes(size, 0x5A)}).encodeFrame();
    body_.resize(frame_.size());
    reading_ = std::thread([this] {
      for (;;) {
        std::uint8_t length[4];
        boost::system::error_code ec;
        asio::read(reader_, asio::buffer(length), ec);
        if (ec) return;
        const std::size_t n = (std::size_t(length[0]) << 24) | (std::size_t(length[1]) << 16) |
                              (std::size_t(length[2]) << 8) | std::size_t(length[3]);
        asio::read(reader_, asio::buffer(body_.data(), n), ec);
        if (ec) return;
        received_.add();
      }
    });
  }
  ~Plain() {
    boost::system::error_code ignored;
    writer_.shutdown(tcp::socket::shutdown_both, ignored);
    reading_.join();
  }
  double round(int frames) {
    const auto start = std::chrono::steady_clock::now();
    const auto target = received_.expect(std::uint64_t(frames));
    for (int i = 0; i < frames; ++i) asio::write(writer_, asio::buffer(frame_));
    received_.wait(target);
    return secondsSince(start);
  }

 private:
  Network network_;
  tcp::socket writer_{network_.io}, reader_{network_.io};
  protocol::Bytes frame_, body_;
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
    Plain plain(size), plainAgain(size);
    const bench::Copies oursCopies{[&] { return mebibytes / ours.round(frames); },
                                   [&] { return mebibytes / oursAgain.round(frames); }};
    const bench::Copies plainCopies{[&] { return mebibytes / plain.round(frames); },
                                    [&] { return mebibytes / plainAgain.round(frames); }};
    bench::ControlledComparison::warmUp(oursCopies, plainCopies);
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
  const int generations = envOr("TRANSPORT_BENCH_GENERATIONS", 20);
  const int pairs = envOr("TRANSPORT_BENCH_PAIRS", 10);
  compare(64 * 1024, envOr("TRANSPORT_BENCH_MIB", 8), generations, pairs);
  compare(1024 * 1024, envOr("TRANSPORT_BENCH_MIB", 16), generations, pairs);
  return 0;
}
