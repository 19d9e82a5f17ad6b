// The relay socket's TLS stream against Asio's TLS server on loopback, with
// a certificate authority made for the test: records at hand come in one
// read, records cut across socket reads arrive whole, a gathered write
// arrives intact with its small first piece sharing a record, close_notify
// both ways, an abrupt end is seen, and a server that is not the one asked
// for is refused.
#include "anywhere/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "protocol/uuid.hpp"
#include "run_coroutine.hpp"
#include "support/backend/test_certificates.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using anywhere::TlsStream;
using anywhere_transport::pumpUntil;
using anywhere_transport::runToEnd;
// With this token co_await returns the error code along with the results instead of throwing, so a
// test can compare it.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// i * 31 alone repeats every 256 bytes; i / 251 shifts the values, so a block that is lost,
// doubled or moved shows up. Byte 0 is the seed, and byte 256 is seed + 1, since 256 * 31 is a
// multiple of 256. Different seeds tell the parts of a message apart.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + i / 251 + seed);
  return bytes;
}

// The server's socket, writing at most `pace` bytes at a time with a pause
// between, so that its TLS records reach the client cut into pieces.
class PacedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using lowest_layer_type = tcp::socket::lowest_layer_type;
  // A pace of 0 means no limit and no pause.
  PacedSocket(tcp::socket socket, std::size_t pace) : socket_(std::move(socket)), pace_(pace) {}
  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  // Lets a script reach the TCP socket beneath TLS, to end it without a close_notify.
  tcp::socket& socket() { return socket_; }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return socket_.read_some(buffers, ec);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    if (pace_ == 0) return socket_.write_some(buffers, ec);
    // Writes from the first buffer only. A short count is allowed for write_some, and the TLS
    // stream above comes back with the remainder.
    asio::const_buffer first = *asio::buffer_sequence_begin(buffers);
    const std::size_t n = socket_.write_some(asio::buffer(first.data(), std::min(first.size(), pace_)), ec);
    // Blocking is fine here, because the server runs on its own thread and uses synchronous calls
    // only.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return n;
  }

 private:
  tcp::socket socket_;
  std::size_t pace_;
};
using ServerStream = ssl::stream<PacedSocket>;

