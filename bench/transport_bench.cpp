// Throughput of the framed transport over loopback TCP, beside a plain
// socket write loop of the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "platform/executor.hpp"
#include "protocol/transport/message_transport.hpp"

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
    return {accepted.get(), std::move(dialled)};
  }
};

protocol::ProtocolMessage frameOf(std::size_t payloadBytes) {
  protocol::VideoFramePayload payload;
  payload.sampleData.assign(payloadBytes, 0x5A);
  return protocol::ProtocolMessage::videoFrame(std::move(payload));
}

// The far end drains raw bytes as fast as it can.
std::thread drain(tcp::socket& socket, std::size_t total) {
  return std::thread([&socket, total] {
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t got = 0;
    boost::system::error_code ec;
    while (got < total && !ec) got += socket.read_some(asio::buffer(buffer), ec);
  });
}

constexpr int framesPerIteration = 64;

void BM_TransportSend(benchmark::State& state) {
  Network network;
  auto [accepted, peer] = network.pair();
  auto transport = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::lan);
  platform::HostRuntime host("bench-host");
  host.start();
  auto message = frameOf(static_cast<std::size_t>(state.range(0)));
  auto frameBytes = message.encodeFrame().size();
  std::size_t total = frameBytes * framesPerIteration * state.max_iterations;
  auto reader = drain(peer, total);
  for (auto _ : state) {
    std::shared_ptr<protocol::SendReceipt> last;
    for (int i = 0; i < framesPerIteration; ++i) last = transport->send(message);
    asio::co_spawn(host.executor(), last->wait(), asio::use_future).get();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * framesPerIteration *
                          static_cast<std::int64_t>(frameBytes));
  reader.join();
  asio::co_spawn(host.executor(), transport->close(), asio::use_future).get();
}

void BM_PlainSocketWrite(benchmark::State& state) {
  Network network;
  auto [accepted, peer] = network.pair();
  accepted.set_option(tcp::no_delay(true));
  auto frame = frameOf(static_cast<std::size_t>(state.range(0))).encodeFrame();
  std::size_t total = frame.size() * framesPerIteration * state.max_iterations;
  auto reader = drain(peer, total);
  for (auto _ : state) {
    for (int i = 0; i < framesPerIteration; ++i) asio::write(accepted, asio::buffer(frame));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * framesPerIteration *
                          static_cast<std::int64_t>(frame.size()));
  reader.join();
}

}  // namespace

BENCHMARK(BM_TransportSend)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(BM_PlainSocketWrite)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK_MAIN();
