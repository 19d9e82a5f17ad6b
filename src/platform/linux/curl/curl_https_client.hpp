#pragma once
// HttpsClient over libcurl's multi interface, driven by one worker thread of
// its own. Redirects (https only), proxies from the environment and
// connection reuse are libcurl's.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/https_client.hpp"

namespace platform::curl {

class CurlHttpsClient final : public HttpsClient {
 public:
  // Trusts the system's store.
  CurlHttpsClient();
  // Trusts only the certificates of `caFile`: for tests, whose servers carry
  // a certificate of a test authority. Verification stays on.
  static std::shared_ptr<CurlHttpsClient> trustingOnly(const std::filesystem::path& caFile);
  ~CurlHttpsClient() override;
  CurlHttpsClient(const CurlHttpsClient&) = delete;
  CurlHttpsClient& operator=(const CurlHttpsClient&) = delete;

  boost::asio::awaitable<HttpsResult> send(HttpsRequest request) override;

  struct Worker;

 private:
  explicit CurlHttpsClient(std::optional<std::filesystem::path> caFile);
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform::curl
