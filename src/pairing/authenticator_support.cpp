#include "pairing/authenticator_support.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/executor.hpp"

namespace pairing {

namespace asio = boost::asio;
using security::HandshakeRejection;

PairingFailure pairingFailure(HandshakeRejection rejection, const std::optional<ClaimEvidence>& claim) {
  switch (rejection) {
    case HandshakeRejection::versionUnsupported: return PairingFailure::phoneNeedsUpdate;
    case HandshakeRejection::accountUnverified: return PairingFailure::accountUnverified;
    case HandshakeRejection::accountMismatch:
      return claim && claim->claim.empty() ? PairingFailure::phoneSignedOut : PairingFailure::accountMismatch;
    default: return PairingFailure::notFinished;
  }
}

void Once::resume(PairingWait value) {
  std::optional<Handler> handler;
  {
    std::lock_guard guard(lock_);
    handler.swap(continuation_);
  }
  if (!handler) return;
  asio::post(executor_, [h = std::move(*handler), value]() mutable { std::move(h)(value); });
}

namespace {

asio::awaitable<void> answerSide(std::shared_ptr<Once> once, std::function<asio::awaitable<bool>()> answer) {
  bool accepted = co_await answer();
  once->resume(PairingWait::answer(accepted));
}

asio::awaitable<void> linkSide(std::shared_ptr<Once> once, std::function<asio::awaitable<void>()> link) {
  co_await link();
  once->resume(PairingWait::link());
}

struct Sides {
  std::function<asio::awaitable<bool>()> answer;
  std::function<asio::awaitable<void>()> link;
};

// A plain function: a closure built inside a co_await expression is
// destroyed twice by this compiler.
asio::awaitable<PairingWait> startRace(asio::any_io_executor executor, std::shared_ptr<Sides> sides) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(PairingWait)>(
      [executor, sides](auto handler) {
        asio::any_io_executor resumeOn = asio::get_associated_executor(handler, executor);
        auto once = std::make_shared<Once>(Once::Handler(std::move(handler)), resumeOn);
        platform::spawnTask(executor, answerSide(once, std::move(sides->answer)));
        platform::spawnTask(executor, linkSide(once, std::move(sides->link)));
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<PairingWait> firstOf(std::function<asio::awaitable<bool>()> answer,
                                     std::function<asio::awaitable<void>()> link) {
  auto executor = co_await asio::this_coro::executor;
  auto sides = std::make_shared<Sides>(Sides{std::move(answer), std::move(link)});
  auto race = startRace(executor, std::move(sides));
  co_return co_await std::move(race);
}

}  // namespace pairing
