#pragma once
// The account subsystem inside the host: the remote-access authority and its
// enforcer, built before the session manager and handed to it; then the
// account environment over the agent's channels, wired to the session
// manager. Host thread only.
#include <filesystem>
#include <memory>
#include <optional>

#include "account/mac_account_environment.hpp"
#include "account/remote_access_enforcer.hpp"
#include "account/web_authentication.hpp"
#include "billing/billing_environment.hpp"
#include "app/mac_task_readiness.hpp"
#include "continuation/task_continuation.hpp"
#include "platform/executor.hpp"
#include "platform/https_client.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "session/session_services.hpp"

namespace platform {
class BundleSettings;
class UserDefaults;
}

namespace agent {
class AgentGatewayAuthorizer;
}

namespace session {
class HostSessionManager;
class InputEffectExecutor;
class RemoteInputPath;
class KeychainSessionTrustStore;
}

namespace anywhere {
class HostAnywhere;
}

namespace platform::netlink {
class SystemInterfaceList;
class NetlinkPathMonitor;
}

namespace host {

class HostAgent;
using session::KeychainSessionTrustStore;
struct TestSettings;

// The session manager's view of the authority and the enforcer.
class AccountRemoteAccess final : public session::RemoteAccessEnforcement {
 public:
  AccountRemoteAccess(std::shared_ptr<account::RemoteAccessAuthority> authority,
                      std::shared_ptr<account::RemoteAccessEnforcer> enforcer)
      : authority_(std::move(authority)), enforcer_(std::move(enforcer)) {}
  bool check(const protocol::Uuid& device) const override { return !authority_->check(device); }
  bool admit(std::shared_ptr<protocol::FrameLink> link, const protocol::Uuid& device,
             const protocol::Uuid& linkID) override {
    return enforcer_->admit(std::move(link), linkID, device);
  }
  void removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device) override {
    enforcer_->removeLink(linkID, device);
  }
  std::vector<std::shared_ptr<protocol::FrameLink>> takeLiveLinks(const protocol::Uuid& device) override {
    return enforcer_->takeLiveLinks(device);
  }
  std::vector<std::shared_ptr<protocol::FrameLink>> allLiveLinks() const override { return enforcer_->allLiveLinks(); }
  session::RenewalOutcome renew(const protocol::Uuid& device, const protocol::Bytes& token,
                                const protocol::Bytes& publicKey) override;
  void enforce() override { enforcer_->enforce(); }
  void forget(const protocol::Uuid& device) override { authority_->forget(device); }
  void reconcileRunningTask() override { enforcer_->reconcileRunningTask(); }
  pairing::RemoteAccessAuthority::Account account() const override { return authority_->account(); }
  bool isBoundTo(const protocol::Uuid& device, const protocol::Bytes& tag) const override {
    return authority_->bindings().tag(device) == tag;
  }
  void setAccount(const pairing::RemoteAccessAuthority::Account& account,
                  const std::optional<protocol::Bytes>& previousTag,
                  const std::vector<protocol::Uuid>& pairedDevices) override {
    authority_->setAccount(account, previousTag, pairedDevices);
  }

 private:
  std::shared_ptr<account::RemoteAccessAuthority> authority_;
  std::shared_ptr<account::RemoteAccessEnforcer> enforcer_;
};

class HostAccount {
 public:
  // `trustAnchor`: tests only, the authority the fake backend's certificate
  // comes from; otherwise the system's trust store. `browser`: tests only,
  // the program handed the addresses meant for the browser instead of
  // xdg-open.
  HostAccount(platform::Executor executor, platform::Timers& timers, platform::UserDefaults& defaults,
              const platform::BundleSettings& bundle, std::optional<std::filesystem::path> trustAnchor,
              std::optional<std::filesystem::path> browser = std::nullopt);
  ~HostAccount();
  HostAccount(const HostAccount&) = delete;

  // How often the remote-access sweep runs; set before attach(). Only a
  // whole-host test changes it.
  platform::ContinuousClock::duration sweepInterval = std::chrono::seconds(30);
  HostAccount& operator=(const HostAccount&) = delete;

