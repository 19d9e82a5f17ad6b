#pragma once
// DNS-SD through the Avahi daemon. Each advertiser and browser has its own
// client on its own threaded poll: the daemon being absent or going away
// fails it, and cancelling stops its thread before returning.
#include "session/service_advertiser.hpp"

struct AvahiStringList;

namespace platform::avahi {

// The TXT record another host published, as Avahi hands it over (the list's
// head is the record's last string). Strings without '=' are keys with an
// empty value; strings Avahi cannot split are left out.
session::TxtRecord txtRecordFromList(AvahiStringList* txt);

class AvahiDiscovery final : public session::ServiceDiscovery {
 public:
  std::unique_ptr<session::ServiceAdvertiser> makeAdvertiser() override;
  std::unique_ptr<session::ServiceBrowser> makeBrowser() override;
};

}  // namespace platform::avahi
