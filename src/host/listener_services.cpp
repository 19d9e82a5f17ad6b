// The phone listener, its advertising and its start in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

void wireListener(Executor executor, Timers& timers, const TestSettings& test, session::HostSessionManager& session,
                  session::AsioListenerFactory& listeners, session::ServiceDiscovery& discovery,
                  anywhere::CachedInterfaceList& cachedInterfaces, NetworkPathTap& pathTap,
                  const Shared<session::HostSessionManager>& sessionHolder,
                  const Later<app::SystemAvailabilityKeeper>& availability,
                  const Later<app::LidSessionController>& lidSession, const Later<HostVideo>& video,
                  const Shared<session::RemoteAccessEnforcement>& remoteAccess,
                  const Shared<LockScreenSignInService>& lockScreen, const Shared<anywhere::HostAnywhere>& anywhere,
                  const Later<X11DesktopInput>& desktopInput, const bool& ended,
                  Shared<session::IncomingConnections>& incoming, Shared<session::ListenerUpkeep>& upkeep) {
  // The phone listener and its advertising.
  // A link accepted after the manager has gone gives its gate place back.
  incoming = session::IncomingConnections::make(session::IncomingConnections::Dependencies{
      executor,
      cachedInterfaces,
      pairing::makeLanGate(timers, executor),
      pairing::makeInternetGate(timers, executor),
      session.connectionTask(),
      test.loopbackIsLocalNetwork ? session::IncomingConnections::TransportMaker(
                                        [](asio::ip::tcp::socket socket, protocol::LinkClass,
                                           const std::optional<asio::ip::tcp::endpoint>& peer) {
                                          return std::shared_ptr<protocol::FrameLink>(protocol::MessageTransport::create(
                                              std::move(socket), protocol::LinkClass::lan, peer));
                                        })
                                  : session::IncomingConnections::TransportMaker{}});
  session::ListenerUpkeep::Dependencies upkeepDeps{
      executor,
      timers,
      listeners,
      discovery,
      cachedInterfaces,
      pathTap,
      []() -> std::expected<protocol::Uuid, std::string> {
        auto identity = security::LocalIdentity::load();
        if (!identity) return std::unexpected(security::describe(identity.error()));
        return identity->deviceID;
      },
      [] { return security::localizedHostName(); },
      [] { return security::hardwareModel(); }};
  if (test.watchdogInterval) upkeepDeps.watchdogInterval = *test.watchdogInterval;
  session::ListenerUpkeep::Hooks hooks;
  std::weak_ptr<session::IncomingConnections> weakIncoming = incoming;
  hooks.newConnection = [weakIncoming](asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) {
    if (auto incoming = weakIncoming.lock()) incoming->listenerConnection(std::move(socket), peer);
  };
  // The upkeep announces before it changes; the session manager publishes
  // the values once they are in place.
  hooks.willChange = [executor, &upkeep, &sessionHolder, &ended] {
    asio::post(executor, [&upkeep, &sessionHolder, &ended] {
      if (!upkeep || ended) return;
      sessionHolder->setAdvertising(upkeep->isAdvertising());
      sessionHolder->setLastError(upkeep->lastError());
    });
  };
  // What the session sets up before each start of listening.
  hooks.prepareServices = [&sessionHolder, &availability, &lidSession, &video, &remoteAccess, &lockScreen] {
    sessionHolder->prepareListening();
    availability->start();
    if (video) video->listeningStarts();
    std::weak_ptr<session::HostSessionManager> weak = sessionHolder;
    lidSession->demand = [weak, &remoteAccess, &lockScreen] {
      app::LidSessionController::Demand demand;
      auto session = weak.lock();
      if (!session) return demand;
      for (const auto& [device, route] : session->controlRoutes().routes)
        if (remoteAccess->check(device)) ++demand.phonesConnected;
      demand.signingIn = lockScreen && lockScreen->signingIn();
      return demand;
    };
    lidSession->start();
  };
  hooks.networkChanged = [&anywhere, &ended](const anywhere::NetworkPath& path) {
    if (anywhere && !ended) anywhere->networkChanged(path, false);
  };
  // The clipboard is watched while the listener is up.
  hooks.startClipboardPolling = [&desktopInput] {
    if (auto* clipboard = desktopInput ? desktopInput->clipboard() : nullptr) clipboard->start();
  };
  hooks.stopClipboardPolling = [&desktopInput] {
    if (auto* clipboard = desktopInput ? desktopInput->clipboard() : nullptr) clipboard->stop();
  };
  upkeep = session::ListenerUpkeep::make(std::move(upkeepDeps), std::move(hooks));
}

void startListening(const KeychainSessionTrustStore& trustedDevices, files::PeerProfileStore& profiles,
                    HostAccount& account, session::ListenerUpkeep& upkeep, anywhere::HostAnywhere& anywhere,
                    session::HostSessionManager& session, HostAgent& agent) {
  {
    std::set<protocol::Uuid> trusted;
    for (const auto& record : trustedDevices.cachedRecords()) trusted.insert(record.id);
    profiles.retainOnly(trusted);
    account.authority()->retainOnly(trusted);
  }
  upkeep.startListening();
  // Listening, the stored registration goes online.
  if (auto registration = anywhere.storedRegistration()) anywhere.goOnline(*registration);

  // The agent learns the phones the Mac admits now.
  if (auto records = session.agentDeviceRecords()) agent.authorizations()->replaceAll(*records);
}

}  // namespace host
