#include "session/host_session_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "agent/agent_device_authorizations.hpp"
#include "agent/agent_relay.hpp"
#include "agent/agent_socket.hpp"
#include "pairing/forgotten_device_links.hpp"
#include "platform/log.hpp"
#include "protocol/transport/sealed_records.hpp"
#include "security/crypto.hpp"
#include "session/remote_input_path.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::Uuid;

namespace {

const platform::Logger& anywhereLog() { return platform::Logger::anywhere(); }

std::string agentDeviceID(const protocol::Bytes& publicKey) { return agent::agentDeviceID(publicKey); }

const char* linkName(protocol::LinkClass link) {
  switch (link) {
    case protocol::LinkClass::lan: return "lan";
    case protocol::LinkClass::remote: return "remote";
    case protocol::LinkClass::relay: return "relay";
  }
  return "-";
}

asio::awaitable<void> sendIgnoringFailure(std::shared_ptr<security::SecureChannel> channel, ProtocolMessage message) {
  auto send = channel->send(std::move(message));
  auto result = co_await std::move(send);
  (void)result;
}

asio::awaitable<void> closeLink(std::shared_ptr<protocol::FrameLink> link) {
  auto close = link->close();
  co_await std::move(close);
}

asio::awaitable<void> closeAfter(platform::Timers& timers, platform::ContinuousClock::duration delay,
                                 std::shared_ptr<protocol::FrameLink> link) {
  auto sleep = timers.sleepFor(delay);
  auto result = co_await std::move(sleep);
  if (result != platform::SleepResult::elapsed) co_return;
  auto close = link->close();
  co_await std::move(close);
}

asio::awaitable<void> closeForgottenLinks(std::vector<pairing::ForgottenDeviceLinks::Operation> notices,
                                          std::vector<pairing::ForgottenDeviceLinks::Operation> closes,
                                          platform::Timers& timers) {
  auto all = pairing::ForgottenDeviceLinks::closeAll(std::move(notices), std::move(closes),
                                                     pairing::ForgottenDeviceLinks::noticeTimeLimit, timers);
  co_await std::move(all);
}

// Reads a link nobody serves until it ends.
asio::awaitable<void> drain(protocol::TransportEventStream events) {
  for (;;) {
    auto next = protocol::nextSealedRecord(events);
    auto record = co_await std::move(next);
    if (!record) co_return;
  }
}

// Remote input, and what else the input path hands on for its phone.
bool isInputPathMessage(MessageKind kind) {
  return isRemoteInput(kind) || kind == MessageKind::agentMessage || kind == MessageKind::liveActivityToken ||
         kind == MessageKind::peerProfile;
}

}  // namespace

std::shared_ptr<HostSessionManager> HostSessionManager::make(Dependencies dependencies) {
  auto manager = std::make_shared<HostSessionManager>(std::move(dependencies));
  if (auto& monitor = manager->deps_.services.activity) {
    monitor->onAuthorityChange = [weak = std::weak_ptr<HostSessionManager>(manager)] {
      if (auto self = weak.lock()) self->authorityChanged();
    };
  }
  return manager;
}

HostSessionManager::HostSessionManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      clock_(deps_.timers.clock()),
      livenessTicker_(std::make_shared<LivenessTicker>(deps_.timers, deps_.executor)),
      screenLocked_(deps_.screenLocked) {}

void HostSessionManager::willChange(Property property) {
  for (const auto& observer : observers_) observer(property);
}

void HostSessionManager::setAdvertising(bool advertising) {
  if (isAdvertising_ == advertising) return;
  willChange(Property::isAdvertising);
  isAdvertising_ = advertising;
}

void HostSessionManager::setLastError(std::optional<std::string> error) {
  if (lastError_ == error) return;
  willChange(Property::lastError);
  lastError_ = std::move(error);
}

void HostSessionManager::setConnectingPeer(std::optional<Uuid> id) {
  if (connectingPeer_ == id) return;
  willChange(Property::connectingPeer);
  connectingPeer_ = id;
}

void HostSessionManager::eraseReconnecting(const Uuid& id) {
  reconnectingDue_.erase(id);
  if (!reconnectingPeers_.contains(id)) return;
  willChange(Property::reconnectingPeers);
  reconnectingPeers_.erase(id);
}

// --- Authentication -------------------------------------------------------

void HostSessionManager::handleConnection(std::shared_ptr<pairing::PreAuthGate::Ticket> ticket,
                                          std::shared_ptr<protocol::FrameLink> link,
                                          std::shared_ptr<protocol::FrameLink> relayLink) {
  // Nothing cancels a connection's task or waits for it: started without
  // a task handle's state. What escapes it ends it quietly, as in any task.
  asio::co_spawn(deps_.executor,
                 connectionTask(shared_from_this(), std::move(ticket), std::move(link), std::move(relayLink)),
                 asio::detached);
}

pairing::HostAuthenticator HostSessionManager::makeAuthenticator(
    std::shared_ptr<pairing::PreAuthGate::Ticket> ticket) {
  pairing::HostAuthenticator authenticator;
  authenticator.trustedDevices = deps_.trustedDevices;
  authenticator.pairing = deps_.pairingAuthority;
  authenticator.identity = deps_.identity;
  authenticator.access = deps_.accessAuthority;
  authenticator.review = deps_.review;
  authenticator.pairingWaits = deps_.pairingWaits;
  std::weak_ptr<HostSessionManager> weak = weak_from_this();
  auto executor = deps_.executor;
  authenticator.onHello = [weak, executor, ticket](const protocol::HelloPayload& hello, bool trusted) {
    // Past its hello a link keeps its place in the gate.
    if (ticket) ticket->helloDelivered();
    if (hello.channelPurpose != protocol::ChannelPurpose::control) return;
    // At once when the authenticator runs on the manager's executor, as it
    // does: no trip through the loop for it.
    asio::dispatch(executor, [weak, id = hello.deviceID, trusted] {
      if (auto self = weak.lock()) self->markConnecting(id, trusted);
    });
  };
  authenticator.onPaired = [weak](const security::PairedDeviceRecord& record) {
    auto self = weak.lock();
    if (self && self->deps_.services.agentAuthorizations) self->deps_.services.agentAuthorizations->recordPairing(record);
  };
  authenticator.onPairingStarted = [ticket] {
    if (ticket) ticket->release();
  };
  return authenticator;
}

