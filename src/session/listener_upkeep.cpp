#include "session/listener_upkeep.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "anywhere/local_network_info.hpp"
#include "platform/async_queue.hpp"
#include "platform/log.hpp"

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace session {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

}  // namespace

std::shared_ptr<ListenerUpkeep> ListenerUpkeep::make(Dependencies dependencies, Hooks hooks) {
  return std::make_shared<ListenerUpkeep>(std::move(dependencies), std::move(hooks));
}

ListenerUpkeep::ListenerUpkeep(Dependencies dependencies, Hooks hooks)
    : deps_(std::move(dependencies)), hooks_(std::move(hooks)) {}

ListenerUpkeep::~ListenerUpkeep() {
  watchdogTask_.cancel();
  if (listener_) listener_->cancel();
}

void ListenerUpkeep::setAdvertising(bool value) {
  if (isAdvertising_ == value) return;
  if (hooks_.willChange) hooks_.willChange();
  isAdvertising_ = value;
}

void ListenerUpkeep::setLastError(std::optional<std::string> value) {
  if (lastError_ == value) return;
  if (hooks_.willChange) hooks_.willChange();
  lastError_ = std::move(value);
}

void ListenerUpkeep::dropListener() {
  if (listener_) listener_->cancel();
  listener_.reset();
}

void ListenerUpkeep::startListening() {
  if (listener_) return;
  wantsRunning_ = true;
  if (hooks_.prepareServices) hooks_.prepareServices();
  startPathMonitor();
  startWatchdog();

  auto made = deps_.listeners.makeListener();
  if (!made) {
    setLastError(listenerCreationFailedText);
    platform::Logger::network().error("Listener creation failed: %{public}s", made.error());
    return;
  }
  auto listener = std::move(*made);

  auto name = deps_.hostName ? deps_.hostName() : std::string("Mac");
  if (name.empty()) name = "Mac";
  auto model = deps_.model ? deps_.model() : std::string();
  auto deviceID = deps_.deviceID();
  if (!deviceID) {
    setLastError(identityUnreadableText);
    platform::Logger::security().error("Device identity unavailable; not advertising");
    retryListening();
    return;  // the new listener goes without ever starting
  }
  auto txt = bonjourTXTRecord(name, model, *deviceID, anywhere::LocalNetworkInfo::primaryInterface(deps_.interfaces));
  listener->setService(ServiceRegistration{serviceInstanceName(name), bonjourServiceType, "", std::move(txt), 0});

  auto generation = ++listenerGeneration_;
  std::weak_ptr<ListenerUpkeep> weak = weak_from_this();
  auto host = deps_.host;
  listener->setStateHandler([weak, host, generation](ListenerState state) {
    asio::post(host, [weak, generation, state = std::move(state)] {
      auto self = weak.lock();
      // A listener that has been replaced or dropped has nothing more to say.
      if (!self || !self->listener_ || self->listenerGeneration_ != generation) return;
      self->listenerStateChanged(state);
    });
  });
  // The listener's strand runs on the host's context, so a connection is
  // normally handed on at once, without another trip through the loop.
  listener->setNewConnectionHandler([weak, host](asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) {
    asio::dispatch(host, [weak, socket = std::move(socket), peer]() mutable {
      auto self = weak.lock();
      if (!self) return;  // the connection goes with the socket
      if (self->hooks_.newConnection) self->hooks_.newConnection(std::move(socket), peer);
    });
  });
  listener->start();
  listener_ = std::move(listener);
  if (hooks_.startClipboardPolling) hooks_.startClipboardPolling();
}

void ListenerUpkeep::listenerStateChanged(ListenerState state) {
  const auto& discovery = platform::Logger::discovery();
  switch (state.kind) {
    case ListenerState::Kind::setup:
      break;
    case ListenerState::Kind::waiting:
      discovery.notice("Listener waiting: %{public}s", state.error ? state.error->description : std::string());
      break;
    case ListenerState::Kind::ready:
      setAdvertising(true);
      setLastError(std::nullopt);
      missedAdvertisementProbes_ = 0;
      discovery.info("Advertising %{public}s on port %{public}hu", bonjourServiceType,
                     state.port.value_or(listenerPort));
      break;
    case ListenerState::Kind::failed: {
      setAdvertising(false);
      dropListener();
      bool inUse = state.error && state.error->addressInUse;
      setLastError(inUse ? portInUseText : notVisibleText);
      discovery.error("Listener failed: %{public}s; auto-retrying",
                      state.error ? state.error->description : std::string());
      retryListening();
      break;
    }
    case ListenerState::Kind::cancelled:
      setAdvertising(false);
      break;
  }
}

