#pragma once
// The narrow services the session manager needs that have no product owner
// of their own yet, over the real stores.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anywhere/reachability_controller.hpp"
#include "input/running_applications.hpp"
#include "security/trusted_device_store.hpp"
#include "session/service_advertiser.hpp"
#include "session/session_services.hpp"

namespace host {

// The Keychain's trusted phones as the session manager sees them.
class KeychainSessionTrustStore final : public session::SessionTrustStore {
 public:
  explicit KeychainSessionTrustStore(security::TrustedDeviceStore store) : store_(std::move(store)) {}

  std::optional<security::PairedDeviceRecord> record(const protocol::Uuid& id) const override {
    return store_.record(id);
  }
  std::expected<void, security::TrustedDeviceSaveError> save(const security::PairedDeviceRecord& record) const override {
    return store_.save(record);
  }
  std::expected<void, std::string> remove(const protocol::Uuid& id) const override;
  std::vector<security::PairedDeviceRecord> cachedRecords() const override { return store_.cachedRecords(); }

 private:
  security::TrustedDeviceStore store_;
};

// What the session pushes to phones that no other service provides: the
// desktop's running applications (none without a display) and the
// reachability controller's update.
class DesktopPushes final : public session::PushSources {
 public:
  // `applications` none: no display, so the list is empty.
  DesktopPushes(input::RunningApplicationsSource* applications, std::string hostIdentifier)
      : applications_(applications), hostIdentifier_(std::move(hostIdentifier)) {}
  // On the host executor, as the display's connection is.
  protocol::RunningApplicationsPayload runningApplications() override;
  void applicationsChanged() override { listed_.reset(); }
  std::optional<protocol::ReachabilityUpdatePayload> currentReachability() override {
    return reachability_.currentUpdate();
  }
  // Something announces each change of the applications (applicationsChanged),
  // so a list stays good until the next: each phone that connects gets it
  // without a round of requests to the display server per window.
  void followChanges() { followed_ = true; }

 private:
  anywhere::ReachabilityController reachability_;
  input::RunningApplicationsSource* applications_;
  std::string hostIdentifier_;
  bool followed_ = false;
  std::optional<protocol::RunningApplicationsPayload> listed_;
};

// For whole-host tests on loopback: no DNS-SD at all, so nothing multicasts;
// an advertisement counts as established at once, and browsing finds the
// advertisements this process has running, as a browse of the local network
// would find the host's own.
class NoDiscovery final : public session::ServiceDiscovery {
 public:
  NoDiscovery();
  std::unique_ptr<session::ServiceAdvertiser> makeAdvertiser() override;
  std::unique_ptr<session::ServiceBrowser> makeBrowser() override;

  struct Registry {
    std::mutex lock;
    std::map<std::uint64_t, session::ServiceRegistration> running;
    std::uint64_t next = 0;
  };

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace host
