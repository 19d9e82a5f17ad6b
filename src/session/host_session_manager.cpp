// The session's life: an accepted link authenticates, is admitted as a
// control, video or file link of its phone, is served, and ends.
#include "session/host_session_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <utility>

#include "agent/agent_activity_monitor.hpp"
#include "agent/agent_device_authorizations.hpp"
#include "platform/log.hpp"
#include "protocol/transport/sealed_records.hpp"
#include "security/crypto.hpp"
#include "session/anywhere_access.hpp"
#include "session/link_tasks.hpp"
#include "session/peer_liveness.hpp"
#include "session/remote_input_path.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::Uuid;

namespace {

const platform::Logger& anywhereLog() { return platform::Logger::anywhere(); }

const char* linkName(protocol::LinkClass link) {
  switch (link) {
    case protocol::LinkClass::lan: return "lan";
    case protocol::LinkClass::remote: return "remote";
    case protocol::LinkClass::relay: return "relay";
  }
  return "-";
}

// Serves as a time limit on a link. The coroutine using the link isn't cancelled; it notices that
// its link has ended. When this task is cancelled first, the sleep doesn't report elapsed and the
// link stays open.
asio::awaitable<void> closeAfter(platform::Timers& timers, platform::ContinuousClock::duration delay,
                                 std::shared_ptr<protocol::FrameLink> link) {
  auto sleep = timers.sleepFor(delay);
  auto result = co_await std::move(sleep);
  if (result != platform::SleepResult::elapsed) co_return;
  auto close = link->close();
  co_await std::move(close);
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
    // Hooked up here rather than in the constructor, because a weak pointer needs the shared
    // pointer that owns the manager. It is weak because the manager holds the monitor, and a
    // strong one would close a cycle that keeps both alive.
    monitor->onAuthorityChange = [weak = std::weak_ptr<HostSessionManager>(manager)] {
      if (auto self = weak.lock()) self->authorityChanged();
    };
  }
  return manager;
}

// Members are built in the order the class declares them, whatever the order here: deps_ must come
// before all that read it, and links_ before authority_, which is built from
// links_.controlRoutes().
HostSessionManager::HostSessionManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      clock_(deps_.timers.clock()),
      livenessTicker_(std::make_shared<LivenessTicker>(deps_.timers, deps_.executor)),
      published_(std::make_shared<PublishedPeers>(deps_.executor, deps_.timers)),
      pushes_({deps_.executor, deps_.remoteAccess, deps_.services.pushes}, links_),
      authority_({deps_.services.input, deps_.remoteAccess, deps_.trustedDevices, deps_.services.activity,
                  deps_.screenLocked},
                 links_.controlRoutes()) {}

void HostSessionManager::screenLockChanged(bool locked) {
  if (locked && onScreenLocked) onScreenLocked();
  authority_.screenLockChanged(locked);
}

void HostSessionManager::publishVideoPresence() { published_->publishVideo(links_.videoLinks().presenceMap()); }

