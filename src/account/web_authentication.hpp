#pragma once
// One sign-in page of the backend shown in the user's browser, ending on the
// callback link that comes back to the host. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <string>
#include <string_view>

#include "platform/async_queue.hpp"

namespace account {

struct WebAuthenticationError {
  static constexpr int cancelledLogin = 1;
  static constexpr int presentationContextInvalid = 3;
  int code = cancelledLogin;
  bool operator==(const WebAuthenticationError&) const = default;
};

class WebAuthenticationSession {
 public:
  virtual ~WebAuthenticationSession() = default;
  // The callback URL the page ended on.
  virtual boost::asio::awaitable<std::expected<std::string, WebAuthenticationError>> run(
      std::string url, std::string callbackScheme) = 0;
};

// The page opens in the default browser; the link arrives through the
// scheme handler and deliver(). A newer run, cancel() or cancelling the
// awaiting coroutine ends a pending run as cancelled.
class BrowserWebAuthentication final : public WebAuthenticationSession {
 public:
  // False when no browser could be started.
  using OpenBrowser = std::function<bool(const std::string& url)>;
  explicit BrowserWebAuthentication(OpenBrowser open) : open_(std::move(open)) {}

  boost::asio::awaitable<std::expected<std::string, WebAuthenticationError>> run(std::string url,
                                                                                 std::string callbackScheme) override;
  // True when a pending run took the link (its scheme is the run's).
  bool deliver(std::string_view url);
  void cancel();
  bool isPending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::uint64_t id = 0;
    std::string scheme;
    platform::AsyncQueue<std::expected<std::string, WebAuthenticationError>> answer;
  };
  OpenBrowser open_;
  std::optional<Pending> pending_;
  std::uint64_t nextId_ = 0;
};

}  // namespace account