asio::awaitable<void> ListenerUpkeep::startAfter(std::weak_ptr<ListenerUpkeep> weak, platform::Timers& timers,
                                                 platform::ContinuousClock::duration delay, bool onlyWhenWanted) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await timers.sleepFor(delay);  // elapsed or cancelled alike
  auto self = weak.lock();
  if (!self) co_return;
  if (onlyWhenWanted && (!self->wantsRunning_ || self->listener_)) co_return;
  self->startListening();
}

void ListenerUpkeep::retryListening() {
  platform::spawnTask(deps_.host, startAfter(weak_from_this(), deps_.timers, listenerRetryDelay, true));
}

void ListenerUpkeep::startPathMonitor() {
  lastKnownVPNInterfaces_ = anywhere::LocalNetworkInfo::meshVPNAddresses(deps_.interfaces);
  std::weak_ptr<ListenerUpkeep> weak = weak_from_this();
  auto host = deps_.host;
  deps_.pathMonitor.setUpdateHandler([weak, host](anywhere::NetworkPath path) {
    asio::post(host, [weak, path = std::move(path)] {
      if (auto self = weak.lock()) self->pathChanged(path);
    });
  });
  deps_.pathMonitor.start();
}

void ListenerUpkeep::pathChanged(const anywhere::NetworkPath& path) {
  if (!wantsRunning_) return;
  if (hooks_.networkChanged) hooks_.networkChanged(path);
  auto addresses = anywhere::LocalNetworkInfo::meshVPNAddresses(deps_.interfaces);
  bool changed = addresses != lastKnownVPNInterfaces_;
  lastKnownVPNInterfaces_ = addresses;
  const auto& discovery = platform::Logger::discovery();
  if (changed) {
    discovery.notice("Mesh VPN interfaces changed (%{public}s) \xE2\x80\x94 rebuilding listener", joined(addresses));
    rebuildListener();
  } else if (path.satisfied && !isAdvertising_ && !listener_) {
    discovery.notice("Network path satisfied again \xE2\x80\x94 restarting listener");
    startListening();
  }
}

void ListenerUpkeep::startWatchdog() {
  watchdogTask_.cancel();
  watchdogTask_ =
      platform::spawnTask(deps_.host, watchdogLoop(weak_from_this(), deps_.timers, deps_.watchdogInterval));
}

asio::awaitable<void> ListenerUpkeep::watchdogLoop(std::weak_ptr<ListenerUpkeep> weak, platform::Timers& timers,
                                                   platform::ContinuousClock::duration interval) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (!co_await platform::isCancelled()) {
    co_await timers.sleepFor(interval);
    if (co_await platform::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self || !self->wantsRunning_ || !self->listener_) continue;
    bool found = co_await self->probeOwnAdvertisement();
    // A probe cut short by a newer watchdog counts neither way.
    if (co_await platform::isCancelled()) co_return;
    const auto& discovery = platform::Logger::discovery();
    if (found) {
      self->missedAdvertisementProbes_ = 0;
    } else if (self->isAdvertising_ || self->listener_) {
      self->missedAdvertisementProbes_ += 1;
      discovery.notice("Bonjour probe missed (%{public}ld/2)", long(self->missedAdvertisementProbes_));
      if (self->missedAdvertisementProbes_ >= advertisementMissLimit) {
        self->missedAdvertisementProbes_ = 0;
        discovery.notice("Advertisement lost \xE2\x80\x94 rebuilding listener");
        self->rebuildListener();
      }
    } else {
      self->missedAdvertisementProbes_ = 0;
    }
  }
}

asio::awaitable<bool> ListenerUpkeep::probeOwnAdvertisement() {
  auto deviceID = deps_.deviceID();
  if (!deviceID) co_return false;
  auto own = deviceID->uuidString();
  // The first answer wins: a hit, a failure or the timeout.
  platform::AsyncQueue<bool> answer;
  auto browser = deps_.discovery.makeBrowser();
  ServiceBrowser::Handlers handlers;
  handlers.resultsChanged = [answer, own](std::vector<BrowseResult> results) {
    for (const auto& result : results)
      if (result.txt && result.txt->value("id") == own) {
        answer.push(true);
        return;
      }
  };
  handlers.failed = [answer](std::string) { answer.push(false); };
  browser->start(bonjourServiceType, "", std::move(handlers));
  auto outcome = co_await (answer.waitForItem() || deps_.timers.sleepFor(advertisementProbeTimeout));
  browser->cancel();
  if (outcome.index() != 0) co_return false;
  co_return answer.tryPop().value_or(false);
}

void ListenerUpkeep::rebuildListener() {
  if (!wantsRunning_) return;
  dropListener();
  if (hooks_.stopClipboardPolling) hooks_.stopClipboardPolling();
  setAdvertising(false);
  platform::spawnTask(deps_.host, startAfter(weak_from_this(), deps_.timers, rebuildDelay, false));
}

}  // namespace session