// The client runs on the test's thread through io_, the server on server_ with blocking calls, so
// each side can wait for the other. A test calls serve first, then connect.
class TlsStreamTest : public ::testing::Test {
 protected:
  // The comma expression creates the folder before either authority writes into it. Both share the
  // folder under different names.
  TlsStreamTest()
      : folder_(fs::temp_directory_path() / ("tls-stream-" + protocol::Uuid::random().uuidString())),
        authority_((fs::create_directories(folder_), folder_), "trusted"),
        stranger_(folder_, "stranger") {
    // As the relay sockets' context is made.
    SSL_CTX_set_min_proto_version(client_.native_handle(), TLS1_2_VERSION);
    // Without peer verification a client handshake would succeed with any certificate.
    client_.set_verify_mode(ssl::verify_peer);
    // Only authority_ is loaded, so a certificate issued by stranger_ has no chain the client
    // accepts.
    client_.load_verify_file(authority_.caFile().string());
  }
  ~TlsStreamTest() override {
    // Joined first, since the thread uses acceptor_ and reads certificate files from the folder. A
    // script that waits for the client needs the client's socket closed by now, or this would
    // hang.
    if (server_.joinable()) server_.join();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // One connection, served on a thread of its own by `script` once the
  // server's handshake succeeds.
  void serve(const backend::TestAuthority& issuer, std::function<void(ServerStream&)> script, std::size_t pace = 0) {
    auto served = issuer.issue("server", {"127.0.0.1"}, {"localhost"});
    // Assigning to a thread that is still joinable terminates the program, so a test that serves
    // twice joins server_ in between.
    server_ = std::thread([this, served, script = std::move(script), pace] {
      ssl::context tls(ssl::context::tls_server);
      tls.use_certificate_chain_file(served.certificate.string());
      tls.use_private_key_file(served.key.string(), ssl::context::pem);
      ServerStream stream(PacedSocket(acceptor_.accept(), pace), tls);
      error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      // A failed handshake skips the script, which the last test relies on.
      if (!ec) script(stream);
    });
  }

  // Connects and handshakes, checking the server's name as the relay
  // socket does.
  error_code connect(TlsStream& stream, const std::string& name = "127.0.0.1") {
    // The acceptor has been listening since the fixture was built, so this completes even before
    // the server thread calls accept.
    stream.next_layer().socket().connect(acceptor_.local_endpoint());
    if (name == "127.0.0.1") {
      // An address is matched against the certificate's IP entries. It is not sent as a server
      // name, because that TLS extension carries host names only.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), name.c_str());
    } else {
      SSL_set_tlsext_host_name(stream.native_handle(), name.c_str());
      // The line above only tells the server which name is wanted; this one makes the client check
      // it. Both must be set before the handshake.
      SSL_set1_host(stream.native_handle(), name.c_str());
    }
    return runToEnd(io_, [](TlsStream& s) -> asio::awaitable<error_code> {
      auto [ec] = co_await s.async_handshake(tuple);
      co_return ec;
    }(stream));
  }

  // Reads until `size` bytes came, with reads of the given sizes in turn.
  std::vector<unsigned char> readExactly(TlsStream& stream, std::size_t size, std::vector<std::size_t> sizes) {
    return runToEnd(io_, [](TlsStream& s, std::size_t total, std::vector<std::size_t> turns)
                             -> asio::awaitable<std::vector<unsigned char>> {
      std::vector<unsigned char> out;
      std::vector<unsigned char> piece(*std::max_element(turns.begin(), turns.end()));
      for (std::size_t turn = 0; out.size() < total; ++turn) {
        // Never asks for more than is still missing, so whatever follows the data, such as the end
        // of the stream, is left for the next read.
        const auto want = std::min(turns[turn % turns.size()], total - out.size());
        auto [ec, n] = co_await s.async_read_some(asio::buffer(piece.data(), want), tuple);
        // Returns what came so far; the caller's comparison then fails and shows the shorter size.
        if (ec) break;
        out.insert(out.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
      }
      co_return out;
    }(stream, size, std::move(sizes)));
  }

  // Starts a read and runs it to its end; says whether it completed inside
  // the call that started it.
  struct Read {
    error_code ec;
    std::size_t bytes = 0;
    bool inline_ = false;
  };
  // Asio requires that a handler never runs inside the call that starts the operation. The handler
  // refers to locals, so this function stays until it has run.
  Read readOnce(TlsStream& stream, asio::mutable_buffer room) {
    Read read;
    bool done = false;
    stream.async_read_some(room, [&](error_code ec, std::size_t n) {
      read.ec = ec;
      read.bytes = n;
      done = true;
    });
    // Taken before io_ runs: if done is already true, the handler ran inside async_read_some.
    read.inline_ = done;
    EXPECT_TRUE(pumpUntil(io_, [&] { return done; }));
    return read;
  }

  fs::path folder_;
  backend::TestAuthority authority_;
  backend::TestAuthority stranger_;
  asio::io_context io_;
  ssl::context client_{ssl::context::tls_client};
  // Port 0 lets the system pick a free port, which connect reads back from the acceptor.
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::thread server_;
};

TEST_F(TlsStreamTest, RecordsAtHandComeInOneReadAndEveryReadCompletesOutsideItsCall) {
  std::promise<void> written;
  const auto sent = pattern(8 * 1000 + 5000, 1);
  serve(authority_, [&](ServerStream& s) {
    // Eight records, then one of 5,000 bytes.
    for (int i = 0; i < 8; ++i) asio::write(s, asio::buffer(sent.data() + i * 1000, 1000));
    asio::write(s, asio::buffer(sent.data() + 8000, 5000));
    written.set_value();
    std::vector<unsigned char> sink(16);
    error_code ec;
    // Keeps the connection open while the client reads; otherwise the end of the stream could mix
    // with the reads under test.
    s.read_some(asio::buffer(sink), ec);  // until the client goes
  });
  TlsStream stream(io_.get_executor(), client_.native_handle());
  ASSERT_FALSE(connect(stream));
  written.get_future().wait();
  // The server's writes have returned, but the bytes may still be on their way. The pause lets all
  // nine records reach the client's socket, so that one read can find them together.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::vector<unsigned char> received(64 * 1024);
  // A read with no room completes without error and with 0 bytes, but still through io_ and not
  // inside the call.
  auto empty = readOnce(stream, asio::buffer(received.data(), 0));
  EXPECT_FALSE(empty.inline_);
  EXPECT_FALSE(empty.ec);
  EXPECT_EQ(empty.bytes, 0u);
  auto first = readOnce(stream, asio::buffer(received.data(), 9000));
  EXPECT_FALSE(first.ec) << first.ec.message();
  // All eight records and the first thousand bytes of the ninth.
  ASSERT_EQ(first.bytes, 9000u);
  // The rest of the ninth record is decrypted and at hand.
  auto rest = readOnce(stream, asio::buffer(received.data() + 9000, received.size() - 9000));
  // These 4,000 bytes, 13,000 - 9,000, need no socket read, which makes it tempting to complete at
  // once; the handler must still wait for its turn.
  EXPECT_FALSE(rest.inline_);
  ASSERT_EQ(rest.bytes, 4000u);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), received.begin()));
  // Ends the server's last read, so that the destructor's join returns.
  stream.next_layer().close();
}

