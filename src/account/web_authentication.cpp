/*
 * Pairs a browser page with the link that later returns. run() parks a coroutine on the pending
 * run's queue, and deliver() or cancel() pushes the one answer, closes the queue and clears the
 * slot.
 */
#include "account/web_authentication.hpp"

#include "account/text.hpp"
#include "account/url.hpp"

namespace account {

boost::asio::awaitable<std::expected<std::string, WebAuthenticationError>> BrowserWebAuthentication::run(
    std::string url, std::string callbackScheme) {
  cancel();
  if (!open_(url)) co_return std::unexpected(WebAuthenticationError{WebAuthenticationError::presentationContextInvalid});
  const auto id = ++nextId_;
  pending_.emplace(Pending{id, asciiLowercased(callbackScheme), {}});
  // A local handle, because pending_ may be reset or replaced while this coroutine waits.
  auto answer = pending_->answer;
  auto result = co_await answer.pop();
  if (!result) {
    // Cancelled by the awaiting side.
    if (pending_ && pending_->id == id) {
      // The id check above keeps a late wake-up from ending a newer run.
      pending_->answer.close();
      pending_.reset();
    }
    co_return std::unexpected(WebAuthenticationError{WebAuthenticationError::cancelledLogin});
  }
  co_return *result;
}

bool BrowserWebAuthentication::deliver(std::string_view url) {
  if (!pending_) return false;
  auto parsed = parseURL(url);
  // A link with another scheme leaves the run pending.
  if (!parsed || !parsed->scheme || asciiLowercased(*parsed->scheme) != pending_->scheme) return false;
  pending_->answer.push(std::string(url));
  pending_->answer.close();
  pending_.reset();
  return true;
}

void BrowserWebAuthentication::cancel() {
  if (!pending_) return;
  pending_->answer.push(std::unexpected(WebAuthenticationError{WebAuthenticationError::cancelledLogin}));
  pending_->answer.close();
  pending_.reset();
}

}  // namespace account
