/*
 * Keeps a presence at a test relay when four environment settings ask for it. startTestRelay reads
 * the settings, builds the offer service and spawns a task on the host executor that serves one
 * presence after another. Each link the service reports is posted to the host executor before the
 * session's callback receives it.
 */
#include "host/test_relay.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "anywhere/relay_offers.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

namespace host {

namespace asio = boost::asio;

namespace {

// Decodes two digits per byte in either case: "a5" gives 10 * 16 + 5 = 165. An odd length or one
// bad digit rejects the whole text. The number of bytes is not checked here; that is left to the
// key's own constructor.
std::optional<protocol::Bytes> fromHex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  protocol::Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(std::uint8_t(high * 16 + low));
  }
  return out;
}

// Has no exit of its own, so it runs until its task is ended or something throws. The pause keeps
// a relay that refuses at once from being asked in a tight loop.
asio::awaitable<void> keepPresence(std::shared_ptr<anywhere::RelayOfferService> service) {
  const auto& log = platform::Logger::anywhere();
  for (;;) {
    auto ended = co_await anywhere::servePresenceOnce(service);
    log.notice("test relay: presence ended (%{public}s); again in 1 s", ended.description());
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(1));
    co_await wait.async_wait(asio::use_awaitable);
  }
}

}  // namespace

platform::TaskHandle startTestRelay(platform::Executor host,
                                    std::function<void(std::shared_ptr<protocol::FrameLink>)> acceptRelayLink) {
  auto url = platform::processEnvironment("MACTAVRIN_TEST_RELAY_URL");
  auto token = platform::processEnvironment("MACTAVRIN_TEST_RELAY_TOKEN");
  auto seed = platform::processEnvironment("MACTAVRIN_TEST_RELAY_KEY");
  auto anchor = platform::processEnvironment("MACTAVRIN_TEST_TRUST_ANCHOR");
  // A missing setting is the normal case and gives an empty handle without a word, whereas a
  // malformed key is logged.
  if (!url || !token || !seed || !anchor) return {};
  auto raw = fromHex(*seed);
  auto key = raw ? security::crypto::Ed25519PrivateKey::fromRaw(*raw) : std::nullopt;
  if (!key) {
    platform::Logger::anywhere().error("test relay: the key setting is not a 32-byte hex seed");
    return {};
  }
  auto service = std::make_shared<anywhere::RelayOfferService>(anywhere::RelayOfferService{
      host, anywhere::beastRelaySockets(anywhere::relayIoExecutor(), std::filesystem::path(*anchor)), *url, *token, *key, {}});
  // Does not capture service: the service owns this function, and a shared pointer back to it
  // would keep it alive for good.
  service->onLink = [host, acceptRelayLink](std::shared_ptr<anywhere::RelayFrameLink> link) {
    asio::post(host, [acceptRelayLink, link] { acceptRelayLink(link); });
  };
  return platform::spawnTask(host, keepPresence(std::move(service)));
}

}  // namespace host
