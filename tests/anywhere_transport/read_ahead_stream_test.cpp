/*
 * Sends a known byte pattern through a loopback TCP pair and reads it back through the buffering
 * stream. One io_context drives both the writer and the reading coroutine, so they take turns on a
 * single thread. The writer closes its sending side once everything is written, and the reader
 * collects pieces until that end arrives.
 */
#include "anywhere/read_ahead_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "run_coroutine.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using anywhere_transport::runToEnd;

// Reads of every size, empty ones among them, against a buffer smaller than
// what was sent: each byte arrives once and in order, then the end.
TEST(ReadAheadStream, EveryByteArrivesInOrderThroughReadsOfAnySize) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(io);
  // Connecting before accept works because the listening socket queues the connection.
  writer.connect(acceptor.local_endpoint());
  anywhere::ReadAheadStream<tcp::socket, 64 * 1024> reader(io);
  acceptor.accept(reader.next_layer());

  std::vector<unsigned char> sent(600'000);
  // Multiplying alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so lost
  // or repeated blocks show up.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 31 + i / 251);
  asio::async_write(writer, asio::buffer(sent), [&writer](boost::system::error_code, std::size_t) {
    boost::system::error_code ignored;
    writer.shutdown(tcp::socket::shutdown_send, ignored);
  });

  struct Result {
    std::vector<unsigned char> received;
    bool emptyReadsCompletedEmpty = true;
    boost::system::error_code end;
  };
  auto result = runToEnd(io, [](auto& reader) -> asio::awaitable<Result> {
    Result out;
    // 100'000 is larger than the 64 KiB buffer, while 1, 3 and 7 leave data waiting in it.
    constexpr std::size_t sizes[] = {1, 0, 7, 17 * 1024, 100'000, 3};
    std::vector<unsigned char> piece(100'000);
    for (std::size_t turn = 0;; ++turn) {
      const auto size = sizes[turn % std::size(sizes)];
      auto [ec, n] = co_await reader.async_read_some(asio::buffer(piece.data(), size),
                                                     asio::as_tuple(asio::use_awaitable));
      if (size == 0) {
        if (ec || n != 0) out.emptyReadsCompletedEmpty = false;
      } else if (ec) {
        out.end = ec;
        break;
      } else {
        out.received.insert(out.received.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
      }
    }
    co_return out;
  }(reader));

  // Compared inside EXPECT_TRUE so that a failure prints two sizes, not 600'000 bytes.
  EXPECT_TRUE(result.received == sent) << result.received.size() << " bytes of " << sent.size();
  EXPECT_TRUE(result.emptyReadsCompletedEmpty);
  EXPECT_EQ(result.end, asio::error::eof);
}

}  // namespace