void HostSessionManager::prepareListening() {
  if (deps_.services.retainProfiles) {
    std::set<Uuid> paired;
    for (const auto& record : deps_.trustedDevices->cachedRecords()) paired.insert(record.id);
    deps_.services.retainProfiles(paired);
  }
  if (deps_.services.agentAuthorizations)
    if (auto records = agentDeviceRecords()) deps_.services.agentAuthorizations->replaceAll(*records);
}

void HostSessionManager::markConnecting(const Uuid& id, bool trusted) {
  if (!trusted) return;
  for (const auto& peer : connectedPeers_)
    if (peer.id == id) return;
  // A further hello of the phone already shown does not extend its time.
  if (connectingPeer_ != id) connectingSince_ = clock_.continuousNow();
  setConnectingPeer(id);
  if (connectingTimed_) return;
  connectingTimed_ = true;
  platform::spawnTask(deps_.executor, clearConnectingLater(weak_from_this(), deps_.timers));
}

// Sleeps until the shown phone's limit, again when another phone (or the
// same one after a clear) began showing meanwhile; ends once nothing shows.
asio::awaitable<void> HostSessionManager::clearConnectingLater(std::weak_ptr<HostSessionManager> weak,
                                                               platform::Timers& timers) {
  platform::ContinuousClock::duration wait = connectingIndicatorLimit;
  for (;;) {
    auto sleep = timers.sleepFor(wait);
    auto result = co_await std::move(sleep);
    auto self = weak.lock();
    if (!self) co_return;
    const auto due = self->connectingSince_ + connectingIndicatorLimit;
    const auto now = self->clock_.continuousNow();
    if (result != platform::SleepResult::elapsed || !self->connectingPeer_ || now >= due) {
      // Decided on the manager's executor, so the next hello starts a timer.
      self->connectingTimed_ = false;
      if (result == platform::SleepResult::elapsed) self->setConnectingPeer(std::nullopt);
      co_return;
    }
    wait = due - now;
  }
}

asio::awaitable<void> HostSessionManager::connectionTask(std::shared_ptr<HostSessionManager> self,
                                                         std::shared_ptr<pairing::PreAuthGate::Ticket> ticket,
                                                         std::shared_ptr<protocol::FrameLink> link,
                                                         std::shared_ptr<protocol::FrameLink> relayLink) {
  ++self->servedLinks_;
  struct Served {
    HostSessionManager& manager;
    ~Served() { --manager.servedLinks_; }
  } served{*self};

  auto events = link->events();
  auto authenticator = self->makeAuthenticator(ticket);
  platform::TaskHandle watchdog;
  if (relayLink) watchdog = platform::spawnTask(self->deps_.executor, closeAfter(self->deps_.timers, relayAuthenticationLimit, link));

  std::optional<pairing::HostAuthenticator::Outcome> outcome;
  if (self->deps_.authenticate) {
    auto authenticate = self->deps_.authenticate;
    auto call = authenticate(authenticator, link, events);
    outcome = co_await std::move(call);
  } else {
    auto call = authenticator.authenticate(link, events);
    outcome = co_await std::move(call);
  }

  if (ticket) ticket->release();
  if (relayLink) {
    watchdog.cancel();
    if (self->deps_.services.anywhere) self->deps_.services.anywhere->releasePreAuthSlot();
    auto* authenticated = std::get_if<pairing::HostAuthenticator::Authenticated>(&*outcome);
    auto relayed = std::dynamic_pointer_cast<RelayedLink>(relayLink);
    if (authenticated && relayed) {
      if (relayed->declaredChannel() == protocol::describe(authenticated->hello.channelPurpose)) {
        relayed->liftPreAuthLimit();
      } else {
        outcome = pairing::HostAuthenticator::Rejected{
            "This channel isn't carried over the relay, or doesn't match its admission."};
      }
    }
  }

  if (auto* rejected = std::get_if<pairing::HostAuthenticator::Rejected>(&*outcome)) {
    if (self->rejectedLines_.admit())
      platform::Logger::session().notice("Rejected %{public}s: %{public}s", link->peerDescription(), rejected->reason);
    self->setConnectingPeer(std::nullopt);
    auto close = link->close();
    co_await std::move(close);
    co_return;
  }
  auto admission = self->admit(std::get<pairing::HostAuthenticator::Authenticated>(std::move(*outcome)), link, events);
  co_await std::move(admission);
}

// --- Admission ------------------------------------------------------------

asio::awaitable<void> HostSessionManager::refuse(bool forgotten, std::shared_ptr<protocol::FrameLink> link) {
  if (forgotten) platform::Logger::session().notice("Refused a connection: its iPhone was forgotten while it authenticated");
  else platform::Logger::session().notice("Refused a connection: remote access ended while it authenticated");
  setConnectingPeer(std::nullopt);
  auto close = link->close();
  co_await std::move(close);
}

