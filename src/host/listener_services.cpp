// The phone listener, its advertising and its start in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

void CompositionRoot::wireListener() {
  auto& s = *s_;
  // The phone listener and its advertising.
  // A link accepted after the manager has gone gives its gate place back.
  s.incoming = session::IncomingConnections::make(session::IncomingConnections::Dependencies{
      s.executor,
      s.cachedInterfaces,
      pairing::makeLanGate(s.timers, s.executor),
      pairing::makeInternetGate(s.timers, s.executor),
      s.session->connectionTask(),
      test_.loopbackIsLocalNetwork ? session::IncomingConnections::TransportMaker(
                                        [](asio::ip::tcp::socket socket, protocol::LinkClass,
                                           const std::optional<asio::ip::tcp::endpoint>& peer) {
                                          return std::shared_ptr<protocol::FrameLink>(protocol::MessageTransport::create(
                                              std::move(socket), protocol::LinkClass::lan, peer));
                                        })
                                  : session::IncomingConnections::TransportMaker{}});
  session::ListenerUpkeep::Dependencies upkeepDeps{
      s.executor,
      s.timers,
      s.listeners,
      *s.discovery,
      s.cachedInterfaces,
      s.pathTap,
      []() -> std::expected<protocol::Uuid, std::string> {
        auto identity = security::LocalIdentity::load();
        if (!identity) return std::unexpected(security::describe(identity.error()));
        return identity->deviceID;
      },
      [] { return security::localizedHostName(); },
      [] { return security::hardwareModel(); }};
  if (test_.watchdogInterval) upkeepDeps.watchdogInterval = *test_.watchdogInterval;
  session::ListenerUpkeep::Hooks hooks;
  std::weak_ptr<session::IncomingConnections> weakIncoming = s.incoming;
  hooks.newConnection = [weakIncoming](asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) {
    if (auto incoming = weakIncoming.lock()) incoming->listenerConnection(std::move(socket), peer);
  };
  // The upkeep announces before it changes; the session manager publishes
  // the values once they are in place.
  hooks.willChange = [this] {
    asio::post(s_->executor, [this] {
      if (!s_->upkeep || terminated_) return;
      s_->session->setAdvertising(s_->upkeep->isAdvertising());
      s_->session->setLastError(s_->upkeep->lastError());
    });
  };
  // What the session sets up before each start of listening.
  hooks.prepareServices = [this] {
    auto& s = *s_;
    s.session->prepareListening();
    s.availability->start();
    std::weak_ptr<session::HostSessionManager> weak = s.session;
    s.lidSession->demand = [this, weak] {
      app::LidSessionController::Demand demand;
      auto session = weak.lock();
      if (!session) return demand;
      for (const auto& [device, route] : session->controlRoutes().routes)
        if (s_->remoteAccess->check(device)) ++demand.phonesConnected;
      demand.signingIn = s_->lockScreen && s_->lockScreen->signingIn();
      return demand;
    };
    s.lidSession->start();
  };
  hooks.networkChanged = [this](const anywhere::NetworkPath& path) {
    if (s_->anywhere && !terminated_) s_->anywhere->networkChanged(path, false);
  };
  // The clipboard is watched while the listener is up.
  hooks.startClipboardPolling = [this] {
    if (auto* clipboard = s_->desktopInput ? s_->desktopInput->clipboard() : nullptr) clipboard->start();
  };
  hooks.stopClipboardPolling = [this] {
    if (auto* clipboard = s_->desktopInput ? s_->desktopInput->clipboard() : nullptr) clipboard->stop();
  };
  s.upkeep = session::ListenerUpkeep::make(std::move(upkeepDeps), std::move(hooks));
}

void CompositionRoot::startListening() {
  auto& s = *s_;
  {
    std::set<protocol::Uuid> trusted;
    for (const auto& record : s.trustedDevices->cachedRecords()) trusted.insert(record.id);
    s.profiles->retainOnly(trusted);
    s.account->authority()->retainOnly(trusted);
  }
  s.upkeep->startListening();
  // Listening, the stored registration goes online.
  if (auto registration = s.anywhere->storedRegistration()) s.anywhere->goOnline(*registration);

  // The agent learns the phones the Mac admits now.
  if (auto records = s.session->agentDeviceRecords()) s.agent->authorizations()->replaceAll(*records);
}

}  // namespace host
