/*
 * Turns offers arriving on a presence connection into relay links, each accepted over a socket of
 * its own. servePresenceOnce announces presence, then reads control messages until one ends the
 * connection, and returns the failure that ended it. For each offer it admits, it creates a link
 * with an acceptStep, so accepting runs beside the read loop and does not hold it up. Both
 * handshakes are time-limited and put their socket in a SocketHolder, where it can still be
 * reached after a timeout.
 */
#include "anywhere/relay_offers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>

#include "anywhere/control_plane.hpp"
#include "platform/log.hpp"

namespace anywhere {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using RelayClient::Failure;

namespace {

// The running work, or none when the limit passed first.
template <typename T>
asio::awaitable<std::optional<T>> withTimeLimit(std::chrono::milliseconds limit, asio::awaitable<T> work) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever side ends first cancels the other, and this resumes only once both have stopped.
  // as_tuple makes the cancelled timer return its error instead of throwing.
  auto outcome = co_await (std::move(work) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

// Filled by a handshake as soon as its socket opens, since a handshake cut off by the limit
// returns nothing through which the socket could be closed.
struct SocketHolder {
  std::mutex lock;
  std::shared_ptr<RelaySocket> socket;
  void set(std::shared_ptr<RelaySocket> s) {
    std::lock_guard guard(lock);
    socket = std::move(s);
  }
  std::shared_ptr<RelaySocket> get() {
    std::lock_guard guard(lock);
    return socket;
  }
};

Failure transport(std::error_code error) { return Failure{Failure::Kind::transport, {}, error}; }

platform::LogTally& droppedOffers() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* tally = new platform::LogTally(platform::Logger::anywhere(), platform::LogLevel::notice,
                                              "relay offers dropped while the waiting links are full", 5);
  return *tally;
}

}  // namespace

RelayFrameLink::Connect acceptStep(std::shared_ptr<RelayOfferService> service, RelayClient::Incoming offer,
                                   std::string audience) {
  return [service, offer = std::move(offer),
          audience = std::move(audience)]() -> asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::string>> {
    auto holder = std::make_shared<SocketHolder>();
    // Captures nothing: everything comes in as a by-value parameter, so the coroutine's own frame
    // keeps it alive across suspensions.
    auto handshake = [](std::shared_ptr<RelayOfferService> service, RelayClient::Incoming offer, std::string audience,
                        std::shared_ptr<SocketHolder> holder) -> asio::awaitable<RelayClient::Result<void>> {
      auto opened = co_await service->sockets(appendPathComponent(service->relayURL, "v1/accept"));
      if (!opened) co_return std::unexpected(transport(opened.error()));
      holder->set(*opened);
      co_return co_await RelayClient::accept(offer, **opened, audience, service->key);
    };
    auto outcome = co_await withTimeLimit(service->acceptLimit, handshake(service, offer, audience, holder));
    // Null when opening failed or the limit passed before the socket opened.
    auto socket = holder->get();
    if (!outcome) {
      if (socket) socket->close();
      co_return std::unexpected(Failure{Failure::Kind::timeout, {}, {}}.description());
    }
    // Two layers: an empty outcome was the timeout, an error inside it is the handshake's own.
    if (!*outcome) {
      if (socket) socket->close();
      co_return std::unexpected(outcome->error().description());
    }
    co_return socket;
  };
}

asio::awaitable<Failure> servePresenceOnce(std::shared_ptr<RelayOfferService> service) {
  // Read before dialling, so a token whose claims can't be read ends the call without a
  // connection.
  auto claims = RelayClient::readClaims(service->token);
  if (!claims) co_return Failure{Failure::Kind::protocolError, "presence", {}};
  auto holder = std::make_shared<SocketHolder>();
  auto handshake = [](std::shared_ptr<RelayOfferService> service, RelayClient::TokenClaims claims,
                      std::shared_ptr<SocketHolder> holder) -> asio::awaitable<RelayClient::Result<std::int64_t>> {
    auto opened = co_await service->sockets(appendPathComponent(service->relayURL, "v1/mac"));
    if (!opened) co_return std::unexpected(transport(opened.error()));
    holder->set(*opened);
    co_return co_await RelayClient::announcePresence(**opened, service->token, service->key, claims.audience,
                                                     claims.tokenID);
  };
  auto announced = co_await withTimeLimit(service->presenceLimit, handshake(service, *claims, holder));
  auto socket = holder->get();
  if (!announced || !*announced) {
    if (socket) socket->close();
    if (!announced) co_return Failure{Failure::Kind::timeout, {}, {}};
    co_return announced->error();
  }
  platform::Logger::anywhere().info("relay: presence online");

  // Shared with the links' onSettled callbacks, which may run after this coroutine has returned.
  // Each call counts from zero, so links left from an earlier presence are not included.
  auto waiting = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    auto message = co_await socket->receive();
    if (!message) co_return transport(message.error());
    auto control = RelayClient::parseControl(*message);
    if (!control) {
      socket->close();
      co_return control.error();
    }
    if ((*control)["type"] == "error") {
      socket->close();
      co_return Failure{Failure::Kind::closed, {}, {}};
    }
    auto offer = RelayClient::Incoming::fromControl(*control);
    if (!offer) continue;
    // The place is taken first and given back if there was none. With maxWaiting 2, the first two
    // offers see 0 and 1 and pass; a third sees 2, is dropped and restores the count to 2.
    if (waiting->fetch_add(1) >= service->maxWaiting) {
      waiting->fetch_sub(1);
      if (droppedOffers().admit())
        platform::Logger::anywhere().notice("relay: offer dropped; %{public}ld links still wait",
                                            long(service->maxWaiting));
      continue;
    }
    RelayFrameLink::Options options;
    options.declaredChannel = offer->channel;
    // Frees the place once the link is authenticated or ends, so the bound covers links still
    // waiting, not all open ones.
    options.onSettled = [waiting] { waiting->fetch_sub(1); };
    // The channel was copied into the options above because the offer is moved away here.
    auto link = RelayFrameLink::create(service->executor, std::move(options),
                                       acceptStep(service, std::move(*offer), claims->audience));
    if (service->onLink) service->onLink(std::move(link));
  }
}

}  // namespace anywhere
