#pragma once
// The narrow services the session manager needs that have no product owner
// of their own yet, over the real stores.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The remote-access gate of a Mac without an account: every paired phone may
// use the Mac, so nothing is ever refused; the live links are still kept so
// that the session manager can end them when the phone is forgotten. Renewals have no authority to verify
// them and are refused.
class UngatedRemoteAccess final : public session::RemoteAccessEnforcement {
 public:
  bool check(const protocol::Uuid&) const override { return true; }
  bool admit(std::shared_ptr<protocol::FrameLink> link, const protocol::Uuid& device,
             const protocol::Uuid& linkID) override;
  void removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device) override;
  std::vector<std::shared_ptr<protocol::FrameLink>> takeLiveLinks(const protocol::Uuid& device) override;
  std::vector<std::shared_ptr<protocol::FrameLink>> allLiveLinks() const override;
  session::RenewalOutcome renew(const protocol::Uuid& device, const protocol::Bytes& token,
                                const protocol::Bytes& publicKey) override;
  void enforce() override {}
  // Nothing to forget: the session manager takes the phone's live links
  // next, to tell the phone and close them.
  void forget(const protocol::Uuid&) override {}
  // No phone's authorization can lapse, so a held task never needs holding.
  void reconcileRunningTask() override {}
  pairing::RemoteAccessAuthority::Account account() const override {
    return {pairing::RemoteAccessAuthority::Account::Kind::ungated, {}};
  }
  // Without an account no phone is bound to one.
  bool isBoundTo(const protocol::Uuid&, const protocol::Bytes&) const override { return false; }
  // Accounts arrive with the account subsystem, which replaces this gate.
  void setAccount(const pairing::RemoteAccessAuthority::Account&, const std::optional<protocol::Bytes>&,
                  const std::vector<protocol::Uuid>&) override {}

 private:
  mutable std::mutex lock_;
  std::map<protocol::Uuid, std::map<protocol::Uuid, std::shared_ptr<protocol::FrameLink>>> liveLinks_;
};

// What the session pushes to phones that no other service provides: the
// desktop's running applications (none without a display). Reachability
// belongs to Anywhere, which this host does not run yet.
class DesktopPushes final : public session::PushSources {
 public:
  // `applications` none: no display, so the list is empty.
  DesktopPushes(input::RunningApplicationsSource* applications, std::string hostIdentifier)
      : applications_(applications), hostIdentifier_(std::move(hostIdentifier)) {}
  protocol::RunningApplicationsPayload runningApplications() override;
  std::optional<protocol::ReachabilityUpdatePayload> currentReachability() override { return std::nullopt; }

 private:
  input::RunningApplicationsSource* applications_;
  std::string hostIdentifier_;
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
