/*
 * Sends one GET through the shared HTTPS client and passes body and status on unjudged: whatever
 * status the client hands over counts as an answer, and only a failed exchange becomes an error
 * text, with its detail when present.
 */
#include "updates/manifest_fetcher.hpp"

namespace updates {

boost::asio::awaitable<std::expected<ManifestAnswer, std::string>> MacUpdateManifestFetcher::fetch(std::string url) {
  platform::HttpsRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = limit_;
  request.maxBodyBytes = maxBodyBytes;
  auto answer = co_await client_->send(std::move(request));
  if (!answer) {
    std::string description = platform::describe(answer.error().kind);
    if (!answer.error().detail.empty()) description += ": " + answer.error().detail;
    co_return std::unexpected(std::move(description));
  }
  co_return ManifestAnswer{std::move(answer->body), answer->status};
}

}  // namespace updates