asio::awaitable<void> HostSessionManager::admit(pairing::HostAuthenticator::Authenticated outcome,
                                                std::shared_ptr<protocol::FrameLink> link,
                                                protocol::TransportEventStream events) {
  const auto& hello = outcome.hello;
  const auto device = hello.deviceID;
  // The authenticator's own look at the record, in this same step, when it
  // handed one over.
  auto record = std::move(outcome.record);
  if (!record && deps_.trustedDevices) record = deps_.trustedDevices->record(device);
  if (!record || record->publicKey != outcome.peerPublicKey) {
    auto refusal = refuse(true, link);
    co_await std::move(refusal);
    co_return;
  }
  const auto linkID = Uuid::random();
  if (!deps_.remoteAccess || !deps_.remoteAccess->admit(link, device, linkID)) {
    auto refusal = refuse(false, link);
    co_await std::move(refusal);
    co_return;
  }
  if (hello.channelPurpose == protocol::ChannelPurpose::control && deps_.services.agentAuthorizations) {
    deps_.services.agentAuthorizations->ensureEntry(*record);
  }
  auto channel = std::make_shared<security::SecureChannel>(deps_.executor, link, outcome.session);
  const auto linkClass = link->linkClass();
  const bool relayed = linkClass == protocol::LinkClass::relay;
  const bool anywhereOff =
      deps_.services.anywhere && deps_.services.anywhere->preference() == anywhere::AnywherePreferenceRead::off;

  switch (hello.channelPurpose) {
    case protocol::ChannelPurpose::control: {
      // The channel took its copy; the receiving half is this one.
      auto receive = std::move(outcome.session);
      if (relayed && anywhereOff) {
        auto dormant = receiveWhileAnywhereOff(link, channel, events, receive);
        const bool enabled = co_await std::move(dormant);
        if (!enabled) {
          setConnectingPeer(std::nullopt);
          auto close = link->close();
          co_await std::move(close);
          deps_.remoteAccess->removeLink(linkID, device);
          co_return;
        }
        anywhereLog().info("anywhere turned on from a paired iPhone (Enable); the session carries on");
        deps_.services.anywhere->turnOn();
      }
      AuthenticatedPeer peer{device, hello.deviceName, outcome.peerPublicKey, linkClass};
      auto control = admitControl(std::move(peer), std::move(outcome.hello), linkID, link, channel, std::move(receive),
                                  events);
      co_await std::move(control);
      co_return;
    }
    case protocol::ChannelPurpose::video: {
      if (relayed && anywhereOff) {
        auto wait = deps_.services.anywhere->awaitReady(anywhereEnableLimit);
        const bool ready = co_await std::move(wait);
        if (!ready) {
          auto close = link->close();
          co_await std::move(close);
          deps_.remoteAccess->removeLink(linkID, device);
          co_return;
        }
      }
      auto video = admitVideo(device, linkID, link, outcome.session, events);
      co_await std::move(video);
      co_return;
    }
    case protocol::ChannelPurpose::file: {
      if (!(relayed && anywhereOff) && deps_.services.links) {
        auto serve = deps_.services.links->serveFileLink(link, outcome.session, events);
        co_await std::move(serve);
      }
      auto close = link->close();
      co_await std::move(close);
      deps_.remoteAccess->removeLink(linkID, device);
      co_return;
    }
  }
  auto close = link->close();
  co_await std::move(close);
  deps_.remoteAccess->removeLink(linkID, device);
}

asio::awaitable<bool> HostSessionManager::receiveWhileAnywhereOff(std::shared_ptr<protocol::FrameLink> link,
                                                                  std::shared_ptr<security::SecureChannel> channel,
                                                                  protocol::TransportEventStream events,
                                                                  security::SecureSession& receive) {
  if (macStatus_) {
    auto send = channel->send(ProtocolMessage::macStatus(*macStatus_));
    auto sent = co_await std::move(send);
    (void)sent;
  }
  auto closer = platform::spawnTask(deps_.executor, closeAfter(deps_.timers, anywhereEnableLimit, link));
  bool enabled = false;
  for (;;) {
    auto next = protocol::nextSealedRecord(events);
    auto record = co_await std::move(next);
    if (!record) break;
    auto opened = receive.openInPlace(*record);
    if (!opened) break;
    auto message = ProtocolMessage::decode(*opened);
    if (!message) continue;
    if (message->kind == MessageKind::ping) {
      if (const auto* token = message->payloadAs<std::uint64_t>()) push(channel, ProtocolMessage::pong(*token));
    } else if (message->kind == MessageKind::anywherePreference) {
      const auto* preference = message->payloadAs<protocol::AnywherePreferencePayload>();
      if (preference && preference->on) {
        enabled = true;
        break;
      }
    }
  }
  closer.cancel();
  co_return enabled;
}

void HostSessionManager::publishConnected(const protocol::HelloPayload& hello, protocol::LinkClass link) {
  ConnectedPeer peer{hello.deviceID, hello.deviceName, hello.deviceModel, clock_.wallNow(),
                     ConnectionState::connected, link};
  willChange(Property::connectedPeers);
  std::erase_if(connectedPeers_, [&](const ConnectedPeer& p) { return p.id == peer.id; });
  connectedPeers_.push_back(peer);
  eraseReconnecting(peer.id);
  if (connectingPeer_ == peer.id) setConnectingPeer(std::nullopt);
  platform::Logger::session().info("Authenticated session with %{public}s", hello.deviceName);
}

