/*
 * Keeps a presence at the relay and turns the offers that arrive on it into relayed links.
 * servePresenceOnce announces the presence, then reads control messages until the connection ends;
 * an admitted offer becomes a RelayFrameLink whose connect step, from acceptStep, opens a socket
 * of its own. Both handshakes run under withTimeLimit and leave their socket in a SocketHolder,
 * through which it can be closed when the limit passes.
 */
#include "support/relay/relay_offers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>

#include "anywhere/control_plane.hpp"
#include "platform/log.hpp"

namespace anywhere {

namespace asio = boost::asio;
using RelayClient::Failure;

namespace {

// The socket a handshake opened, closed at once if the handshake was given
// up on before or after it opened.
struct SocketHolder {
  std::mutex lock;
  std::shared_ptr<RelaySocket> socket;
  bool abandoned = false;
  void set(std::shared_ptr<RelaySocket> s) {
    std::unique_lock guard(lock);
    socket = s;
    // The limit passed while the socket was still opening, so abandon() found nothing to close and
    // it is closed here. The lock is released first, so that close() does not run under it.
    if (abandoned) {
      guard.unlock();
      s->close();
    }
  }
  std::shared_ptr<RelaySocket> get() {
    std::lock_guard guard(lock);
    return socket;
  }
  void abandon() {
    std::shared_ptr<RelaySocket> s;
    {
      std::lock_guard guard(lock);
      abandoned = true;
      s = socket;
    }
    if (s) s->close();
  }
};

// The work's result, or none when the limit passed first. A late handshake
// is not cancelled but abandoned: its socket is closed, which ends it.
template <typename T>
asio::awaitable<std::optional<T>> withTimeLimit(std::chrono::milliseconds limit, asio::awaitable<T> work,
                                                std::shared_ptr<SocketHolder> holder) {
  // Shared by the waiter and the work, because work that loses the race may still write its result
  // here after the waiter has returned.
  struct Race {
    explicit Race(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::optional<T> result;
  };
  auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(executor);
  race->timer.expires_after(limit);
  // The work is a parameter, not a capture: parameters live in the coroutine's frame, while the
  // lambda is gone once this statement ends.
  asio::co_spawn(
      executor,
      [](std::shared_ptr<Race> race, asio::awaitable<T> work) -> asio::awaitable<void> {
        race->result.emplace(co_await std::move(work));
        race->timer.cancel();
      }(race, std::move(work)),
      asio::detached);
  // Cancelling ends this wait with an error, which as_tuple returns instead of throwing. The
  // result decides, not that error, so work that finished just as the timer ran out still counts.
  co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (race->result) co_return std::move(race->result);
  holder->abandon();
  co_return std::nullopt;
}

Failure transport(std::error_code error) { return Failure{Failure::Kind::transport, {}, error}; }

platform::LogTally& droppedOffers() {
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
    // Takes its arguments by value, since an abandoned handshake can outlive the coroutine that
    // started it.
    auto handshake = [](std::shared_ptr<RelayOfferService> service, RelayClient::Incoming offer, std::string audience,
                        std::shared_ptr<SocketHolder> holder) -> asio::awaitable<RelayClient::Result<void>> {
      auto opened = co_await service->sockets(appendPathComponent(service->relayURL, "v1/accept"));
      if (!opened) co_return std::unexpected(transport(opened.error()));
      holder->set(*opened);
      co_return co_await RelayClient::accept(offer, **opened, audience, service->key);
    };
    // The outcome has two layers: an empty optional means the limit passed and abandon() has dealt
    // with the socket; an error inside it is the handshake's own, and a socket that did open is
    // closed below.
    auto outcome = co_await withTimeLimit(service->acceptLimit, handshake(service, offer, audience, holder), holder);
    auto socket = holder->get();
    if (!outcome) {
      co_return std::unexpected(Failure{Failure::Kind::timeout, {}, {}}.description());
    }
    if (!*outcome) {
      if (socket) socket->close();
      co_return std::unexpected(outcome->error().description());
    }
    co_return socket;
  };
}

asio::awaitable<Failure> servePresenceOnce(std::shared_ptr<RelayOfferService> service) {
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
  auto announced = co_await withTimeLimit(service->presenceLimit, handshake(service, *claims, holder), holder);
  auto socket = holder->get();
  if (!announced || !*announced) {
    if (socket) socket->close();
    if (!announced) co_return Failure{Failure::Kind::timeout, {}, {}};
    co_return announced->error();
  }
  platform::Logger::anywhere().info("relay: presence online");

  // Counts this connection's unsettled links. It is shared because a link may settle after this
  // coroutine has returned; a later presence starts again from zero.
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
    // Takes a place first and gives it back if there was none. With maxWaiting 4 and three links
    // waiting, fetch_add returns 3 and the offer becomes the fourth; with four waiting it returns
    // 4 and the offer is dropped.
    if (waiting->fetch_add(1) >= service->maxWaiting) {
      waiting->fetch_sub(1);
      if (droppedOffers().admit())
        platform::Logger::anywhere().notice("relay: offer dropped; %{public}ld links still wait",
                                            long(service->maxWaiting));
      continue;
    }
    RelayFrameLink::Options options;
    // Copied before the offer is moved into acceptStep below.
    options.declaredChannel = offer->channel;
    // Must run exactly once per link: without it the place stays taken, and an extra call at zero
    // would wrap the unsigned count and block later offers.
    options.onSettled = [waiting] { waiting->fetch_sub(1); };
    auto link = RelayFrameLink::create(service->executor, std::move(options),
                                       acceptStep(service, std::move(*offer), claims->audience));
    if (service->onLink) service->onLink(std::move(link));
  }
}

}  // namespace anywhere
