#pragma once
// DNS-SD through the Avahi daemon. Each advertiser and browser has its own
// client on its own threaded poll: the daemon being absent or going away
// fails it, and cancelling stops its thread before returning.
#include "session/service_advertiser.hpp"

namespace platform::avahi {

class AvahiDiscovery final : public session::ServiceDiscovery {
 public:
  std::unique_ptr<session::ServiceAdvertiser> makeAdvertiser() override;
  std::unique_ptr<session::ServiceBrowser> makeBrowser() override;
};

}  // namespace platform::avahi
