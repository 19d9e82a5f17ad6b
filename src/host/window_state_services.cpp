// What the window shows and the phones' status report hear, in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

namespace {

// Sleep proxies on the local network, looked for through the host's own
// service discovery (in test mode the stand-in, which sends nothing).
class DiscoverySleepProxyBrowse final : public anywhere::SleepProxyBrowse {
 public:
  explicit DiscoverySleepProxyBrowse(std::unique_ptr<session::ServiceBrowser> browser) : browser_(std::move(browser)) {}
  void start(std::function<void()> found, std::function<void(std::string)> failed) override {
    session::ServiceBrowser::Handlers handlers;
    handlers.resultsChanged = [found = std::move(found)](std::vector<session::BrowseResult> results) {
      if (!results.empty() && found) found();
    };
    handlers.failed = std::move(failed);
    browser_->start("_sleep-proxy._udp", "local", std::move(handlers));
  }
  void cancel() override { browser_->cancel(); }

 private:
  std::unique_ptr<session::ServiceBrowser> browser_;
};

// The wake-on-LAN setting of the primary interface, Linux's counterpart of
// waking for network access.
asio::awaitable<std::optional<bool>> primaryInterfaceWakes(const anywhere::InterfaceList* interfaces) {
  const auto primary = anywhere::LocalNetworkInfo::primaryInterface(*interfaces);
  if (!primary) co_return std::nullopt;
  co_return anywhere::readWakeOnMagicPacket(primary->name);
}

class HostWakeProbe final : public app::WakeCapabilitySource {
 public:
  HostWakeProbe(anywhere::MacWakeProbe::Dependencies dependencies, std::function<void()> changed) {
    // A check under way when the probe goes still finishes: its finding is
    // dropped.
    dependencies.onChange = [alive = alive_, changed = std::move(changed)](anywhere::MacWakeCapability) {
      if (*alive) changed();
    };
    probe_ = anywhere::MacWakeProbe::start(std::move(dependencies));
  }
  ~HostWakeProbe() override {
    *alive_ = false;
    probe_->stop();
  }
  protocol::MacStatusPayload::Wake wake() const override {
    using Wake = protocol::MacStatusPayload::Wake;
    switch (probe_->capability()) {
      case anywhere::MacWakeCapability::checking: return Wake::unknown;
      case anywhere::MacWakeCapability::available: return Wake::available;
      case anywhere::MacWakeCapability::needsSetup: return Wake::needsSetup;
      case anywhere::MacWakeCapability::notSupported: return Wake::notSupported;
    }
    return Wake::unknown;
  }
  void probe() override { probe_->probe(); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<anywhere::MacWakeProbe> probe_;
};

}  // namespace

void CompositionRoot::wireWindowState() {
  auto& s = *s_;
  s.uiSources = std::make_unique<SessionStateSources>(*s.session, *s.trustedDevices, *s.coordinator, *s.requests,
                                                      *s.availability);
  s.uiSources->forCurrentAccount = [authority = s.account->authority()](const auto& records) {
    return authority->devicesForCurrentAccount(records);
  };
  s.uiSources->anywhereCoordinator = s.anywhere;
  s.uiSources->profiles = s.profiles.get();
  s.uiSources->turnOffAnywhereHook = [this](std::function<void()> done) {
    platform::spawnTask(s_->executor, [](std::weak_ptr<session::HostSessionManager> weak,
                                         std::function<void()> done) -> asio::awaitable<void> {
      if (auto session = weak.lock()) {
        auto off = session->turnOffAnywhere();
        co_await std::move(off);
      }
      done();
    }(s_->session, std::move(done)));
  };
  s.uiSources->readinessFacts = [this]() -> std::optional<app::MacTaskReadinessInputs> {
    if (!s_->agent || !s_->account) return std::nullopt;
    return s_->account->readinessFacts(*s_->agent, s_->timers.clock().wallNow());
  };
  s.ui = std::make_unique<app::StateAdapter>(app::StateAdapter::Dependencies{
      s.executor, s.timers, *s.uiSources, *s.permissions, *s.launchAtLogin, *s.systemWatch,
      [this] { return s_->displayPower && s_->displayPower->displayAsleep(); },
      // The defaults file found at start, not looked up from the environment at every rebuild.
      [this] { return app::lockScreenSignInEnabled(s_->defaults.file()); }, &s.defaults,
      presentation::iPhoneAppStoreURL(platform::BundleSettings::main().rawText(presentation::iPhoneAppURLSetting),
                                      platform::BundleSettings::main().rawText(presentation::iPhoneAppStoreIDSetting)),
      [this](std::function<void()> changed) -> std::unique_ptr<app::WakeCapabilitySource> {
        anywhere::MacWakeProbe::Dependencies wake{s_->executor, s_->timers, {}, {}, {}};
        wake.readWakeForNetworkAccessOnPower = [interfaces = &s_->cachedInterfaces] {
          return primaryInterfaceWakes(interfaces);
        };
        wake.makeBrowse = [discovery = s_->discovery.get()]() -> std::unique_ptr<anywhere::SleepProxyBrowse> {
          return std::make_unique<DiscoverySleepProxyBrowse>(discovery->makeBrowser());
        };
        return std::make_unique<HostWakeProbe>(std::move(wake), std::move(changed));
      }});
  s.uiPath = std::make_unique<platform::netlink::NetlinkPathMonitor>(s.executor, s.interfaces);
  s.uiPath->setUpdateHandler([this](anywhere::NetworkPath path) { s_->ui->pathChanged(path.satisfied); });
  s.uiPath->start();
  s.session->observe([this](session::HostSessionManager::Property) { s_->ui->scheduleRebuild(); });
  // A phone's new name or picture reaches the sidebar.
  if (s.profiles) s.profiles->observe([this] {
    if (s_->ui) s_->ui->scheduleRebuild();
  });
  if (s.agent) {
    s.agent->supervisor().onStateChange = [this] { s_->ui->scheduleRebuild(); };
    s.agent->controlChannel().onSignals = [this] { s_->ui->scheduleRebuild(); };
  }
  s.outcomeWatch = s.coordinator->outcome().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.codeWatch = s.coordinator->activeCode().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.expiryWatch = s.coordinator->expiresAt().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.requestWatch = s.requests->phase().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  // Each of Anywhere's published values reaches the window and the phones'
  // status report.
  s.anywhereStatusWatch = s.anywhere->status().subscribe([this](const auto& status) {
    s_->ui->scheduleRebuild();
    // The review window's eligibility is asked for at sign-in, while the
    // registration may still be under its ownership check and cannot be
    // asked about: ask again once it serves.
    if (status == anywhere::HostAnywhere::Status::online && s_->session && !terminated_)
      platform::spawnTask(s_->executor, refreshReviewStatus(s_->session));
  });
  s.anywherePreferenceWatch = s.anywhere->preference().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.anywhereLinkingWatch = s.anywhere->linking().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.anywhereErrorWatch = s.anywhere->lastError().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.launchAtLogin->onChange = [this] { publishMacStatus(); };
}

}  // namespace host