asio::awaitable<void> HostSessionManager::admitControl(AuthenticatedPeer peer, protocol::HelloPayload hello,
                                                       Uuid linkID, std::shared_ptr<protocol::FrameLink> link,
                                                       std::shared_ptr<security::SecureChannel> channel,
                                                       security::SecureSession session,
                                                       protocol::TransportEventStream events) {
  const auto device = peer.deviceID;
  if (deps_.services.input) deps_.services.input->controlLinkAdmitted(device);
  publishConnected(hello, peer.link);
  const auto connection = Uuid::random();
  linkByConnection_[connection] = peer.link;
  auto replaced = controlRoutes_.install(Route{connection, channel, agentDeviceID(peer.publicKey), nullptr}, device);
  if (replaced && replaced->connection != connection && replaced->relay) replaced->relay->close();

  // The first messages go out together, in one write where the link can:
  // the greeting is handed over first, and the input authority the phone is
  // told of next joins it before the write is awaited.
  std::vector<ProtocolMessage> greeting;
  if (auto applications = runningApplicationsFor(device)) greeting.push_back(std::move(*applications));
  if (macStatus_) greeting.push_back(ProtocolMessage::macStatus(*macStatus_));
  if (deps_.services.pushes) {
    if (auto update = deps_.services.pushes->currentReachability())
      greeting.push_back(ProtocolMessage::reachabilityUpdate(*update));
  }
  auto greeted = channel->handOverAll(std::move(greeting));
  if (onPhoneConnected) onPhoneConnected(device);
  reevaluateInputAuthority();
  if (!greeted.receipts.empty()) {
    auto sent = security::SecureChannel::finished(std::move(greeted));
    auto outcome = co_await std::move(sent);
    (void)outcome;
  }

  auto watch = PeerLivenessWatch::makeControl(link, clock_, deps_.timers, deps_.executor, livenessTicker_);
  watch->startTicks(livenessTick);

  ControlLink control{std::move(peer), connection, linkID, link, channel, std::move(watch)};
  auto serve = serveControlLink(control, events, std::move(session));
  co_await std::move(serve);
  auto end = endControlLink(std::move(control));
  co_await std::move(end);
}

asio::awaitable<void> HostSessionManager::admitVideo(Uuid device, Uuid linkID,
                                                     std::shared_ptr<protocol::FrameLink> link,
                                                     security::SecureSession session,
                                                     protocol::TransportEventStream events) {
  videoLinks_.add(link, linkID, device, clock_.continuousNow());
  publishVideoPresence();
  auto superseded = videoLinks_.supersede(device, linkID);
  publishVideoPresence();
  for (auto& old : superseded) {
    platform::Logger::session().notice(
        "Closing %{public}s (video): superseded by a newer authenticated video link of the same iPhone",
        old->peerDescription());
    platform::spawnTask(deps_.executor, closeLink(old));
  }

  if (deps_.services.links) {
    auto serve = deps_.services.links->serveVideoLink(device, linkID, link, std::move(session), events);
    co_await std::move(serve);
  } else {
    auto serve = drain(events);
    co_await std::move(serve);
  }

  videoLinks_.remove(linkID, device);
  publishVideoPresence();
  if (deps_.services.input) deps_.services.input->videoLinkEnded(device, linkID);
  auto close = link->close();
  co_await std::move(close);
  deps_.remoteAccess->removeLink(linkID, device);
}

void HostSessionManager::setVideoLinkPaused(const protocol::Uuid& device, const protocol::Uuid& linkID, bool paused) {
  auto found = videoLinks_.links.find(device);
  if (found != videoLinks_.links.end() && found->second.contains(linkID)) {
    if (paused)
      videoLinks_.pausedLinks.insert(linkID);
    else
      videoLinks_.pausedLinks.erase(linkID);
  }
  publishVideoPresence();
}

void HostSessionManager::publishVideoPresence() {
  auto presence = videoLinks_.presenceMap();
  if (presence == peerVideo_) return;
  willChange(Property::peerVideo);
  peerVideo_ = std::move(presence);
}

// --- The control loop -----------------------------------------------------

asio::awaitable<void> HostSessionManager::serveControlLink(const ControlLink& control, protocol::TransportEventStream events,
                                                           security::SecureSession receive) {
  for (;;) {
    auto next = protocol::nextSealedRecord(events);
    auto record = co_await std::move(next);
    if (!record) co_return;
    auto opened = receive.openInPlace(*record);
    if (!opened) {
      platform::Logger::security().error("Closing connection from %{public}s: secure record rejected (%{public}s)",
                                         control.peer.deviceID.uuidString(), security::describe(opened.error()));
      auto close = control.link->close();
      co_await std::move(close);
      co_return;
    }
    control.watch->noteHeard();
    auto message = ProtocolMessage::decode(*opened);
    // The plaintext may hold a lock-screen password; the decoded copy is wiped where it is used.
    security::crypto::wipe(*opened);
    if (!message) continue;
    if (!deps_.remoteAccess->check(control.peer.deviceID)) continue;
    dispatch(*message, control);
  }
}

namespace {

asio::awaitable<void> replyToRenewal(std::weak_ptr<HostSessionManager> weak,
                                     std::shared_ptr<security::SecureChannel> channel,
                                     protocol::AccountAssertionRenewedPayload reply,
                                     std::shared_ptr<RemoteAccessEnforcement> remoteAccess) {
  const bool refused = !reply.accepted;
  auto send = channel->send(ProtocolMessage::accountAssertionRenewed(std::move(reply)));
  auto sent = co_await std::move(send);
  (void)sent;
  if (refused && weak.lock()) remoteAccess->enforce();
}

// Holds the session only while it turns Anywhere off.
asio::awaitable<void> turnAnywhereOff(std::weak_ptr<HostSessionManager> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  auto off = self->turnOffAnywhere();
  co_await std::move(off);
}

}  // namespace

