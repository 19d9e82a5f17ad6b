/*
 * Serves files set by path over the TLS loopback server, with a certificate from an authority it
 * creates itself. Each connection carries one request: it is recorded, its file is looked up, and
 * the answer is written by hand so that its delivery can be cut short, slowed or withheld. The
 * connection threads and the test's calls share the maps in State under its mutex.
 */
#include "support/backend/fake_update_server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/backend/test_certificates.hpp"
#include "support/backend/tls_loopback_server.hpp"

namespace backend {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FakeUpdateServer::State {
  std::unique_ptr<TestAuthority> authority;
  mutable std::mutex mutex;
  std::map<std::string, File> files;
  std::map<std::string, std::size_t> counts;
  std::map<std::string, std::map<std::string, std::string>> headers;
  // Last, so that its connections end before what they read goes.
  std::unique_ptr<TlsLoopbackServer> server;

  void serve(TlsLoopbackServer::Stream& stream, const std::atomic<bool>& stopping);
};

// Handles one connection on its own thread. A failed read or write throws, which the loopback
// server takes as a client gone.
void FakeUpdateServer::State::serve(TlsLoopbackServer::Stream& stream, const std::atomic<bool>& stopping) {
  {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> raw;
    http::read(stream, buffer, raw);
    // The query is dropped, so "/a?x=1" counts and is looked up as "/a"; without a "?" the whole
    // target is kept.
    std::string path(raw.target().substr(0, raw.target().find('?')));
    File file{"not found", 404, Delivery::whole, "text/plain"};
    {
      std::lock_guard lock(mutex);
      ++counts[path];
      // Names are stored in lower case, and a repeated header keeps its last value. Headers of
      // earlier requests stay unless overwritten, so lastHeader() may return one that the latest
      // request did not send.
      for (const auto& field : raw) {
        std::string name(field.name_string());
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        headers[path][name] = std::string(field.value());
      }
      // The file is copied under the lock, so a later serve() on the same path does not disturb an
      // answer under way.
      if (auto it = files.find(path); it != files.end()) file = it->second;
    }
    if (file.delivery == Delivery::stall) {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    // Content-Length is the full size in each delivery, which is how a client can tell a truncated
    // body: of 1001 bytes it receives 500.
    std::string head = "HTTP/1.1 " + std::to_string(file.status) + " X\r\nContent-Type: " + file.contentType +
                       "\r\nContent-Length: " + std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    std::string_view body = file.body;
    if (file.delivery == Delivery::truncated) body = body.substr(0, body.size() / 2);
    if (file.delivery == Delivery::slow) {
      // A body of 100 KiB goes out as six pieces of 16 KiB and one of 4 KiB, about 350 ms in all.
      // The stop flag is read before each piece.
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
  }
}

FakeUpdateServer::FakeUpdateServer(std::filesystem::path folder) : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.authority = std::make_unique<TestAuthority>(folder, "updates");
  const auto served = s.authority->issue("updates", {"127.0.0.1"}, {"localhost"});
  // The callback takes a plain pointer because State owns the server: a shared pointer here would
  // form a cycle and keep both alive. The server is destroyed first and joins its threads, so the
  // pointer outlasts its use.
  s.server = std::make_unique<TlsLoopbackServer>(
      served, [state = state_.get()](TlsLoopbackServer::Stream& stream, const std::atomic<bool>& stopping) {
        state->serve(stream, stopping);
      });
}

FakeUpdateServer::~FakeUpdateServer() { stop(); }

void FakeUpdateServer::stop() { state_->server->stop(); }

std::string FakeUpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(state_->server->port()) + path;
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

// Empty both when the path was not requested and when the header was not seen there.
std::string FakeUpdateServer::lastHeader(const std::string& path, const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->headers.find(path);
  if (it == state_->headers.end()) return {};
  auto h = it->second.find(name);
  return h == it->second.end() ? std::string() : h->second;
}

}  // namespace backend
