// Receiving a 1 GiB file through the sealed file link over loopback TCP,
// to disk, beside a plain loopback socket copy of the same bytes to disk,
// in interleaved rounds. Both sides write to the same disk alike: they start
// the disk writing every few MiB as the receiver's sink does and end with
// the file synced. The phone seals as a phone does: each chunk's body is
// encoded with room for the record around it, sealed where it lies and
// written as the frame's small head and the record.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "files/file_receiver.hpp"
#include "platform/allocator.hpp"
#include "platform/executor.hpp"
#include "platform/file_io.hpp"
#include "platform/timers.hpp"
#include "protocol/random.hpp"
#include "protocol/transport/message_transport.hpp"
#include "security/secure_session.hpp"
#include "side_by_side.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t fileBytes = std::size_t(1) << 30;
constexpr std::size_t chunkBytes = 262'144;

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
    return {accepted.get(), std::move(dialled)};
  }
};

// Beside the benchmark program, on the disk of the build, not a memory
// file system.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string name = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "files-bench-XXXXXX").string();
    path = ::mkdtemp(name.data());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

protocol::Bytes key() {
  auto bytes = protocol::randomBytes();
  return protocol::Bytes(bytes.begin(), bytes.end());
}

// A sealed record's frame: length, category, type, counter, data length,
// then the record, in one gathered write.
bool writeSealed(int fd, const protocol::SealedPayload& record) {
  std::uint8_t head[18];
  std::size_t at = 0;
  auto put = [&](std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) head[at++] = std::uint8_t(value >> shift);
  };
  const auto envelope = protocol::ProtocolMessage::secureEnvelope({});
  put(2 + 8 + 4 + record.combined.size(), 4);
  put(std::uint64_t(envelope.categoryIndex() + 1), 1);
  put(envelope.typeByte(), 1);
  put(record.counter, 8);
  put(record.combined.size(), 4);
  iovec parts[2] = {{head, at}, {const_cast<std::uint8_t*>(record.combined.data()), record.combined.size()}};
  int first = 0;
  while (first < 2) {
    const auto n = ::writev(fd, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto done = std::size_t(n);
    while (first < 2 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

// Sealed records on their way from the phone's sealing thread to its
// socket, a few at a time.
class RecordQueue {
 public:
  bool push(protocol::SealedPayload record) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return closed_ || records_.size() < 8; });
    if (closed_) return false;
    records_.push_back(std::move(record));
    changed_.notify_all();
    return true;
  }
  std::optional<protocol::SealedPayload> pop() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return closed_ || !records_.empty(); });
    if (records_.empty()) return std::nullopt;
    auto record = std::move(records_.front());
    records_.pop_front();
    changed_.notify_all();
    return record;
  }
  void close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<protocol::SealedPayload> records_;
  bool closed_ = false;
};