void HostSessionManager::dispatch(ProtocolMessage& message, const ControlLink& control) {
  const auto& device = control.peer.deviceID;
  switch (message.kind) {
    case MessageKind::ping: {
      if (const auto* token = message.payloadAs<std::uint64_t>()) push(control.channel, ProtocolMessage::pong(*token));
      return;
    }
    case MessageKind::accountAssertionRenewal: {
      const auto* payload = message.payloadAs<protocol::AccountAssertionRenewalPayload>();
      if (!payload) return;
      auto outcome = deps_.remoteAccess->renew(device, payload->token, control.peer.publicKey);
      platform::Logger::session().info("Account assertion renewal from %{public}s: %{public}s", device.uuidString(),
                                       outcome.accepted ? "accepted" : "refused");
      protocol::AccountAssertionRenewedPayload reply{outcome.accepted, outcome.expires, outcome.reason};
      platform::spawnTask(deps_.executor,
                          replyToRenewal(weak_from_this(), control.channel, std::move(reply), deps_.remoteAccess));
      return;
    }
    case MessageKind::sessionClosing:
      closingConnections_.insert(control.connection);
      return;
    case MessageKind::pairingForgotten: {
      closingConnections_.insert(control.connection);
      if (auto forgotten = forgetDevice(device, false); !forgotten) {
        platform::Logger::session().error("Couldn't forget an iPhone that unpaired itself");
      }
      return;
    }
    case MessageKind::anywhereLinkRequest: {
      if (const auto* payload = message.payloadAs<protocol::AnywhereLinkRequestPayload>())
        handleLinkRequest(*payload, control.peer, control.connection, control.channel);
      return;
    }
    case MessageKind::anywhereLinkCommitted: {
      const auto* payload = message.payloadAs<protocol::AnywhereLinkCommittedPayload>();
      const bool wasSigned = anywhereSigned_.erase(control.connection) > 0;
      if (payload && wasSigned && control.peer.link == protocol::LinkClass::lan && deps_.services.anywhere) {
        deps_.services.anywhere->commitLink(*payload);
      }
      return;
    }
    case MessageKind::anywherePreference: {
      const auto* payload = message.payloadAs<protocol::AnywherePreferencePayload>();
      if (!payload) return;
      anywhereLog().info("anywhere turned %{public}s from a paired iPhone", payload->on ? "on" : "off");
      if (!deps_.services.anywhere) return;
      if (payload->on) deps_.services.anywhere->turnOn();
      else platform::spawnTask(deps_.executor, turnAnywhereOff(weak_from_this()));
      return;
    }
    case MessageKind::lockScreenSignIn: {
      auto* payload = std::get_if<protocol::LockScreenSignInRequestPayload>(&message.payload);
      if (!payload) return;
      if (deps_.services.lockScreen) deps_.services.lockScreen->signIn(*payload, control.peer, control.channel);
      // Whatever became of it, no copy of the secret outlives the request.
      security::crypto::wipe(payload->secret);
      payload->secret.clear();
      return;
    }
    case MessageKind::runningApplicationsRequest:
      // Asked for: read afresh.
      if (deps_.services.pushes) deps_.services.pushes->applicationsChanged();
      sendRunningApplications(device);
      return;
    default:
      if (isInputPathMessage(message.kind) && deps_.services.input) {
        deps_.services.input->handleSessionMessage(message, device, control.connection);
      }
      return;
  }
}

void HostSessionManager::logInputDelay(const std::string& summary, const Uuid& connection) const {
  auto found = linkByConnection_.find(connection);
  const char* link = found == linkByConnection_.end() ? "-" : linkName(found->second);
  platform::Logger::input().notice("input_delay link=%{public}s %{public}s", link, summary);
}

// --- Link end -------------------------------------------------------------

asio::awaitable<void> HostSessionManager::endControlLink(ControlLink control) {
  const auto device = control.peer.deviceID;
  control.watch->stopTicks();

  const bool current = controlRoutes_.route(device, control.connection).has_value();
  if (deps_.services.input) deps_.services.input->controlLinkEnded(device, control.connection, current);
  anywhereSigned_.erase(control.connection);
  linkByConnection_.erase(control.connection);

  auto close = control.link->close();
  co_await std::move(close);

  const bool announced = closingConnections_.erase(control.connection) > 0;
  auto removed = controlRoutes_.removeRoute(device, control.connection);
  if (!removed) {
    deps_.remoteAccess->removeLink(control.linkID, device);
    co_return;
  }
  if (removed->relay) removed->relay->close();
  takeoverOrder_.forget(device);
  if (deps_.services.activity) deps_.services.activity->linkEnded(device);

  control.watch->absorbNow();
  const auto monitor = control.watch->monitorNow();

  auto ended = videoLinks_.endAll(device, monitor.lastHeard);
  publishVideoPresence();
  if (!ended.empty()) {
    platform::Logger::session().info("Ending %{public}ld video link(s) with the session",
                                     static_cast<long>(ended.size()));
    for (auto& video : ended) {
      auto closeVideo = video->close();
      co_await std::move(closeVideo);
    }
  }
  removeConnectedPeer(device);
  if (onPhoneLeft) onPhoneLeft(device);
  if (deps_.services.input) deps_.services.input->sessionEnded(device, controlRoutes_.routes.empty());

  if (!announced && deps_.trustedDevices->record(device) && deps_.remoteAccess->check(device)) {
    markReconnecting(device);
  }
  deps_.remoteAccess->removeLink(control.linkID, device);
}

void HostSessionManager::removeConnectedPeer(const Uuid& id) {
  if (std::none_of(connectedPeers_.begin(), connectedPeers_.end(), [&](const ConnectedPeer& p) { return p.id == id; }))
    return;
  willChange(Property::connectedPeers);
  std::erase_if(connectedPeers_, [&](const ConnectedPeer& p) { return p.id == id; });
}

void HostSessionManager::markReconnecting(const Uuid& id) {
  const auto deadline =
      clock_.wallNow() + std::chrono::duration_cast<platform::WallClock::duration>(reconnectWindow);
  willChange(Property::reconnectingPeers);
  reconnectingPeers_[id] = deadline;
  reconnectingDue_[id] = clock_.continuousNow() + reconnectWindow;
  if (reconnectingTimed_) return;
  reconnectingTimed_ = true;
  platform::spawnTask(deps_.executor, endReconnectingWindows(weak_from_this(), deps_.timers));
}

