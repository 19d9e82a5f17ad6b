#pragma once
// Whether the machine can be woken over the network: the wake-on-LAN
// setting of its primary interface (the Linux counterpart of "wake for
// network access") and a sleep proxy answering on the local network. Checked
// every ten minutes and on demand; calls while a probe runs are dropped.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/executor.hpp"
#include "platform/timers.hpp"

namespace anywhere {

enum class MacWakeCapability { checking, available, needsSetup, notSupported };

// No answer from either check is `checking`.
MacWakeCapability combineWakeChecks(std::optional<bool> sleepProxy, std::optional<bool> wakeOnPower);

// One browse for "_sleep-proxy._udp" in "local.".
class SleepProxyBrowse {
 public:
  virtual ~SleepProxyBrowse() = default;
  // Handlers may run on any thread, and not after cancel() has returned.
  virtual void start(std::function<void()> found, std::function<void(std::string)> failed) = 0;
  virtual void cancel() = 0;
};

class MacWakeProbe : public std::enable_shared_from_this<MacWakeProbe> {
 public:
  struct Dependencies {
    platform::Executor executor;  // the host thread
    platform::Timers& timers;
    // The wake setting of the primary interface; none when it can't be read.
    std::function<boost::asio::awaitable<std::optional<bool>>()> readWakeForNetworkAccessOnPower;
    std::function<std::unique_ptr<SleepProxyBrowse>()> makeBrowse;
    std::function<void(MacWakeCapability)> onChange;
  };
  static constexpr std::chrono::seconds interval{600};
  static constexpr std::chrono::seconds browseLimit{5};

  // Probes once now and then every ten minutes.
  static std::shared_ptr<MacWakeProbe> start(Dependencies dependencies);
  explicit MacWakeProbe(Dependencies dependencies);

  MacWakeCapability capability() const { return capability_; }
  void probe();
  bool isProbing() const { return probing_; }
  void stop();

  boost::asio::awaitable<std::optional<bool>> browseForSleepProxy();

 private:
  static boost::asio::awaitable<void> run(std::weak_ptr<MacWakeProbe> weak);
  static boost::asio::awaitable<void> tick(std::weak_ptr<MacWakeProbe> weak);

  Dependencies deps_;
  MacWakeCapability capability_ = MacWakeCapability::checking;
  bool probing_ = false;
  platform::TaskHandle timer_;
};

// The Linux setting: wake on magic packet for `interfaceName` (ethtool);
// none when it can't be read (no such interface, no permission).
std::optional<bool> readWakeOnMagicPacket(const std::string& interfaceName);

}  // namespace anywhere