TEST_F(TlsStreamTest, RecordsCutAcrossSocketReadsArriveWholeThenTheServersCloseNotifyEndsTheStream) {
  const auto sent = pattern(100'000, 2);
  serve(
      authority_,
      [&](ServerStream& s) {
        asio::write(s, asio::buffer(sent));
        error_code ec;
        // Sends close_notify after the data, so the client can tell a finished stream from a
        // broken one.
        s.shutdown(ec);
      },
      777);
  TlsStream stream(io_.get_executor(), client_.native_handle());
  ASSERT_FALSE(connect(stream));
  // The sizes take turns: a single byte leaves most of a record behind, while 17 KiB is more than
  // the 16 KiB one record can carry.
  auto received = readExactly(stream, sent.size(), {1, 17 * 1024, 100'000, 3, 5000});
  EXPECT_TRUE(received == sent) << received.size() << " bytes of " << sent.size();
  std::vector<unsigned char> room(100);
  auto end = readOnce(stream, asio::buffer(room));
  // eof, not stream_truncated, because a close_notify came.
  EXPECT_EQ(end.ec, asio::error::eof) << end.ec.message();
  EXPECT_EQ(end.bytes, 0u);
}

TEST_F(TlsStreamTest, AGatheredWriteArrivesIntactWithItsHeaderInTheFirstRecordAndTheClientsShutdownIsAnswered) {
  const auto header = pattern(14, 3), payload = pattern(70'000, 4), tail = pattern(5, 5);
  std::vector<unsigned char> expected(header);
  expected.insert(expected.end(), payload.begin(), payload.end());
  expected.insert(expected.end(), tail.begin(), tail.end());
  // The promises carry results from the server's thread to the test's, which waits on them instead
  // of sharing plain variables.
  std::promise<std::pair<std::size_t, std::vector<unsigned char>>> arrived;
  std::promise<error_code> serverEnd;
  serve(authority_, [&](ServerStream& s) {
    // Asio's server yields one record a read.
    std::vector<unsigned char> all(expected.size()), piece(64 * 1024);
    error_code ec;
    // One read gives one record, so the count is the first record's size.
    const std::size_t firstRecord = s.read_some(asio::buffer(piece), ec);
    std::copy_n(piece.begin(), firstRecord, all.begin());
    asio::read(s, asio::buffer(all.data() + firstRecord, all.size() - firstRecord), ec);
    arrived.set_value({firstRecord, all});
    // Nothing is left to read, so this waits for the client's close_notify.
    s.read_some(asio::buffer(piece), ec);
    serverEnd.set_value(ec);
    // The server's answer, without which the client's async_shutdown could not end cleanly.
    s.shutdown(ec);
  });
  TlsStream stream(io_.get_executor(), client_.native_handle());
  ASSERT_FALSE(connect(stream));
  auto [written, shutdown] = runToEnd(
      io_, [](TlsStream& s, const std::vector<unsigned char>& h, const std::vector<unsigned char>& p,
              const std::vector<unsigned char>& t) -> asio::awaitable<std::pair<std::size_t, error_code>> {
        const std::array<asio::const_buffer, 3> pieces{asio::buffer(h), asio::buffer(p), asio::buffer(t)};
        // One write_some is expected to take all three buffers, 14 + 70,000 + 5 = 70,019 bytes,
        // although it may in general write less.
        auto [ec, n] = co_await s.async_write_some(pieces, tuple);
        EXPECT_FALSE(ec) << ec.message();
        auto [closed] = co_await s.async_shutdown(tuple);
        co_return std::pair{n, closed};
      }(stream, header, payload, tail));
  EXPECT_EQ(written, expected.size());
  auto [firstRecord, received] = arrived.get_future().get();
  // A full record: the 14 header bytes and the first 16,370 of the payload. A header sent in a
  // record of its own would give 14.
  EXPECT_EQ(firstRecord, 16u * 1024);
  EXPECT_TRUE(received == expected);
  // The server saw close_notify, and its own answered the client's.
  EXPECT_EQ(serverEnd.get_future().get(), asio::error::eof);
  EXPECT_FALSE(shutdown) << shutdown.message();
}

TEST_F(TlsStreamTest, AnEndWithoutCloseNotifyIsSeen) {
  struct Case {
    const char* name;
    bool reset;
    error_code expected;
  };
  // An orderly TCP close without close_notify is a truncation, not an eof; a reset keeps its own
  // error.
  for (const auto& c : {Case{"closed", false, asio::ssl::error::stream_truncated},
                        Case{"reset", true, asio::error::connection_reset}}) {
    serve(authority_, [reset = c.reset](ServerStream& s) {
      auto& socket = s.next_layer().socket();
      // Lingering for zero seconds makes close send a reset instead of an orderly end.
      if (reset) socket.set_option(asio::socket_base::linger(true, 0));
      error_code ec;
      socket.close(ec);
    });
    TlsStream stream(io_.get_executor(), client_.native_handle());
    ASSERT_FALSE(connect(stream)) << c.name;
    // Once the thread is done the socket is closed, so the read below meets the end. It also frees
    // server_ for the next case.
    server_.join();
    std::vector<unsigned char> room(100);
    auto end = readOnce(stream, asio::buffer(room));
    EXPECT_EQ(end.ec, c.expected) << c.name << ": " << end.ec.message();
  }
}

TEST_F(TlsStreamTest, AServerOfAnotherAuthorityOrNameIsRefusedAtTheHandshake) {
  struct Case {
    const char* name;
    const backend::TestAuthority* issuer;
    std::string checked;
  };
  // Each case has one thing wrong: the first the right name from another authority, the second the
  // right authority but a name the certificate lacks.
  for (const auto& c : {Case{"another authority", &stranger_, "127.0.0.1"},
                        Case{"another name", &authority_, "relay.example"}}) {
    serve(*c.issuer, [](ServerStream&) { ADD_FAILURE() << "the handshake succeeded"; });
    TlsStream stream(io_.get_executor(), client_.native_handle());
    const auto ec = connect(stream, c.checked);
    ASSERT_TRUE(ec) << c.name;
    EXPECT_EQ(ec.category(), asio::error::get_ssl_category()) << c.name;
    // The reason code shows that the certificate was refused; another TLS failure would have the
    // same category.
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(ec.value())), SSL_R_CERTIFICATE_VERIFY_FAILED)
        << c.name << ": " << ec.message();
    server_.join();
  }
}

}  // namespace
