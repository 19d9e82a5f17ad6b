#pragma once
// Fetching the web update manifest: one GET with "Accept: application/json"
// on a fresh request each time (the HTTPS client keeps no cookies, cache or
// credentials), judged by status and body afterwards.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/https_client.hpp"

namespace updates {

struct ManifestAnswer {
  std::string body;
  int status = 0;
};

class MacUpdateManifestFetching {
 public:
  virtual ~MacUpdateManifestFetching() = default;
  // The error is a description for the log.
  virtual boost::asio::awaitable<std::expected<ManifestAnswer, std::string>> fetch(std::string url) = 0;
};

class MacUpdateManifestFetcher final : public MacUpdateManifestFetching {
 public:
  // One limit for the whole fetch, connection included: the request and
  // resource time-outs of a URL session would bound it at 30 s anyway.
  static constexpr std::chrono::seconds timeLimit{30};
  static constexpr std::size_t maxBodyBytes = 256 * 1024;

  explicit MacUpdateManifestFetcher(std::shared_ptr<platform::HttpsClient> client,
                                    std::chrono::milliseconds limit = timeLimit)
      : client_(std::move(client)), limit_(limit) {}
  boost::asio::awaitable<std::expected<ManifestAnswer, std::string>> fetch(std::string url) override;

 private:
  std::shared_ptr<platform::HttpsClient> client_;
  std::chrono::milliseconds limit_;
};

}  // namespace updates
