// Phones' Anywhere link requests and switching Anywhere Access off.
#include "account/account_model.hpp"
#include "platform/log.hpp"
#include "session/anywhere_access.hpp"
#include "session/host_session_manager.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::ProtocolMessage;
using protocol::Uuid;
using Reason = protocol::AnywhereLinkRefusedPayload::Reason;
using Preference = anywhere::AnywherePreferenceRead;

namespace {

// The platform's Anywhere log, fetched through one helper so that each message here lands in the
// same place.
const platform::Logger& anywhereLog() { return platform::Logger::anywhere(); }

// The reason as the log names it (the wire has its own raw values).
const char* caseName(Reason reason) {
  switch (reason) {
    case Reason::declined: return "declined";
    case Reason::notOnLAN: return "notOnLAN";
    case Reason::busy: return "busy";
    case Reason::unavailable: return "unavailable";
  }
  return "unavailable";
}

ProtocolMessage refusal(Reason reason) { return ProtocolMessage::anywhereLinkRefused({reason}); }

}  // namespace

// Checks the link, then the service, the account and the owner's choice, and returns the first
// reason that stands in the way, or nothing when the request may go on. A phone off the LAN is
// therefore turned away before the account or the preference is looked at. It changes nothing, so
// linkRequestStillPasses can ask again after a wait.
std::optional<Reason> HostSessionManager::linkRequestRefusal(const protocol::AnywhereLinkRequestPayload& request,
                                                             const AuthenticatedPeer& peer) const {
  switch (peer.link) {
    case protocol::LinkClass::lan: break;
    case protocol::LinkClass::relay:
      // A relayed link passes only for a phone the review service recognises; without that service
      // each relayed request is refused as notOnLAN.
      if (deps_.services.review && deps_.services.review->isReviewDevice(peer.deviceID)) break;
      return Reason::notOnLAN;
    case protocol::LinkClass::remote: return Reason::notOnLAN;
  }
  const auto& service = deps_.services.anywhere;
  // Callers dereference deps_.services.anywhere untested once this function has returned no
  // reason, so the null check must stay.
  if (!service || !service->hasControlPlane()) return Reason::unavailable;
  // An absent tag skips the comparison, an empty one declines whatever the request says, and any
  // other must equal the tag made from the request's ownerID.
  if (const auto tag = service->accountTag()) {
    if (tag->empty() || *tag != account::accountTag(request.ownerID)) return Reason::declined;
  }
  // A choice that can't be read is treated like off, while one never made (unset) doesn't block
  // linking.
  switch (service->preference()) {
    case Preference::off:
    case Preference::unreadable: return Reason::declined;
    case Preference::on:
    case Preference::unset: return std::nullopt;
  }
  return Reason::declined;
}

bool HostSessionManager::linkRequestStillPasses(const protocol::AnywhereLinkRequestPayload& request,
                                                const AuthenticatedPeer& peer, const Uuid& connection) const {
  // A connection whose end has begun no longer counts, even while its route
  // is still being taken down.
  return !linkRequestRefusal(request, peer) && deps_.remoteAccess && deps_.remoteAccess->check(peer.deviceID) &&
         links_.controlRoutes().route(peer.deviceID, connection) && links_.isServed(connection);
}

// Ends in one of four ways: a refusal sent at once, silence for a replaced or ending connection, a
// signed answer now, or a task that answers after the registration check.
void HostSessionManager::handleLinkRequest(const protocol::AnywhereLinkRequestPayload& request,
                                           const AuthenticatedPeer& peer, const Uuid& connection,
                                           std::shared_ptr<security::SecureChannel> channel) {
  if (const auto reason = linkRequestRefusal(request, peer)) {
    anywhereLog().notice("link request refused: %{public}s", caseName(*reason));
    pushes_.push(std::move(channel), refusal(*reason));
    return;
  }
  // A newer control link of the phone speaks for it now: this one gets no answer.
  if (!links_.controlRoutes().route(peer.deviceID, connection) || !links_.isServed(connection)) return;
  if (deps_.services.anywhere->mayServe()) {
    signLinkResponse(request, peer, connection, std::move(channel));
    return;
  }
  platform::spawnTask(deps_.executor, answerLinkRequestLater(weak_from_this(), request, peer, connection, channel));
}

