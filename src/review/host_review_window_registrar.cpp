/*
 * Carries the review window's secret and expiry, its closing and a status query to the control
 * plane. make checks its source step by step and builds the object only when nothing is missing;
 * the three requests then share the identifier, key and bearer token captured at that moment.
 * registerWindow and close flatten a control-plane error into text through describe, while status
 * hands the typed error on.
 */
#include "review/host_review_window_registrar.hpp"

#include <chrono>

namespace review {

using anywhere::AnywhereControlPlane;
using Failure = AnywhereControlPlane::Failure;

std::string HostReviewWindowRegistrar::describe(const AnywhereControlPlane::Error& error) {
  if (const auto* failure = std::get_if<Failure>(&error)) return failure->description();
  return "the request could not be signed";
}

boost::asio::awaitable<std::expected<std::shared_ptr<HostReviewWindowRegistrar>, HostReviewWindowRegistrar::MakeError>>
HostReviewWindowRegistrar::make(Source source) {
  // The plain checks come first, so an unlinked Mac causes neither a key read nor a token fetch.
  if (!source.controlPlane || !source.canServe || !source.macCloudID) co_return std::unexpected(NotLinked{});
  if (!source.signingKey) co_return std::unexpected(NotLinked{});
  auto key = source.signingKey();
  if (!key) co_return std::unexpected(MakeError(key.error()));
  if (!*key) co_return std::unexpected(NotLinked{});
  if (!source.accessToken) co_return std::unexpected(NotLinked{});
  // source is taken by value and so lives in the coroutine frame, which keeps the function valid
  // while the token is awaited.
  auto fetching = source.accessToken();
  auto token = co_await std::move(fetching);
  if (!token) co_return std::unexpected(MakeError(token.error()));
  co_return std::make_shared<HostReviewWindowRegistrar>(std::move(*source.controlPlane), *source.macCloudID,
                                                        std::move(**key), std::move(*token));
}

HostReviewWindowRegistrar::HostReviewWindowRegistrar(AnywhereControlPlane controlPlane, protocol::Uuid macCloudID,
                                                     security::crypto::Ed25519PrivateKey key, std::string bearer)
    : controlPlane_(std::move(controlPlane)), macCloudID_(macCloudID), key_(std::move(key)), bearer_(std::move(bearer)) {}

boost::asio::awaitable<std::expected<void, std::string>> HostReviewWindowRegistrar::registerWindow(
    protocol::Bytes secret, Date expiresAt) {
  // Rounds down, so a fraction never lengthens the window: 1000.9 seconds is sent as 1000.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(expiresAt.time_since_epoch()).count();
  auto sending = controlPlane_.reviewWindow(macCloudID_, key_, std::move(secret), seconds, bearer_);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(describe(sent.error()));
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<std::expected<void, std::string>> HostReviewWindowRegistrar::close() {
  // Closing is the same request as registering, with an empty secret and expiry 0.
  auto sending = controlPlane_.reviewWindow(macCloudID_, key_, {}, 0, bearer_);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(describe(sent.error()));
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<AnywhereControlPlane::Result<AnywhereControlPlane::ReviewWindowStatus>>
HostReviewWindowRegistrar::status() {
  auto asking = controlPlane_.reviewWindowStatus(macCloudID_, key_, bearer_);
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(answer.error());
  // A call that succeeded can still hold no status, so this must be ruled out before the double
  // dereference below.
  if (!*answer) co_return std::unexpected(AnywhereControlPlane::Error(Failure{Failure::Kind::server, "", 200}));
  co_return **answer;
}

}  // namespace review
