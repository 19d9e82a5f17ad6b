// Receiving a 1 GiB file through the sealed file link over loopback TCP,
// to disk, beside a plain loopback socket copy of the same bytes to disk in
// the same run (both end with the file synced).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <thread>

#include "files/file_receiver.hpp"
#include "platform/allocator.hpp"
#include "platform/executor.hpp"
#include "platform/file_io.hpp"
#include "platform/timers.hpp"
#include "protocol/random.hpp"
#include "protocol/transport/message_transport.hpp"
#include "security/secure_session.hpp"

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

bool writeFrame(int fd, const protocol::ProtocolMessage& message) { return platform::writeAll(fd, message.encodeFrame()); }

void BM_ReceiveSealedFile(benchmark::State& state) {
  // As the host program does at start-up.
  platform::keepLargeBuffersInHeap();
  Network network;
  platform::HostRuntime fileIO("bench-file-io");
  fileIO.start();
  platform::SystemTimers timers;
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    auto [accepted, phoneSocket] = network.pair();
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
    state.ResumeTiming();

    // The phone seals as it goes, on its own thread, as a phone would.
    std::thread phone([fd = phoneSocket.native_handle(), id, a, b] {
      security::SecureSession session{security::crypto::SymmetricKey(a), security::crypto::SymmetricKey(b)};
      auto sealed = [&](const protocol::ProtocolMessage& m) {
        return protocol::ProtocolMessage::secureEnvelope(*session.seal(m.encodedBody()));
      };
      writeFrame(fd, sealed(protocol::ProtocolMessage::fileOffer({id, "large.bin", fileBytes, 0})));
      protocol::Bytes data(chunkBytes, 0x5A);
      for (std::size_t at = 0; at < fileBytes; at += chunkBytes)
        if (!writeFrame(fd, sealed(protocol::ProtocolMessage::fileChunk({id, at, data})))) return;
      writeFrame(fd, sealed(protocol::ProtocolMessage::fileComplete({id, std::nullopt})));
    });
    auto receive = [&]() -> asio::awaitable<files::FileReceiver::Outcome> {
      auto events = link->events();
      auto opening = co_await files::FileReceiver::readOpening(events, mac, link, std::chrono::seconds(25), timers);
      if (!opening.offer) co_return files::FileReceiver::Outcome::ended();
      auto receiver = files::FileReceiver::make(link, mac, storage, {}, timers);
      co_return co_await receiver->run(*opening.offer, events);
    };
    const auto strand = platform::makeStrand(fileIO.executor());
    auto outcome = asio::co_spawn(strand, receive(), asio::use_future).get();
    phone.join();
    if (outcome.kind != files::FileReceiver::Outcome::Kind::saved) state.SkipWithError("the file was not saved");
    state.PauseTiming();
    asio::co_spawn(strand, link->close(), asio::use_future).get();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fileBytes));
}

void BM_PlainLoopbackCopyToDisk(benchmark::State& state) {
  Network network;
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    auto [accepted, phoneSocket] = network.pair();
    state.ResumeTiming();
    std::thread phone([fd = phoneSocket.native_handle()] {
      protocol::Bytes data(chunkBytes, 0x5A);
      for (std::size_t at = 0; at < fileBytes; at += chunkBytes)
        if (!platform::writeAll(fd, data)) return;
    });
    const int out = ::open((folder.path / "large.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::vector<std::uint8_t> buffer(chunkBytes);
    std::size_t got = 0;
    while (got < fileBytes) {
      const auto n = ::recv(accepted.native_handle(), buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      platform::writeAll(out, protocol::ByteView(buffer.data(), std::size_t(n)));
      got += std::size_t(n);
    }
    ::fsync(out);
    ::close(out);
    phone.join();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fileBytes));
}

}  // namespace

// The plain copy runs first, before the allocator is tuned for the sealed
// receive (it allocates nothing per chunk, so the tuning would not change it).
BENCHMARK(BM_PlainLoopbackCopyToDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReceiveSealedFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
