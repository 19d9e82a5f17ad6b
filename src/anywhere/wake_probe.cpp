/*
 * Runs two checks side by side, a supplied read of a power setting and a timed browse for a sleep
 * proxy, and folds their optional answers into one capability. start() probes at once and leaves a
 * timer task that probes again after each interval; both go through probe(), which hands the work
 * to run(). The timer holds no strong pointer while it sleeps, but a running probe holds one until
 * it ends. The state has no lock, so browse results are posted to the executor before use.
 */
#include "anywhere/wake_probe.hpp"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/log.hpp"

namespace anywhere {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

MacWakeCapability combineWakeChecks(std::optional<bool> sleepProxy, std::optional<bool> wakeOnPower) {
  // A missing answer outranks a definite one: no proxy (false) with an unread setting gives
  // checking, not notSupported.
  if (!sleepProxy || !wakeOnPower) return MacWakeCapability::checking;
  if (!*sleepProxy) return MacWakeCapability::notSupported;
  return *wakeOnPower ? MacWakeCapability::available : MacWakeCapability::needsSetup;
}

std::optional<bool> readWakeOnMagicPacket(const std::string& interfaceName) {
  // ifr_name has room for IFNAMSIZ bytes with the closing NUL, so a name of that length is
  // refused; the zeroed request supplies the NUL that memcpy leaves out.
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ethtool_wolinfo wol{};
  wol.cmd = ETHTOOL_GWOL;
  ifreq request{};
  std::memcpy(request.ifr_name, interfaceName.data(), interfaceName.size());
  request.ifr_data = reinterpret_cast<char*>(&wol);
  const int result = ::ioctl(fd, SIOCETHTOOL, &request);
  ::close(fd);
  if (result != 0) return std::nullopt;
  return (wol.wolopts & WAKE_MAGIC) != 0;
}

MacWakeProbe::MacWakeProbe(Dependencies dependencies) : deps_(std::move(dependencies)) {}

std::shared_ptr<MacWakeProbe> MacWakeProbe::start(Dependencies dependencies) {
  auto probe = std::make_shared<MacWakeProbe>(std::move(dependencies));
  probe->timer_ = platform::spawnTask(probe->deps_.executor, tick(probe));
  probe->probe();
  return probe;
}

void MacWakeProbe::stop() { timer_.cancel(); }

asio::awaitable<void> MacWakeProbe::tick(std::weak_ptr<MacWakeProbe> weak) {
  for (;;) {
    // The strong reference ends with the block below, before the sleep, so the object can go away
    // meanwhile. The timers are reached by plain pointer and must outlive the task.
    platform::Timers* timers;
    {
      auto self = weak.lock();
      if (!self) co_return;
      timers = &self->deps_.timers;
    }
    if (co_await timers->sleepFor(interval) == platform::SleepResult::cancelled) co_return;
    if (auto self = weak.lock()) self->probe();
  }
}

void MacWakeProbe::probe() {
  if (probing_) return;
  probing_ = true;
  platform::Logger::network().info("Wake probe: checking");
  platform::spawnTask(deps_.executor, run(weak_from_this()));
}

namespace {
asio::awaitable<std::optional<bool>> readPower(std::function<asio::awaitable<std::optional<bool>>()> read) {
  if (!read) co_return std::nullopt;
  co_return co_await read();
}
const char* optionalText(std::optional<bool> value) { return !value ? "nil" : *value ? "true" : "false"; }
}  // namespace

asio::awaitable<void> MacWakeProbe::run(std::weak_ptr<MacWakeProbe> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  auto power = readPower(self->deps_.readWakeForNetworkAccessOnPower);
  auto browse = self->browseForSleepProxy();
  // Waits for both checks; the tuple keeps operand order, power first, the reverse of the
  // parameters of combineWakeChecks.
  auto results = co_await (std::move(power) && std::move(browse));
  const auto wake = std::get<0>(results);
  const auto proxy = std::get<1>(results);
  // Cleared before onChange runs, so the callback may start another probe at once.
  self->probing_ = false;
  self->capability_ = combineWakeChecks(proxy, wake);
  platform::Logger::network().info("Wake probe: sleep proxy %{public}s, wake for network access on power %{public}s",
                                   std::string(optionalText(proxy)), std::string(optionalText(wake)));
  if (self->deps_.onChange) self->deps_.onChange(self->capability_);
}

asio::awaitable<std::optional<bool>> MacWakeProbe::browseForSleepProxy() {
  if (!deps_.makeBrowse) co_return std::nullopt;
  auto browse = deps_.makeBrowse();
  if (!browse) co_return std::nullopt;
  using Channel = asio::experimental::channel<void(boost::system::error_code, std::optional<bool>)>;
  // One slot lets try_send keep a result that comes before the receive is waiting. Shared
  // ownership covers a posted result that runs after this coroutine has returned.
  auto settled = std::make_shared<Channel>(deps_.executor, 1);
  auto once = std::make_shared<std::once_flag>();
  // The browse reports on its own thread; the channel lives on ours.
  auto settle = [settled, once, executor = deps_.executor](std::optional<bool> value) {
    // Both handlers lead here, perhaps more than once; the first report wins.
    std::call_once(*once, [&] {
      asio::post(executor, [settled, value] { settled->try_send(boost::system::error_code(), value); });
    });
  };
  browse->start([settle] { settle(true); },
                [settle](std::string description) {
                  platform::Logger::network().info("Wake probe: Sleep Proxy browse unavailable (%{public}s)",
                                                   description);
                  settle(std::nullopt);
                });
  auto deadline = deps_.timers.sleepFor(browseLimit);
  auto outcome = co_await (settled->async_receive(asio::use_awaitable) || std::move(deadline));
  browse->cancel();
  if (outcome.index() == 0) co_return std::get<0>(outcome);
  // Five seconds of silence count as a definite no, while a failed browse gives none and so leaves
  // the capability at checking.
  co_return false;
}

}  // namespace anywhere
