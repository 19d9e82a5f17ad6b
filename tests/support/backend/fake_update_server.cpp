#include "support/backend/fake_update_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/backend/test_certificates.hpp"

namespace backend {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FakeUpdateServer::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::unique_ptr<TestAuthority> authority;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, File> files;
  std::map<std::string, std::size_t> counts;
  std::map<std::string, std::map<std::string, std::string>> headers;
  std::set<int> openSockets;
  std::thread acceptThread;
  std::vector<std::thread> connections;

  void serve(tcp::socket socket);
};

void FakeUpdateServer::State::serve(tcp::socket socket) {
  try {
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(ssl::stream_base::server);
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> raw;
    http::read(stream, buffer, raw);
    std::string path(raw.target().substr(0, raw.target().find('?')));
    File file{"not found", 404, Delivery::whole, "text/plain"};
    {
      std::lock_guard lock(mutex);
      ++counts[path];
      for (const auto& field : raw) {
        std::string name(field.name_string());
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        headers[path][name] = std::string(field.value());
      }
      if (auto it = files.find(path); it != files.end()) file = it->second;
    }
    if (file.delivery == Delivery::stall) {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(file.status) + " X\r\nContent-Type: " + file.contentType +
                       "\r\nContent-Length: " + std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    std::string_view body = file.body;
    if (file.delivery == Delivery::truncated) body = body.substr(0, body.size() / 2);
    if (file.delivery == Delivery::slow) {
      while (!body.empty() && !stopping) {
        const auto n = std::min<std::size_t>(16 * 1024, body.size());
        asio::write(stream, asio::buffer(body.data(), n));
        body.remove_prefix(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else {
      asio::write(stream, asio::buffer(body.data(), body.size()));
    }
    if (file.delivery == Delivery::truncated) {
      // Gone without a TLS close, as a dropped connection is.
      stream.lowest_layer().close();
      return;
    }
    boost::system::error_code ignored;
    stream.shutdown(ignored);
  } catch (const std::exception&) {
    // A client that went away, or a refused handshake.
  }
}

FakeUpdateServer::FakeUpdateServer(std::filesystem::path folder) : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.authority = std::make_unique<TestAuthority>(folder, "updates");
  const auto served = s.authority->issue("updates", {"127.0.0.1"}, {"localhost"});
  s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  s.tls.use_certificate_chain_file(served.certificate.string());
  s.tls.use_private_key_file(served.key.string(), ssl::context::pem);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.acceptThread = std::thread([state = state_.get()] {
    while (!state->stopping) {
      boost::system::error_code error;
      tcp::socket socket(state->io);
      state->acceptor.accept(socket, error);
      if (error || state->stopping) break;
      std::lock_guard lock(state->mutex);
      state->openSockets.insert(socket.native_handle());
      state->connections.emplace_back([state, socket = std::move(socket)]() mutable {
        int fd = socket.native_handle();
        state->serve(std::move(socket));
        std::lock_guard lock(state->mutex);
        state->openSockets.erase(fd);
      });
    }
  });
}

FakeUpdateServer::~FakeUpdateServer() {
  stop();
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->connections);
  }
  for (auto& t : threads) t.join();
}

void FakeUpdateServer::stop() {
  auto& s = *state_;
  if (s.stopping.exchange(true)) return;
  ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);
  std::lock_guard lock(s.mutex);
  for (int fd : s.openSockets) ::shutdown(fd, SHUT_RDWR);
}

std::string FakeUpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + path;
}

const std::filesystem::path& FakeUpdateServer::caFile() const { return state_->authority->caFile(); }

void FakeUpdateServer::serve(const std::string& path, File file) {
  std::lock_guard lock(state_->mutex);
  state_->files[path] = std::move(file);
}

std::size_t FakeUpdateServer::requestCount(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

std::string FakeUpdateServer::lastHeader(const std::string& path, const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->headers.find(path);
  if (it == state_->headers.end()) return {};
  auto h = it->second.find(name);
  return h == it->second.end() ? std::string() : h->second;
}

}  // namespace backend