  const std::shared_ptr<account::RemoteAccessAuthority>& authority() const { return authority_; }
  const std::shared_ptr<AccountRemoteAccess>& remoteAccess() const { return remoteAccess_; }
  account::RemoteAccessEnforcer& enforcer() const { return *enforcer_; }

  // Once the session manager and the agent exist: the enforcer's effects,
  // the sweep, the account environment and its wiring. `effects` (none
  // without remote input) knows the agent's running task.
  // Tests only: the account restore starts this much later.
  std::chrono::milliseconds restoreDelay{0};
  void attach(const std::shared_ptr<session::HostSessionManager>& session, HostAgent& agent,
              session::InputEffectExecutor* effects, std::function<int()> pairedPhones);
  account::MacAccountEnvironment* environment() const { return environment_.get(); }
  // The billing and checkout models; none without the backend project.
  billing::BillingEnvironment* billing() const { return billing_.get(); }
  // A link of the host's scheme handed to it (by a later start of the
  // program): the callback of a web sign-in that waits for one, otherwise,
  // while signed out, an e-mailed sign-in or reset link. Any other link is
  // ignored.
  void openLink(const std::string& url);
  // Opens an address in the owner's browser.
  const billing::UrlOpener& urlOpener() const { return open_; }
  // The backend's HTTPS client, trusting what the host was told to trust.
  const std::shared_ptr<platform::HttpsClient>& https() const { return https_; }
  // The agent's and the account's side of the task readiness, once attached.
  std::optional<app::MacTaskReadinessInputs> readinessFacts(HostAgent& agent, platform::WallClock::time_point now) const;
  // The application ends: the environment's waiting tasks end while the
  // host thread still runs them. Remote access keeps its last state.
  void hostWillTerminate();

 private:
  platform::Executor executor_;
  platform::Timers& timers_;
  platform::UserDefaults& defaults_;
  const platform::BundleSettings& bundle_;
  std::optional<account::AuthConfiguration> configuration_;
  std::shared_ptr<platform::HttpsClient> https_;
  billing::UrlOpener open_;
  std::shared_ptr<account::BrowserWebAuthentication> webAuthentication_;
  platform::Logger logger_ = platform::makeLogger("account");
  // A link that came while the store was still restoring.
  std::optional<std::string> pendingLink_;
  app::ScopedToken pendingWatch_;
  std::shared_ptr<HostAccount*> alive_ = std::make_shared<HostAccount*>(this);
  std::unique_ptr<billing::BillingEnvironment> billing_;
  std::shared_ptr<account::RemoteAccessAuthority> authority_;
  std::shared_ptr<account::RemoteAccessEnforcer> enforcer_;
  std::shared_ptr<AccountRemoteAccess> remoteAccess_;
  std::shared_ptr<account::MacAccountEnvironment> environment_;
  // Only with a gateway and the backend's configuration.
  std::shared_ptr<continuation::TaskContinuation> continuation_;

  void wireContinuation(const std::shared_ptr<agent::AgentGatewayAuthorizer>& gateway, const std::string& host,
                        const std::string& key, HostAgent& agent, session::InputEffectExecutor* effects);
};

// The account subsystem; its remote-access gate is what the session manager reads.
struct AccountNeeds {
  platform::Executor executor;
  platform::SystemTimers& timers;
  platform::UserDefaults& defaults;
  const TestSettings& test;
};

std::unique_ptr<HostAccount> wireAccount(const AccountNeeds& needs);

// The account environment and the account-to-session wiring.
struct AccountAttachNeeds {
  platform::Executor executor;
  const TestSettings& test;
  HostAgent& agent;
  // None without remote input.
  session::RemoteInputPath* input;
  anywhere::HostAnywhere& anywhere;
  platform::netlink::SystemInterfaceList& interfaces;
  const std::shared_ptr<KeychainSessionTrustStore>& trustedDevices;
  const std::shared_ptr<session::HostSessionManager>& session;
  const std::unique_ptr<HostAccount>& account;
  const bool& ended;
};

// The account's view of the network.
std::unique_ptr<platform::netlink::NetlinkPathMonitor> attachAccount(const AccountAttachNeeds& needs);

}  // namespace host
