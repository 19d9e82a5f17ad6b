#pragma once
// For whole-host tests on loopback: no DNS-SD at all, so nothing multicasts;
// an advertisement counts as established at once, and browsing finds the
// advertisements this process has running, as a browse of the local network
// would find the host's own.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "session/service_advertiser.hpp"

namespace session {

class NoDiscovery final : public ServiceDiscovery {
 public:
  NoDiscovery();
  std::unique_ptr<ServiceAdvertiser> makeAdvertiser() override;
  std::unique_ptr<ServiceBrowser> makeBrowser() override;

  struct Registry {
    std::mutex lock;
    std::map<std::uint64_t, ServiceRegistration> running;
    std::uint64_t next = 0;
  };

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace session