// Ends the windows that are due, then sleeps until the next one is; stops
// once none is left. Every window is the same length, so one marked later
// never ends before the one the timer sleeps for.
asio::awaitable<void> HostSessionManager::endReconnectingWindows(std::weak_ptr<HostSessionManager> weak,
                                                                 platform::Timers& timers) {
  for (;;) {
    platform::ContinuousClock::duration wait{};
    {
      auto self = weak.lock();
      if (!self) co_return;
      const auto now = self->clock_.continuousNow();
      std::vector<Uuid> ended;
      std::optional<platform::ContinuousClock::time_point> next;
      for (const auto& [id, due] : self->reconnectingDue_) {
        if (due <= now) ended.push_back(id);
        else if (!next || due < *next) next = due;
      }
      for (const auto& id : ended) self->eraseReconnecting(id);
      if (!next) {
        self->reconnectingTimed_ = false;
        co_return;
      }
      wait = *next - now;
    }
    auto sleep = timers.sleepFor(wait);
    auto result = co_await std::move(sleep);
    if (result != platform::SleepResult::elapsed) {
      if (auto self = weak.lock()) self->reconnectingTimed_ = false;
      co_return;
    }
  }
}

// --- Forgetting -----------------------------------------------------------

std::expected<void, std::string> HostSessionManager::forgetDevice(const Uuid& id, bool notify) {
  auto record = deps_.trustedDevices->record(id);
  if (auto removed = deps_.trustedDevices->remove(id); !removed) return std::unexpected(removed.error());
  if (record) {
    if (deps_.services.anywhere) deps_.services.anywhere->unlinkPhone(record->publicKey);
    if (deps_.services.agentAuthorizations) deps_.services.agentAuthorizations->remove(record->publicKey);
  }
  deps_.remoteAccess->forget(id);
  if (deps_.services.review) deps_.services.review->removeDevice(id);
  endLinksOfForgottenDevice(id, notify);
  if (deps_.services.removeProfile) deps_.services.removeProfile(id);
  removeConnectedPeer(id);
  eraseReconnecting(id);
  if (onDeviceForgotten) onDeviceForgotten(id);
  return {};
}

void HostSessionManager::reviewPhonesRemoved(const std::vector<Uuid>& ids) {
  for (const auto& id : ids) {
    if (auto forgotten = forgetDevice(id, true); !forgotten) {
      platform::Logger::pairing().error("review pairing: couldn't forget a review phone: %{public}s",
                                        forgotten.error());
    }
  }
}

void HostSessionManager::endLinksOfForgottenDevice(const Uuid& id, bool notify) {
  auto links = deps_.remoteAccess->takeLiveLinks(id);
  if (links.empty()) return;
  platform::Logger::session().info("Ending %{public}ld live connection(s) of a forgotten device",
                                   static_cast<long>(links.size()));
  std::vector<pairing::ForgottenDeviceLinks::Operation> notices;
  if (auto route = controlRoutes_.route(id); notify && route) {
    notices.push_back([channel = route->channel] {
      return sendIgnoringFailure(channel, ProtocolMessage::pairingForgotten());
    });
  }
  std::vector<pairing::ForgottenDeviceLinks::Operation> closes;
  for (auto& link : links) closes.push_back([link] { return closeLink(link); });
  platform::spawnTask(deps_.executor, closeForgottenLinks(std::move(notices), std::move(closes), deps_.timers));
}

asio::awaitable<std::expected<void, ReviewPairingError>> HostSessionManager::openReviewPairing(int days) {
  const auto account = deps_.remoteAccess->account();
  if (account.kind != pairing::RemoteAccessAuthority::Account::Kind::signedIn || !deps_.services.review) {
    co_return std::unexpected(ReviewPairingError{ReviewPairingError::Kind::notLinked, "not linked"});
  }
  auto review = deps_.services.review;
  auto open = review->open(days, account.tag);
  co_return co_await std::move(open);
}

asio::awaitable<void> HostSessionManager::closeReviewPairing() {
  if (!deps_.services.review) co_return;
  auto review = deps_.services.review;
  auto close = review->close();
  co_await std::move(close);
}

asio::awaitable<void> HostSessionManager::refreshReviewWindow() {
  if (!deps_.services.review) co_return;
  auto review = deps_.services.review;
  auto refresh = review->refresh();
  co_await std::move(refresh);
}

asio::awaitable<void> HostSessionManager::endRelaySessions() {
  if (macStatus_ && deps_.services.anywhere) {
    auto report = deps_.services.anywhere->report();
    if (report && report != macStatus_->anywhere) {
      macStatus_->anywhere = report;
      for (const auto& route : authorizedRoutes()) {
        auto send = route.channel->send(ProtocolMessage::macStatus(*macStatus_));
        auto sent = co_await std::move(send);
        (void)sent;
      }
    }
  }
  std::vector<std::shared_ptr<protocol::FrameLink>> relayed;
  for (auto& link : deps_.remoteAccess->allLiveLinks())
    if (link->linkClass() == protocol::LinkClass::relay) relayed.push_back(link);
  if (relayed.empty()) co_return;
  anywhereLog().info("turned off: ending %{public}ld relay session(s)", static_cast<long>(relayed.size()));
  for (auto& link : relayed) {
    auto close = link->close();
    co_await std::move(close);
  }
}

// --- Pushes ---------------------------------------------------------------

std::vector<HostSessionManager::Route> HostSessionManager::authorizedRoutes() const {
  std::vector<Route> routes;
  for (const auto& [device, route] : controlRoutes_.routes)
    if (deps_.remoteAccess->check(device)) routes.push_back(route);
  return routes;
}

bool HostSessionManager::isDirectLink(const Uuid& connection) const {
  auto found = linkByConnection_.find(connection);
  return found == linkByConnection_.end() || found->second != protocol::LinkClass::relay;
}

