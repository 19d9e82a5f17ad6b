// The phone listener, its advertising and its start in the composition root.
#include "host/listener_services.hpp"

#include <boost/asio/post.hpp>
#include <set>

#include "anywhere/host_anywhere.hpp"
#include "app/availability_keeper.hpp"
#include "app/lid_closed_session.hpp"
#include "files/peer_profile_store.hpp"
#include "host/account_services.hpp"
#include "host/agent_services.hpp"
#include "host/test_settings.hpp"
#include "platform/linux/x11_input/x11_desktop_input.hpp"
#include "session/keychain_trust_store.hpp"
#include "host/lock_screen_sign_in_service.hpp"
#include "host/video_services.hpp"
#include "protocol/transport/message_transport.hpp"
#include "security/host_info.hpp"
#include "security/identity.hpp"
#include "session/host_session_manager.hpp"
#include "session/incoming_connections.hpp"
#include "session/lan_listener.hpp"
#include "session/listener_upkeep.hpp"

namespace host {

namespace asio = boost::asio;

Listener wireListener(const ListenerNeeds& needs) {
  auto executor = needs.executor;
  auto& timers = needs.timers;
  auto& session = needs.session;
  auto& sessionHolder = needs.sessionHolder;
  auto& availability = needs.availability;
  auto& lidSession = needs.lidSession;
  auto& video = needs.video;
  auto& remoteAccess = needs.remoteAccess;
  auto& lockScreen = needs.lockScreen;
  auto& anywhere = needs.anywhere;
  auto& desktopInput = needs.desktopInput;
  auto& ended = needs.ended;
  // The phone listener and its advertising.
  // A link accepted after the manager has gone gives its gate place back.
  auto incoming = session::IncomingConnections::make(session::IncomingConnections::Dependencies{
      executor,
      needs.cachedInterfaces,
      pairing::makeLanGate(timers, executor),
      pairing::makeInternetGate(timers, executor),
      session.connectionTask(),
      needs.test.loopbackIsLocalNetwork ? session::IncomingConnections::TransportMaker(
                                        [](asio::ip::tcp::socket socket, protocol::LinkClass,
                                           const std::optional<asio::ip::tcp::endpoint>& peer) {
                                          return std::shared_ptr<protocol::FrameLink>(protocol::MessageTransport::create(
                                              std::move(socket), protocol::LinkClass::lan, peer));
                                        })
                                  : session::IncomingConnections::TransportMaker{}});
  session::ListenerUpkeep::Dependencies upkeepDeps{
      executor,
      timers,
      needs.listeners,
      needs.discovery,
      needs.cachedInterfaces,
      needs.pathTap,
      []() -> std::expected<protocol::Uuid, std::string> {
        auto identity = security::LocalIdentity::load();
        if (!identity) return std::unexpected(security::describe(identity.error()));
        return identity->deviceID;
      },
      [] { return security::localizedHostName(); },
      [] { return security::hardwareModel(); }};
  if (needs.test.watchdogInterval) upkeepDeps.watchdogInterval = *needs.test.watchdogInterval;
  session::ListenerUpkeep::Hooks hooks;
  std::weak_ptr<session::IncomingConnections> weakIncoming = incoming;
  hooks.newConnection = [weakIncoming](asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) {
    if (auto incoming = weakIncoming.lock()) incoming->listenerConnection(std::move(socket), peer);
  };
  // The upkeep announces before it changes; the session manager publishes
  // the values once they are in place.
  // The upkeep is known only once made, and its hooks must not keep it.
  auto self = std::make_shared<std::weak_ptr<session::ListenerUpkeep>>();
  hooks.willChange = [executor, self, &sessionHolder, &ended] {
    asio::post(executor, [self, &sessionHolder, &ended] {
      auto upkeep = self->lock();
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
  auto upkeep = session::ListenerUpkeep::make(std::move(upkeepDeps), std::move(hooks));
  *self = upkeep;
  return {std::move(incoming), std::move(upkeep)};
}

void startListening(const ListeningNeeds& needs) {
  auto& [trustedDevices, profiles, account, upkeep, anywhere, session, agent] = needs;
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
