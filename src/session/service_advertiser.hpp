#pragma once
// Advertising this machine on the local network as a DNS-SD service and
// browsing for it, as the listener needs them. The Avahi implementation lives
// in platform/linux/avahi; session code sees only these interfaces.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace session {

// Text values under keys, in the order the keys were first set.
class TxtRecord {
 public:
  void set(std::string key, std::string value);
  std::optional<std::string> value(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  bool operator==(const TxtRecord&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct ServiceRegistration {
  std::string name;
  std::string type;    // "_sorvell._tcp"
  std::string domain;  // empty: the default domain
  TxtRecord txt;
  std::uint16_t port = 0;

  bool operator==(const ServiceRegistration&) const = default;
};

enum class AdvertiserFailure { daemonUnavailable, nameCollision, other };

// One registration. Handlers run on the advertiser's own thread; none runs
// once cancel() has returned.
class ServiceAdvertiser {
 public:
  struct Handlers {
    std::function<void()> established;
    std::function<void(AdvertiserFailure, std::string description)> failed;
  };
  virtual ~ServiceAdvertiser() = default;
  virtual void start(ServiceRegistration registration, Handlers handlers) = 0;
  virtual void cancel() = 0;
};

struct BrowseResult {
  std::string name;
  std::optional<TxtRecord> txt;  // none when the service carries none

  bool operator==(const BrowseResult&) const = default;
};

// One browse for a service type, resolving each service's TXT record.
// Handlers run on the browser's own thread; none runs once cancel() has
// returned.
class ServiceBrowser {
 public:
  struct Handlers {
    // Every result known so far, after each change.
    std::function<void(std::vector<BrowseResult>)> resultsChanged;
    std::function<void(std::string description)> failed;
  };
  virtual ~ServiceBrowser() = default;
  virtual void start(std::string type, std::string domain, Handlers handlers) = 0;
  virtual void cancel() = 0;
};

class ServiceDiscovery {
 public:
  virtual ~ServiceDiscovery() = default;
  virtual std::unique_ptr<ServiceAdvertiser> makeAdvertiser() = 0;
  virtual std::unique_ptr<ServiceBrowser> makeBrowser() = 0;
};

}  // namespace session
