#include <gtest/gtest.h>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "protocol/transport/peer_bytes.hpp"
#include "support/wait_for.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A phone whose bytes a read has already taken off the socket, before that
// read's completion has run, has still spoken: the gate that displaces
// silent links must not take it for an idle socket.
TEST(PeerBytes, BytesWaitingOrAlreadyReadCountAndNoneBeforeThem) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket phone(io);
  phone.connect(acceptor.local_endpoint());
  tcp::socket host = acceptor.accept();
  const int fd = host.native_handle();

  EXPECT_FALSE(protocol::peerHasSent(fd)) << "connected, nothing sent";
  EXPECT_FALSE(protocol::peerHasSent(-1)) << "closed";

  const std::array<char, 5> hello{'h', 'e', 'l', 'l', 'o'};
  asio::write(phone, asio::buffer(hello));
  EXPECT_TRUE(testsupport::waitFor([&] { return protocol::peerHasSent(fd); })) << "waiting to be read";

  std::array<char, 5> taken{};
  asio::read(host, asio::buffer(taken));
  ASSERT_EQ(taken, hello);
  EXPECT_TRUE(protocol::peerHasSent(fd)) << "read already";
}

}  // namespace