class SealedReceive {
 public:
  SealedReceive() {
    // As the host program does at start-up.
    platform::keepLargeBuffersInHeap();
    fileIO_.start();
  }
  double round() {
    Folder folder;
    auto [accepted, phoneSocket] = network_.pair();
    auto link = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
    const auto a = key(), b = key();
    security::SecureSession mac{security::crypto::SymmetricKey(b), security::crypto::SymmetricKey(a)};
    files::ReceiveStorage storage;
    storage.folder = [&]() -> std::expected<std::filesystem::path, std::error_code> { return folder.path; };
    storage.availableCapacity = files::volumeAvailableCapacity;
    storage.openSink = [](const files::ReceiveFolder& f, const std::string& name)
        -> std::expected<std::unique_ptr<files::ReceiveSink>, std::error_code> {
      auto sink = files::FileHandleSink::open(f, name);
      if (!sink) return std::unexpected(sink.error());
      return std::unique_ptr<files::ReceiveSink>(std::move(*sink));
    };
    const auto id = protocol::Uuid::random();
    const auto start = std::chrono::steady_clock::now();
    // The phone seals on one thread and writes to the socket on another, a
    // few records apart, so that the computer's side is what is measured;
    // it reads what the computer answers as a phone would (progress, the
    // final answer).
    std::thread phone([fd = phoneSocket.native_handle(), id, a, b] {
      RecordQueue records;
      std::thread writer([&] {
        while (auto record = records.pop())
          if (!writeSealed(fd, *record)) return records.close();
      });
      security::SecureSession session{security::crypto::SymmetricKey(a), security::crypto::SymmetricKey(b)};
      auto seal = [&](const protocol::ProtocolMessage& m) {
        return session.sealInPlace(m.encodedBody(security::SecureSession::sealRoom, security::crypto::gcmTagLength));
      };
      const protocol::FileOfferPayload offer{id, "large.bin", fileBytes, protocol::FileOfferPayload::optionWantsProgress};
      bool open = records.push(*seal(protocol::ProtocolMessage::fileOffer(offer)));
      protocol::ProtocolMessage chunk = protocol::ProtocolMessage::fileChunk({id, 0, protocol::Bytes(chunkBytes, 0x5A)});
      auto& payload = std::get<protocol::FileChunkPayload>(chunk.payload);
      for (std::size_t at = 0; open && at < fileBytes; at += chunkBytes) {
        payload.offset = at;
        auto record = seal(chunk);
        open = record && records.push(std::move(*record));
      }
      if (open) records.push(*seal(protocol::ProtocolMessage::fileComplete({id, std::nullopt})));
      records.close();
      writer.join();
    });
    std::thread answers([fd = phoneSocket.native_handle()] {
      std::vector<std::uint8_t> sink(65536);
      while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
      }
    });
    auto receive = [&]() -> asio::awaitable<files::FileReceiver::Outcome> {
      auto events = link->events();
      auto opening = co_await files::FileReceiver::readOpening(events, mac, link, std::chrono::seconds(25), timers_);
      if (!opening.offer) co_return files::FileReceiver::Outcome::ended();
      auto receiver = files::FileReceiver::make(link, mac, storage, {}, timers_);
      co_return co_await receiver->run(*opening.offer, events);
    };
    const auto strand = platform::makeStrand(fileIO_.executor());
    auto outcome = asio::co_spawn(strand, receive(), asio::use_future).get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phone.join();
    asio::co_spawn(strand, link->close(), asio::use_future).get();
    ::shutdown(phoneSocket.native_handle(), SHUT_RDWR);
    answers.join();
    if (outcome.kind != files::FileReceiver::Outcome::Kind::saved) {
      std::fprintf(stderr, "the file was not saved\n");
      std::exit(1);
    }
    return seconds;
  }

 private:
  Network network_;
  platform::HostRuntime fileIO_{"bench-file-io"};
  platform::SystemTimers timers_;
};

class PlainCopy {
 public:
  double round() {
    Folder folder;
    auto [accepted, phoneSocket] = network_.pair();
    const auto start = std::chrono::steady_clock::now();
    std::thread phone([fd = phoneSocket.native_handle()] {
      protocol::Bytes data(chunkBytes, 0x5A);
      for (std::size_t at = 0; at < fileBytes; at += chunkBytes)
        if (!platform::writeAll(fd, data)) return;
    });
    const int out = ::open((folder.path / "large.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::vector<std::uint8_t> buffer(chunkBytes);
    std::size_t got = 0;
    std::size_t writebackFrom = 0;
    while (got < fileBytes) {
      const auto n = ::recv(accepted.native_handle(), buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      platform::writeAll(out, protocol::ByteView(buffer.data(), std::size_t(n)));
      got += std::size_t(n);
      // The disk is set to work as the receiver's sink sets it.
      if (got - writebackFrom >= files::FileHandleSink::writebackStep) {
        ::sync_file_range(out, off64_t(writebackFrom), off64_t(got - writebackFrom), SYNC_FILE_RANGE_WRITE);
        writebackFrom = got;
      }
    }
    ::fsync(out);
    ::close(out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phone.join();
    return seconds;
  }

 private:
  Network network_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  SealedReceive sealed;
  PlainCopy plain;
  const double mebibytes = double(fileBytes) / (1024.0 * 1024.0);
  bench::sideBySide("file_receive_1GiB", rounds, [&] { return mebibytes / sealed.round(); },
                    [&] { return mebibytes / plain.round(); }, "MiB/s (higher is better)");
  return 0;
}