void HostSessionManager::push(std::shared_ptr<security::SecureChannel> channel, ProtocolMessage message) {
  platform::spawnTask(deps_.executor, sendIgnoringFailure(std::move(channel), std::move(message)));
}

void HostSessionManager::publishStatus(const protocol::MacStatusPayload& status) {
  if (macStatus_ == status) return;
  macStatus_ = status;
  for (const auto& route : authorizedRoutes()) push(route.channel, ProtocolMessage::macStatus(status));
}

void HostSessionManager::publishRunningApplications() {
  if (!deps_.services.pushes) return;
  deps_.services.pushes->applicationsChanged();
  std::vector<Route> direct;
  for (auto& route : authorizedRoutes())
    if (isDirectLink(route.connection)) direct.push_back(route);
  if (direct.empty()) return;
  auto list = deps_.services.pushes->runningApplications();
  for (const auto& route : direct) push(route.channel, ProtocolMessage::runningApplications(list));
}

std::optional<ProtocolMessage> HostSessionManager::runningApplicationsFor(const Uuid& device) {
  if (!deps_.services.pushes || !deps_.remoteAccess->check(device)) return std::nullopt;
  auto route = controlRoutes_.route(device);
  if (!route || !isDirectLink(route->connection)) return std::nullopt;
  return ProtocolMessage::runningApplications(deps_.services.pushes->runningApplications());
}

void HostSessionManager::sendRunningApplications(const Uuid& device) {
  auto route = controlRoutes_.route(device);
  if (!route) return;
  if (auto message = runningApplicationsFor(device)) push(route->channel, std::move(*message));
}

void HostSessionManager::broadcastClipboard(const std::string& text, bool syncEnabled) {
  if (!syncEnabled) return;
  for (const auto& route : authorizedRoutes()) {
    if (!isDirectLink(route.connection)) continue;
    push(route.channel, ProtocolMessage::clipboardUpdate(protocol::ClipboardPayload{text}));
  }
}

void HostSessionManager::reevaluateInputAuthority() {
  if (deferringAuthority_ || !deps_.services.input) return;
  std::set<Uuid> allowed;
  for (const auto& [device, route] : controlRoutes_.routes)
    if (deps_.remoteAccess->check(device)) allowed.insert(device);
  deps_.services.input->reevaluate(allowed);
}

void HostSessionManager::setDeferringAuthority(bool deferring) { deferringAuthority_ = deferring; }

void HostSessionManager::screenLockChanged(bool locked) {
  if (locked && onScreenLocked) onScreenLocked();
  if (screenLocked_ == locked) return;
  screenLocked_ = locked;
  reevaluateInputAuthority();
}

void HostSessionManager::authorityChanged() {
  if (deferringAuthority_) {
    authorityPending_ = true;
    return;
  }
  reevaluateInputAuthority();
  deps_.remoteAccess->reconcileRunningTask();
}

void HostSessionManager::agentActivityLine(const std::string& line) {
  auto& monitor = deps_.services.activity;
  if (!monitor) return;
  std::optional<security::PairedDeviceRecord> owner;
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (const auto it = object.is_object() ? object.find("device_id") : object.end();
      it != object.end() && it->is_string()) {
    for (const auto& record : deps_.trustedDevices->cachedRecords())
      if (agentDeviceID(record.publicKey) == it->get_ref<const std::string&>()) owner = record;
  }
  setDeferringAuthority(true);
  authorityPending_ = false;
  monitor->noteAgentLine(line, owner ? std::optional(owner->id) : std::nullopt);
  if (owner) monitor->update(owner->id, owner->name, monitor->agentLineStep(line));
  setDeferringAuthority(false);
  if (std::exchange(authorityPending_, false)) authorityChanged();
}

IncomingConnections::ConnectionTask HostSessionManager::connectionTask() {
  std::weak_ptr<HostSessionManager> weak = weak_from_this();
  return [weak](std::shared_ptr<pairing::PreAuthGate::Ticket> ticket, std::shared_ptr<protocol::FrameLink> link,
                std::shared_ptr<protocol::FrameLink> relayLink) {
    auto self = weak.lock();
    if (!self) {
      if (ticket) ticket->release();
      return;
    }
    self->handleConnection(std::move(ticket), std::move(link), std::move(relayLink));
  };
}

// --- Device access and account changes ----------------------------------

namespace {

asio::awaitable<void> refreshReview(std::weak_ptr<HostSessionManager> weak, std::shared_ptr<ReviewWindowControl> review) {
  if (!weak.lock()) co_return;
  auto refresh = review->refresh();
  co_await std::move(refresh);
}

}  // namespace

void HostSessionManager::accountChanged(const pairing::RemoteAccessAuthority::Account& account,
                                        const std::optional<protocol::Bytes>& previousTag) {
  using Kind = pairing::RemoteAccessAuthority::Account::Kind;
  std::vector<Uuid> ids;
  for (const auto& record : deps_.trustedDevices->cachedRecords()) ids.push_back(record.id);
  deps_.remoteAccess->setAccount(account, previousTag, ids);
  deps_.remoteAccess->enforce();
  if (auto records = agentDeviceRecords(); records && deps_.services.agentAuthorizations) {
    deps_.services.agentAuthorizations->replaceAll(*records);
  }
  for (const auto& id : ids) {
    const auto now = deps_.remoteAccess->account();
    bool ended = false;
    switch (now.kind) {
      case Kind::signedOut:
      case Kind::restoring: ended = true; break;
      case Kind::signedIn: ended = !deps_.remoteAccess->isBoundTo(id, now.tag); break;
      case Kind::ungated: ended = false; break;
    }
    if (ended && onDeviceAccessEnded) onDeviceAccessEnded(id);
  }
  if (auto& anywhere = deps_.services.anywhere) {
    switch (account.kind) {
      case Kind::signedOut:
      case Kind::restoring: anywhere->goDormant(); break;
      case Kind::ungated: anywhere->resume(); break;
      case Kind::signedIn: anywhere->accountSignedIn(account.tag); break;
    }
  }
  if (auto& review = deps_.services.review) {
    const bool signedIn = account.kind == Kind::signedIn;
    review->accountChanged(signedIn ? std::optional(account.tag) : std::nullopt, account.kind != Kind::restoring);
    if (!signedIn) review->setEligible(false);
    else platform::spawnTask(deps_.executor, refreshReview(weak_from_this(), review));
  }
}