asio::awaitable<void> HostSessionManager::answerLinkRequestLater(std::weak_ptr<HostSessionManager> weak,
                                                                 protocol::AnywhereLinkRequestPayload request,
                                                                 AuthenticatedPeer peer, Uuid connection,
                                                                 std::shared_ptr<security::SecureChannel> channel) {
  std::shared_ptr<AnywhereAccess> service;
  if (auto self = weak.lock()) {
    // Other work may have run between the spawning and this first step. Whatever fails now is
    // answered as unavailable, even where a fresh request would be declined.
    if (!self->linkRequestStillPasses(request, peer, connection)) {
      self->pushes_.push(channel, refusal(Reason::unavailable));
      co_return;
    }
    // Its own reference keeps the service alive over the wait below, while the manager is held
    // only until this block ends.
    service = self->deps_.services.anywhere;
  } else {
    co_return;
  }
  auto check = service->allowsLink();
  const bool allowed = co_await std::move(check);
  auto self = weak.lock();
  if (!self) co_return;
  // The phone's route, its access, the account or the preference may all
  // have changed while the registration was being checked.
  if (allowed && self->linkRequestStillPasses(request, peer, connection)) {
    self->signLinkResponse(request, peer, connection, std::move(channel));
  } else {
    self->pushes_.push(std::move(channel), refusal(Reason::unavailable));
  }
}

void HostSessionManager::signLinkResponse(const protocol::AnywhereLinkRequestPayload& request,
                                          const AuthenticatedPeer& peer, const Uuid& connection,
                                          std::shared_ptr<security::SecureChannel> channel) {
  auto answer = deps_.services.anywhere->answerLinkRequest(request, peer.deviceID, peer.publicKey, peer.name);
  if (!answer) {
    anywhereLog().error("link response failed: %{public}s", answer.error());
    pushes_.push(std::move(channel), refusal(Reason::unavailable));
    return;
  }
  // dispatch takes a commit only from a connection marked here, so the mark is set before the
  // answer leaves, and a failed answer sets none.
  links_.noteSigned(connection);
  anywhereLog().info("link request signed for a paired iPhone");
  pushes_.push(std::move(channel), ProtocolMessage::anywhereLinkResponse(std::move(*answer)));
}

// Sends the phones the changed Anywhere report first and closes the relayed links afterwards, so
// that a relayed phone can still receive the report.
asio::awaitable<void> HostSessionManager::endRelaySessions() {
  if (pushes_.macStatus() && deps_.services.anywhere &&
      pushes_.replaceAnywhereReport(deps_.services.anywhere->report())) {
    for (const auto& route : pushes_.authorizedRoutes()) {
      auto send = route.channel->send(ProtocolMessage::macStatus(*pushes_.macStatus()));
      auto sent = co_await std::move(send);
      (void)sent;
    }
  }
  // Gathered before the first close, because each close suspends and the live links may change
  // meanwhile.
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

asio::awaitable<void> HostSessionManager::turnOffAnywhere() {
  if (const auto& service = deps_.services.anywhere) {
    // A failed save is reported but stops nothing: the preference in memory still becomes off and
    // the relay sessions still end.
    if (!service->savePreferenceOff()) service->setLastError("Turning off Anywhere Access didn't save.");
    // Set before the first wait: admit reads this preference, so a relayed link arriving while
    // others are being closed already finds it off.
    service->setPreference(Preference::off);
    service->clearLinking();
  }
  auto end = endRelaySessions();
  co_await std::move(end);
}

}  // namespace session
