// The framed transport against a plain socket loop, both ends measured:
// ours hands sealed records to one MessageTransport and takes them as events
// from another over loopback TCP; the reference writes the same frames with
// blocking writes and reads each back as a length and then its body into a
// reused buffer. Record buffers travel back from the reader to the writer, as
// the plain loop reuses its own, so neither side pays for allocation.
// Interleaved rounds; the ratio is our throughput over the plain one.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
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

// Rounds of about 32 MiB, long enough that scheduling noise does not decide them.
int framesPerRound = 64;

asio::awaitable<void> receive(protocol::TransportEventStream events, int count, BufferPool& pool) {
  for (int got = 0; got < count;) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    if (!event) co_return;
    if (event->kind != protocol::TransportEvent::Kind::message) continue;
    if (auto* record = std::get_if<protocol::SealedPayload>(&event->message->payload)) pool.give(std::move(record->combined));
    ++got;
  }
}

class Ours {
 public:
  explicit Ours(std::size_t size) : size_(size) {
    auto [a, b] = network_.pair();
    sender_ = protocol::MessageTransport::create(std::move(a), protocol::LinkClass::lan);
    receiver_ = protocol::MessageTransport::create(std::move(b), protocol::LinkClass::lan);
    host_.start();
  }
  ~Ours() {
    asio::co_spawn(host_.executor(), sender_->close(), asio::use_future).get();
    asio::co_spawn(host_.executor(), receiver_->close(), asio::use_future).get();
    host_.stop();
  }
  double round() {
    const auto start = std::chrono::steady_clock::now();
    auto reading = asio::co_spawn(host_.executor(), receive(receiver_->events(), framesPerRound, pool_), asio::use_future);
    for (int i = 0; i < framesPerRound; ++i)
      sender_->sendOwned(protocol::ProtocolMessage::secureEnvelope({++counter_, pool_.take(size_)}));
    reading.get();
    return seconds(start);
  }
  static double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  std::size_t size_;
  Network network_;
  platform::HostRuntime host_{"bench-host"};
  std::shared_ptr<protocol::MessageTransport> sender_, receiver_;
  BufferPool pool_;
  std::uint64_t counter_ = 0;
};

class Plain {
 public:
  explicit Plain(std::size_t size) {
    auto [a, b] = network_.pair();
    writer_ = std::move(a);
    reader_ = std::move(b);
    writer_.set_option(tcp::no_delay(true));
    frame_ = protocol::ProtocolMessage::secureEnvelope({1, protocol::Bytes(size, 0x5A)}).encodeFrame();
    body_.resize(frame_.size());
  }
  double round() {
    const auto start = std::chrono::steady_clock::now();
    std::thread reading([this] {
      for (int i = 0; i < framesPerRound; ++i) {
        std::uint8_t length[4];
        asio::read(reader_, asio::buffer(length));
        const std::size_t n = (std::size_t(length[0]) << 24) | (std::size_t(length[1]) << 16) |
                              (std::size_t(length[2]) << 8) | std::size_t(length[3]);
        asio::read(reader_, asio::buffer(body_.data(), n));
      }
    });
    for (int i = 0; i < framesPerRound; ++i) asio::write(writer_, asio::buffer(frame_));
    reading.join();
    return Ours::seconds(start);
  }

 private:
  Network network_;
  tcp::socket writer_{network_.io}, reader_{network_.io};
  protocol::Bytes frame_, body_;
};

void compare(std::size_t size, int rounds) {
  framesPerRound = int((32u << 20) / size);
  Ours ours(size);
  Plain plain(size);
  const double megabytes = double(size) * framesPerRound / (1024.0 * 1024.0);
  bench::sideBySide("transport_write_read_" + std::to_string(size / 1024) + "KiB", rounds,
                    [&] { return megabytes / ours.round(); }, [&] { return megabytes / plain.round(); },
                    "MiB/s (higher is better)");
}

}  // namespace

int main() {
  // The allocator as the host program sets it at start-up: received bodies
  // are fresh buffers, and glibc's defaults would hand their pages back and
  // fault them in again for each one.
  platform::keepLargeBuffersInHeap();
  compare(64 * 1024, 41);
  compare(1024 * 1024, 21);
  return 0;
}
