#pragma once
// The update host as a real TLS server on 127.0.0.1: the web manifest, the
// update feed and the archives, each served whole, cut short, slowly or not
// at all, with a certificate of a test authority.
//
//   backend::FakeUpdateServer server(folder);
//   server.serve("/appcast.json", {.body = feed});
//   server.serve("/a.tar.xz", {.body = archive, .delivery = Delivery::truncated});
//   auto client = platform::curl::CurlHttpsClient::trustingOnly(server.caFile());
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace backend {

class FakeUpdateServer {
 public:
  enum class Delivery {
    whole,
    truncated,  // announces the whole length, sends half and closes
    slow,       // 16 KiB every 50 ms until all is sent or the server stops
    stall,      // no answer until the server stops
  };
  struct File {
    std::string body;
    int status = 200;
    Delivery delivery = Delivery::whole;
    std::string contentType = "application/octet-stream";
  };

  explicit FakeUpdateServer(std::filesystem::path folder);
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // "https://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  const std::filesystem::path& caFile() const;
  // Paths not served answer 404.
  void serve(const std::string& path, File file);
  std::size_t requestCount(const std::string& path) const;
  // The last value of a request header (lower-case name) on a path.
  std::string lastHeader(const std::string& path, const std::string& name) const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace backend
