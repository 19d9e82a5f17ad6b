/*
 * Answers the native Apple request with notConfigured, after one turn through the caller's
 * executor, so the failure comes later and not in place.
 */
#include "account/apple_sign_in.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace account {

boost::asio::awaitable<AuthResult<std::string>> MacAppleSignInPending::request(std::optional<std::string>) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return std::unexpected(AuthFailure::notConfigured);
}

}  // namespace account