void HostSessionManager::setVideoLinkPaused(const protocol::Uuid& device, const protocol::Uuid& linkID, bool paused) {
  auto found = links_.videoLinks().links.find(device);
  // Only a link in the table may be marked: marks are erased together with their links, so a mark
  // for an unknown link could stay for good. Presence is published either way.
  if (found != links_.videoLinks().links.end() && found->second.contains(linkID)) {
    if (paused)
      links_.videoLinks().pausedLinks.insert(linkID);
    else
      links_.videoLinks().pausedLinks.erase(linkID);
  }
  publishVideoPresence();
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

ConnectionTask HostSessionManager::connectionTask() {
  std::weak_ptr<HostSessionManager> weak = weak_from_this();
  return [weak](std::shared_ptr<pairing::PreAuthGate::Ticket> ticket, std::shared_ptr<protocol::FrameLink> link,
                std::shared_ptr<protocol::FrameLink> relayLink) {
    auto self = weak.lock();
    if (!self) {
      // No connection task will run to release the ticket, so it is released here.
      if (ticket) ticket->release();
      return;
    }
    self->handleConnection(std::move(ticket), std::move(link), std::move(relayLink));
  };
}

// The callbacks that need the manager hold it weakly and those that need the ticket share it, so
// neither depends on the other's lifetime. A relayed link brings no ticket, hence the null checks.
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
    // Pairing gives the place back early. The connection's task releases the same ticket again
    // after authentication, so a second release must do no harm.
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

// Carries one link from authentication to its end. The strong self keeps the manager alive all
// that time, so each step after a wait can use it without locking a weak pointer again.
asio::awaitable<void> HostSessionManager::connectionTask(std::shared_ptr<HostSessionManager> self,
                                                         std::shared_ptr<pairing::PreAuthGate::Ticket> ticket,
                                                         std::shared_ptr<protocol::FrameLink> link,
                                                         std::shared_ptr<protocol::FrameLink> relayLink) {
  // Counted for as long as this coroutine's frame lives: Served takes the link off again on every
  // way out, an exception included, and self, being a parameter, outlives it.
  ++self->servedLinks_;
  struct Served {
    HostSessionManager& manager;
    ~Served() { --manager.servedLinks_; }
  } served{*self};

  auto events = link->events();
  auto authenticator = self->makeAuthenticator(ticket);
  platform::TaskHandle watchdog;
  // Only a relayed link gets this limit; it covers authentication and is cancelled as soon as that
  // returns.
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

  // Released whatever the outcome: the gate is for links that are still authenticating, and this
  // one no longer is.
  if (ticket) ticket->release();
  if (relayLink) {
    watchdog.cancel();
    if (self->deps_.services.anywhere) self->deps_.services.anywhere->releasePreAuthSlot();
    auto* authenticated = std::get_if<pairing::HostAuthenticator::Authenticated>(&*outcome);
    auto relayed = std::dynamic_pointer_cast<RelayedLink>(relayLink);
    if (authenticated && relayed) {
      // The channel declared for the relayed link must be the one the hello asks for. A link
      // declared for video whose hello says control becomes Rejected, and its pre-authentication
      // limit isn't lifted.
      if (relayed->declaredChannel() == protocol::describe(authenticated->hello.channelPurpose)) {
        relayed->liftPreAuthLimit();
      } else {
        // This destroys the value that authenticated points into, so the pointer must not be used
        // from here on.
        outcome = pairing::HostAuthenticator::Rejected{
            "This channel isn't carried over the relay, or doesn't match its admission."};
      }
    }
  }

  if (auto* rejected = std::get_if<pairing::HostAuthenticator::Rejected>(&*outcome)) {
    if (self->rejectedLines_.admit())
      platform::Logger::session().notice("Rejected %{public}s: %{public}s", link->peerDescription(), rejected->reason);
    self->published_->clearConnecting();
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
  published_->clearConnecting();
  auto close = link->close();
  co_await std::move(close);
}

// Turns an authenticated link into a served one: trust is checked again, the link is entered with
// remoteAccess, and the purpose from the hello picks the way it is served. Once remoteAccess has
// admitted it, each way out must lead to removeLink with the same linkID and device.
asio::awaitable<void> HostSessionManager::admit(pairing::HostAuthenticator::Authenticated outcome,
                                                std::shared_ptr<protocol::FrameLink> link,
                                                protocol::TransportEventStream events) {
  const auto& hello = outcome.hello;
  // A copy, because outcome.hello, which hello refers to, is moved away for a control link.
  const auto device = hello.deviceID;
  // The authenticator's own look at the record, in this same step, when it
  // handed one over.
  auto record = std::move(outcome.record);
  if (!record && deps_.trustedDevices) record = deps_.trustedDevices->record(device);
  // Authentication takes time, and meanwhile the phone may have been forgotten, or paired again
  // with another key. Either way the key this link authenticated with is no longer the trusted
  // one.
  if (!record || record->publicKey != outcome.peerPublicKey) {
    auto refusal = refuse(true, link);
    co_await std::move(refusal);
    co_return;
  }
  const auto linkID = Uuid::random();
  // From a successful call on, the link counts among the phone's live links, where forgetDevice
  // looks for what it has to close.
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
  // Read once, before any wait; a missing service counts as not off.
  const bool anywhereOff =
      deps_.services.anywhere && deps_.services.anywhere->preference() == anywhere::AnywherePreferenceRead::off;

  switch (hello.channelPurpose) {
    case protocol::ChannelPurpose::control: {
      // The channel took its copy; the receiving half is this one.
      auto receive = std::move(outcome.session);
      // The phone may still turn Anywhere on over this link, so the link is heard for a while
      // instead of being refused. receive goes by reference, so the records read now and those
      // serveControlLink reads later pass through one session.
      if (relayed && anywhereOff) {
        auto dormant = receiveWhileAnywhereOff(link, channel, events, receive);
        const bool enabled = co_await std::move(dormant);
        if (!enabled) {
          published_->clearConnecting();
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
        // The phone's control link may still be waiting for its Enable, so the video link waits
        // for the preference too instead of failing at once.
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
      // A relayed file link doesn't wait: with Anywhere off it is closed unserved.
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

// Answers pings and waits for the phone to switch Anywhere on. Only that gives true; the link's
// end, a record that can't be opened and the time limit give false, and other messages are passed
// over.
asio::awaitable<bool> HostSessionManager::receiveWhileAnywhereOff(std::shared_ptr<protocol::FrameLink> link,
                                                                  std::shared_ptr<security::SecureChannel> channel,
                                                                  protocol::TransportEventStream events,
                                                                  security::SecureSession& receive) {
  if (pushes_.macStatus()) {
    auto send = channel->send(ProtocolMessage::macStatus(*pushes_.macStatus()));
    auto sent = co_await std::move(send);
    (void)sent;
  }
  // The limit works through the link: closing it ends the stream the loop reads, and the loop
  // breaks.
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
      if (const auto* token = message->payloadAs<std::uint64_t>()) pushes_.push(channel, ProtocolMessage::pong(*token));
    } else if (message->kind == MessageKind::anywherePreference) {
      const auto* preference = message->payloadAs<protocol::AnywherePreferencePayload>();
      if (preference && preference->on) {
        enabled = true;
        break;
      }
    }
  }
  // An enabled link carries on as a normal session, which the timer would otherwise cut off at the
  // limit.
  closer.cancel();
  co_return enabled;
}

asio::awaitable<void> HostSessionManager::admitControl(AuthenticatedPeer peer, protocol::HelloPayload hello,
                                                       Uuid linkID, std::shared_ptr<protocol::FrameLink> link,
                                                       std::shared_ptr<security::SecureChannel> channel,
                                                       security::SecureSession session,
                                                       protocol::TransportEventStream events) {
  const auto device = peer.deviceID;
  if (deps_.services.input) deps_.services.input->controlLinkAdmitted(device);
  published_->publishConnected(hello.deviceID, hello.deviceName, hello.deviceModel, peer.link);
  const auto connection = Uuid::random();
  links_.openControl(connection, peer.link);
  // The earlier control link isn't closed here. When its own loop ends, endControlLink sees that
  // the route is no longer its own and leaves the phone's published state and video links alone.
  auto replaced = links_.controlRoutes().install(Route{connection, channel, agent::agentDeviceID(peer.publicKey), nullptr}, device);
  if (replaced && replaced->connection != connection && replaced->relay) replaced->relay->close();

  // The first messages go out together, in one write where the link can:
  // the greeting is handed over first, and the input authority the phone is
  // told of next joins it before the write is awaited.
  std::vector<ProtocolMessage> greeting;
  if (auto applications = runningApplicationsFor(device)) greeting.push_back(std::move(*applications));
  if (pushes_.macStatus()) greeting.push_back(ProtocolMessage::macStatus(*pushes_.macStatus()));
  if (deps_.services.pushes) {
    if (auto update = deps_.services.pushes->currentReachability())
      greeting.push_back(ProtocolMessage::reachabilityUpdate(*update));
  }
  auto greeted = channel->handOverAll(std::move(greeting));
  if (onPhoneConnected) onPhoneConnected(device);
  reevaluateInputAuthority();
  // With nothing handed over there is nothing to wait for. The outcome isn't looked at, so the
  // link goes on to be served even if the greeting failed.
  if (!greeted.receipts.empty()) {
    auto sent = security::SecureChannel::finished(std::move(greeted));
    auto outcome = co_await std::move(sent);
    (void)outcome;
  }

  auto watch = PeerLivenessWatch::makeControl(link, clock_, deps_.timers, deps_.executor, livenessTicker_);
  watch->startTicks(livenessTick);

  ControlLink control{std::move(peer), connection, linkID, link, channel, std::move(watch)};
  // control is passed by reference and must stay in this frame until the loop has returned; only
  // then does endControlLink take it over.
  auto serve = serveControlLink(control, events, std::move(session));
  co_await std::move(serve);
  auto end = endControlLink(std::move(control));
  co_await std::move(end);
}

asio::awaitable<void> HostSessionManager::admitVideo(Uuid device, Uuid linkID,
                                                     std::shared_ptr<protocol::FrameLink> link,
                                                     security::SecureSession session,
                                                     protocol::TransportEventStream events) {
  // Entered before supersede runs, which removes nothing unless the link to keep is in the table.
  links_.videoLinks().add(link, linkID, device, clock_.continuousNow());
  publishVideoPresence();
  auto superseded = links_.videoLinks().supersede(device, linkID);
  publishVideoPresence();
  // These are out of the table already, so when their own admitVideo reaches remove it finds
  // nothing to do. They close in tasks of their own and don't hold up the new link.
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

  // Taken out before the close is awaited, so this link no longer counts as streaming while it
  // winds down.
  links_.videoLinks().remove(linkID, device);
  publishVideoPresence();
  if (deps_.services.input) deps_.services.input->videoLinkEnded(device, linkID);
  auto close = link->close();
  co_await std::move(close);
  deps_.remoteAccess->removeLink(linkID, device);
}

// --- The control loop -----------------------------------------------------

asio::awaitable<void> HostSessionManager::serveControlLink(const ControlLink& control, protocol::TransportEventStream events,
                                                           security::SecureSession receive) {
  // Runs until the stream ends or a record can't be opened. A record that opens but doesn't
  // decode, or comes while access is denied, is skipped and the link stays up.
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
    // Noted once the record has opened, so only data sealed for this session counts as a sign of
    // life, even when the message then doesn't decode.
    control.watch->noteHeard();
    auto message = ProtocolMessage::decode(*opened);
    // The plaintext may hold a lock-screen password; the decoded copy is wiped where it is used.
    security::crypto::wipe(*opened);
    if (!message) continue;
    // Asked for each message, as access can end in the middle of a session; from then on even
    // pings go unanswered.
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
  // Enforced after the send has been awaited, so the refusal goes out before enforcement acts.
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

// Never suspends: whatever has to wait is spawned, so the control loop gets to the next record.
// message isn't const because the sign-in secret is wiped in place.
void HostSessionManager::dispatch(ProtocolMessage& message, const ControlLink& control) {
  const auto& device = control.peer.deviceID;
  switch (message.kind) {
    case MessageKind::ping: {
      if (const auto* token = message.payloadAs<std::uint64_t>()) pushes_.push(control.channel, ProtocolMessage::pong(*token));
      return;
    }
    case MessageKind::accountAssertionRenewal: {
      const auto* payload = message.payloadAs<protocol::AccountAssertionRenewalPayload>();
      if (!payload) return;
      // The key is the one this link authenticated with, not something the message claims.
      auto outcome = deps_.remoteAccess->renew(device, payload->token, control.peer.publicKey);
      platform::Logger::session().info("Account assertion renewal from %{public}s: %{public}s", device.uuidString(),
                                       outcome.accepted ? "accepted" : "refused");
      protocol::AccountAssertionRenewedPayload reply{outcome.accepted, outcome.expires, outcome.reason};
      platform::spawnTask(deps_.executor,
                          replyToRenewal(weak_from_this(), control.channel, std::move(reply), deps_.remoteAccess));
      return;
    }
    case MessageKind::sessionClosing:
      // endControlLink takes this note and then doesn't show the phone as reconnecting.
      links_.noteClosing(control.connection);
      return;
    case MessageKind::pairingForgotten: {
      // Noted first: if forgetting fails, the trust record remains, and without the note the
      // link's end would look like a lost connection.
      links_.noteClosing(control.connection);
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
      // Taken even when the conditions below fail, so one signed answer covers at most one commit
      // attempt.
      const bool wasSigned = links_.takeSigned(control.connection);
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
      // Switching off closes relayed links and awaits each, perhaps this very one, so it runs as a
      // task outside the control loop.
      if (payload->on) deps_.services.anywhere->turnOn();
      else platform::spawnTask(deps_.executor, turnAnywhereOff(weak_from_this()));
      return;
    }
    case MessageKind::lockScreenSignIn: {
      auto* payload = std::get_if<protocol::LockScreenSignInRequestPayload>(&message.payload);
      if (!payload) return;
      // signIn has to copy what it needs after it returns, as the secret is wiped right
      // afterwards.
      if (deps_.services.lockScreen) deps_.services.lockScreen->signIn(*payload, control.peer, control.channel);
      // Whatever became of it, no copy of the secret outlives the request.
      security::crypto::wipe(payload->secret);
      // Clearing comes after the wipe, because clear() alone drops the length and needn't
      // overwrite the bytes.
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
  const auto found = links_.linkClass(connection);
  const char* link = found ? linkName(*found) : "-";
  platform::Logger::input().notice("input_delay link=%{public}s %{public}s", link, summary);
}

// --- Link end -------------------------------------------------------------

asio::awaitable<void> HostSessionManager::endControlLink(ControlLink control) {
  const auto device = control.peer.deviceID;
  control.watch->stopTicks();

  // Asked before the close is awaited, since a newer link can take over the route during that
  // wait.
  const bool current = links_.controlRoutes().route(device, control.connection).has_value();
  if (deps_.services.input) deps_.services.input->controlLinkEnded(device, control.connection, current);
  // From here the connection no longer counts as served, so a link request that is still being
  // checked isn't signed for it while it closes.
  links_.endControl(control.connection);

  auto close = control.link->close();
  co_await std::move(close);

  // Taken before the early return, so the note doesn't stay behind for a connection that was
  // replaced.
  const bool announced = links_.takeClosing(control.connection);
  auto removed = links_.controlRoutes().removeRoute(device, control.connection);
  // The route isn't this connection's any more, as when a newer control link holds it. The phone's
  // videos, its published entry and its input session then stay as they are.
  if (!removed) {
    deps_.remoteAccess->removeLink(control.linkID, device);
    co_return;
  }
  if (removed->relay) removed->relay->close();
  links_.takeoverOrder().forget(device);
  if (deps_.services.activity) deps_.services.activity->linkEnded(device);

  control.watch->absorbNow();
  const auto monitor = control.watch->monitorNow();

  // Videos accepted after the phone was last heard on this link are left for its next connection.
  // With the last sign of life at 100 s, a link accepted at 40 s ends and one accepted at 103 s
  // stays.
  auto ended = links_.videoLinks().endAll(device, monitor.lastHeard);
  publishVideoPresence();
  if (!ended.empty()) {
    platform::Logger::session().info("Ending %{public}ld video link(s) with the session",
                                     static_cast<long>(ended.size()));
    for (auto& video : ended) {
      auto closeVideo = video->close();
      co_await std::move(closeVideo);
    }
  }
  published_->removeConnected(device);
  if (onPhoneLeft) onPhoneLeft(device);
  // The second argument tells whether no phone has a control route left; this connection's own was
  // removed above.
  if (deps_.services.input) deps_.services.input->sessionEnded(device, links_.controlRoutes().routes.empty());

  // Shown as reconnecting only when the phone gave no notice, is still trusted and still has
  // access; forgetDevice removes the record, so a forgotten phone drops out here.
  if (!announced && deps_.trustedDevices->record(device) && deps_.remoteAccess->check(device)) {
    published_->markReconnecting(device);
  }
  deps_.remoteAccess->removeLink(control.linkID, device);
}

}  // namespace session
