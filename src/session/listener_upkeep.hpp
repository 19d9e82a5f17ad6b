#pragma once
// Bringing the host onto the local network and keeping it there: starting
// the listener with its advertisement, retrying after failures, restarting
// when the network comes back, rebuilding when mesh-VPN addresses change or
// the machine's own advertisement goes missing. Lives on the host thread;
// the session manager owns it and supplies the steps of a start that belong
// to its other services.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anywhere/network_interfaces.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/uuid.hpp"
#include "session/lan_listener.hpp"
#include "session/service_advertiser.hpp"

namespace session {

inline constexpr const char* listenerCreationFailedText = "Tavrin didn't start listening for connections.";
inline constexpr const char* identityUnreadableText =
    "This Mac's identity isn't readable from the Keychain yet \xE2\x80\x94 will keep retrying.";
inline constexpr const char* portInUseText =
    "Port 53511 is already in use \xE2\x80\x94 another Sorvell copy may be running. Quit the other copy; this one "
    "will retry.";
inline constexpr const char* notVisibleText = "This Mac isn't visible on the local network yet. Tavrin keeps trying.";

inline constexpr std::chrono::seconds listenerRetryDelay{3};
inline constexpr std::chrono::seconds watchdogInterval{20};
inline constexpr std::chrono::seconds advertisementProbeTimeout{6};
inline constexpr std::chrono::milliseconds rebuildDelay{300};
inline constexpr int advertisementMissLimit = 2;

class ListenerUpkeep : public std::enable_shared_from_this<ListenerUpkeep> {
 public:
  // Every reference must outlive the upkeep.
  struct Dependencies {
    platform::Executor host;
    platform::Timers& timers;
    ListenerFactory& listeners;
    ServiceDiscovery& discovery;  // browsers for the self-probe
    const anywhere::InterfaceList& interfaces;
    anywhere::NetworkPathMonitor& pathMonitor;
    // This machine's device identifier from the keychain, or why not.
    std::function<std::expected<protocol::Uuid, std::string>()> deviceID;
    std::function<std::string()> hostName;  // "Mac" when the system gives none
    std::function<std::string()> model;
    // How often the own advertisement is looked for.
    platform::ContinuousClock::duration watchdogInterval = session::watchdogInterval;
  };
  // What the session manager does around the listener; each may be unset.
  struct Hooks {
    // The session's own services that every start makes sure of, before
    // the listener is made.
    std::function<void()> prepareServices;
    std::function<void()> startClipboardPolling;
    std::function<void()> stopClipboardPolling;
    // Every path update while listening is wanted, before anything else.
    std::function<void(const anywhere::NetworkPath&)> networkChanged;
    // An accepted connection and its peer, on the host thread.
    std::function<void(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint)> newConnection;
    // Called before isAdvertising or lastError changes.
    std::function<void()> willChange;
  };

  static std::shared_ptr<ListenerUpkeep> make(Dependencies dependencies, Hooks hooks);
  ~ListenerUpkeep();

  // All below on the host thread.

  // Idempotent while a listener exists.
  void startListening();
  void listenerStateChanged(ListenerState state);
  // Starts listening again 3 s from now unless a listener exists by then.
  void retryListening();
  void startPathMonitor();
  void pathChanged(const anywhere::NetworkPath& path);
  // Replaces a running watchdog.
  void startWatchdog();
  // True when the own advertisement was seen within 6 s.
  boost::asio::awaitable<bool> probeOwnAdvertisement();
  void rebuildListener();

  bool isAdvertising() const { return isAdvertising_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  int missedAdvertisementProbes() const { return missedAdvertisementProbes_; }
  bool wantsRunning() const { return wantsRunning_; }
  bool hasListener() const { return listener_ != nullptr; }
  const std::vector<std::string>& lastKnownVPNInterfaces() const { return lastKnownVPNInterfaces_; }

  ListenerUpkeep(Dependencies dependencies, Hooks hooks);

 private:
  static boost::asio::awaitable<void> watchdogLoop(std::weak_ptr<ListenerUpkeep> weak, platform::Timers& timers,
                                                   platform::ContinuousClock::duration interval);
  static boost::asio::awaitable<void> startAfter(std::weak_ptr<ListenerUpkeep> weak, platform::Timers& timers,
                                                 platform::ContinuousClock::duration delay, bool onlyWhenWanted);
  void setAdvertising(bool value);
  void setLastError(std::optional<std::string> value);
  void dropListener();

  Dependencies deps_;
  Hooks hooks_;
  std::unique_ptr<HostListener> listener_;
  std::uint64_t listenerGeneration_ = 0;
  bool wantsRunning_ = false;
  bool isAdvertising_ = false;
  std::optional<std::string> lastError_;
  int missedAdvertisementProbes_ = 0;
  std::vector<std::string> lastKnownVPNInterfaces_;
  platform::TaskHandle watchdogTask_;
};

}  // namespace session