std::optional<std::vector<security::PairedDeviceRecord>> HostSessionManager::agentDeviceRecords() const {
  using Kind = pairing::RemoteAccessAuthority::Account::Kind;
  const auto first = deps_.remoteAccess->account();
  if (first.kind == Kind::signedOut) return std::vector<security::PairedDeviceRecord>{};
  if (first.kind == Kind::restoring) return std::nullopt;
  std::vector<security::PairedDeviceRecord> kept;
  for (const auto& record : deps_.trustedDevices->cachedRecords()) {
    const auto now = deps_.remoteAccess->account();
    if (now.kind == Kind::ungated) kept.push_back(record);
    else if (now.kind == Kind::signedIn && deps_.remoteAccess->isBoundTo(record.id, now.tag)) kept.push_back(record);
  }
  return kept;
}

asio::awaitable<void> HostSessionManager::tellAccessEnded(Uuid device, protocol::RemoteAccessEndedPayload::Reason reason) {
  auto route = controlRoutes_.route(device);
  if (!route) co_return;
  auto send = route->channel->send(ProtocolMessage::remoteAccessEnded(protocol::RemoteAccessEndedPayload{reason}));
  auto sent = co_await std::move(send);
  (void)sent;
}

void HostSessionManager::stopVideo(const Uuid& device) {
  if (deps_.services.links) deps_.services.links->stopVideo(device);
}

void HostSessionManager::endInput(const Uuid& device) {
  if (deps_.services.input) deps_.services.input->endInput(device);
  if (auto found = controlRoutes_.routes.find(device); found != controlRoutes_.routes.end() && found->second.relay) {
    found->second.relay->close();
  }
}

std::optional<protocol::Bytes> HostSessionManager::identityKey(const Uuid& device) const {
  auto record = deps_.trustedDevices->record(device);
  if (!record) return std::nullopt;
  return record->publicKey;
}

void HostSessionManager::authorizeWork(const Uuid& device, bool allowed) {
  auto record = deps_.trustedDevices->record(device);
  if (record && onWorkAuthorization) onWorkAuthorization(agentDeviceID(record->publicKey), allowed);
}

void HostSessionManager::attachRelay(const Uuid& device, const Uuid& connection,
                                     std::shared_ptr<AgentRelayConnection> relay) {
  auto found = controlRoutes_.routes.find(device);
  if (found == controlRoutes_.routes.end() || found->second.connection != connection) {
    if (relay) relay->close();
    return;
  }
  found->second.relay = std::move(relay);
}

namespace {

// The agent relay of one route, as the route keeps it.
class RouteAgentRelay final : public AgentRelayConnection {
 public:
  explicit RouteAgentRelay(std::shared_ptr<agent::AgentRelay> relay) : relay_(std::move(relay)) {}
  void forward(const protocol::Bytes& json) override { relay_->forward(json); }
  void close() override { relay_->close(); }

 private:
  std::shared_ptr<agent::AgentRelay> relay_;
};

}  // namespace

void HostSessionManager::forwardAgentMessage(const protocol::Bytes& json, const Uuid& device,
                                             const Uuid& connection) {
  const std::string_view line(reinterpret_cast<const char*>(json.data()), json.size());
  Uuid through = connection;
  if (controlRoutes_.isReplaced(device, connection)) {
    const Uuid current = controlRoutes_.routes.at(device).connection;
    if (takeoverOrder_.isLateSuperseded(line, device, current)) {
      platform::Logger::session().notice("agent_late_superseded");
      return;
    }
    platform::Logger::session().notice("agent_forwarded_from_replaced");
    through = current;
  } else if (controlRoutes_.route(device, connection) && TakeoverOrder::isTakeoverLine(line)) {
    takeoverOrder_.note(device, connection);
  }
  auto found = controlRoutes_.routes.find(device);
  if (found == controlRoutes_.routes.end() || found->second.connection != through) return;
  auto& route = found->second;
  if (!route.relay) {
    std::weak_ptr<security::SecureChannel> channel = route.channel;
    const auto socket =
        deps_.services.agentSocketPath.empty() ? agent::agentSocketPath().string() : deps_.services.agentSocketPath;
    route.relay = std::make_shared<RouteAgentRelay>(agent::AgentRelay::make(
        deps_.executor, route.agentDeviceID, socket, deps_.services.agentAppIcon,
        [channel](protocol::Bytes bytes) -> boost::asio::awaitable<void> {
          // A failed send is the link's end, which closes the relay.
          auto c = channel.lock();
          if (!c) co_return;
          auto message = protocol::ProtocolMessage::agentMessage({std::move(bytes)});
          auto send = c->send(std::move(message));
          (void)co_await std::move(send);
        }));
  }
  auto relay = route.relay;
  if (deps_.services.input) deps_.services.input->flushManualInputReport();
  if (auto& monitor = deps_.services.activity) {
    std::optional<std::string> name;
    for (const auto& peer : connectedPeers_)
      if (peer.id == device) name = peer.name;
    monitor->update(device, name.value_or(std::string(agent::AgentActivityMonitor::defaultDeviceName)),
                    agent::AgentActivityMonitor::requestStep(std::string(line)));
  }
  relay->forward(json);
}

}  // namespace session
