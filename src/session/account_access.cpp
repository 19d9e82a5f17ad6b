// The Mac's account and the phones' access under it: what changes when the
// account does, what the remote-access enforcer asks of the session, and
// the store-review pairing window, which needs a signed-in account.
#include "agent/agent_device_authorizations.hpp"
#include "platform/log.hpp"
#include "session/anywhere_access.hpp"
#include "session/host_session_manager.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::ProtocolMessage;
using protocol::Uuid;

asio::awaitable<std::expected<void, ReviewPairingError>> HostSessionManager::openReviewPairing(int days) {
  const auto account = deps_.remoteAccess->account();
  // Opening needs both a signed-in account and the review service; lacking either gives the same
  // notLinked error.
  if (account.kind != pairing::RemoteAccessAuthority::Account::Kind::signedIn || !deps_.services.review) {
    co_return std::unexpected(ReviewPairingError{ReviewPairingError::Kind::notLinked, "not linked"});
  }
  // The local pointer keeps the review control alive while the coroutine is suspended, whatever
  // happens to the manager's own copy.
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

namespace {

// Holds the manager weakly, so a queued refresh does not prolong its life and does nothing if it
// is gone by the time the task starts. The review control is owned by the task itself.
asio::awaitable<void> refreshReview(std::weak_ptr<HostSessionManager> weak, std::shared_ptr<ReviewWindowControl> review) {
  if (!weak.lock()) co_return;
  auto refresh = review->refresh();
  co_await std::move(refresh);
}

}  // namespace

// Applies an account change in a fixed order: the authority learns the new account and enforces it
// first, because the agent authorizations and the per-phone checks after it read their answers
// back from that authority.
void HostSessionManager::accountChanged(const pairing::RemoteAccessAuthority::Account& account,
                                        const std::optional<protocol::Bytes>& previousTag) {
  using Kind = pairing::RemoteAccessAuthority::Account::Kind;
  std::vector<Uuid> ids;
  // Taken once, so the phones given to the authority are the same ones checked for lost access
  // below.
  for (const auto& record : deps_.trustedDevices->cachedRecords()) ids.push_back(record.id);
  deps_.remoteAccess->setAccount(account, previousTag, ids);
  deps_.remoteAccess->enforce();
  // No list, as while the account is restoring, leaves the authorizations as they are. An empty
  // list, as after signing out, replaces them with none.
  if (auto records = agentDeviceRecords(); records && deps_.services.agentAuthorizations) {
    deps_.services.agentAuthorizations->replaceAll(*records);
  }
  for (const auto& id : ids) {
    // Read again for each phone, so a change made meanwhile, for instance by the callback, counts
    // for the phones still to come.
    const auto now = deps_.remoteAccess->account();
    bool ended = false;
    switch (now.kind) {
      case Kind::signedOut:
      case Kind::restoring: ended = true; break;
      // Signed in, a phone loses access unless it is bound to the current tag: with phones A and B
      // and only A bound, the callback runs for B alone. Ungated ends nobody's access.
      case Kind::signedIn: ended = !deps_.remoteAccess->isBoundTo(id, now.tag); break;
      case Kind::ungated: ended = false; break;
    }
    if (ended && onDeviceAccessEnded) onDeviceAccessEnded(id);
  }
  // From here on the account passed in decides, not the authority's current one. Restoring counts
  // as signed out for this service, so it goes dormant until the account is known.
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
    // Signed out and restoring both pass no tag; the second argument, false only while restoring,
    // tells them apart.
    review->accountChanged(signedIn ? std::optional(account.tag) : std::nullopt, account.kind != Kind::restoring);
    // Eligibility is only withdrawn here. For a signed-in account the refresh is spawned, since
    // this method is not a coroutine and cannot wait for it.
    if (!signedIn) review->setEligible(false);
    else platform::spawnTask(deps_.executor, refreshReview(weak_from_this(), review));
  }
}

// The phones whose agents may be authorized now. An empty list is a definite answer, nobody, while
// no value means the answer is not known yet, and callers must keep the two apart.
std::optional<std::vector<security::PairedDeviceRecord>> HostSessionManager::agentDeviceRecords() const {
  using Kind = pairing::RemoteAccessAuthority::Account::Kind;
  const auto first = deps_.remoteAccess->account();
  if (first.kind == Kind::signedOut) return std::vector<security::PairedDeviceRecord>{};
  if (first.kind == Kind::restoring) return std::nullopt;
  std::vector<security::PairedDeviceRecord> kept;
  for (const auto& record : deps_.trustedDevices->cachedRecords()) {
    // Asked again for each record, so a record is kept only if the account in force at that moment
    // admits it.
    const auto now = deps_.remoteAccess->account();
    if (now.kind == Kind::ungated) kept.push_back(record);
    else if (now.kind == Kind::signedIn && deps_.remoteAccess->isBoundTo(record.id, now.tag)) kept.push_back(record);
  }
  return kept;
}

asio::awaitable<void> HostSessionManager::tellAccessEnded(Uuid device, protocol::RemoteAccessEndedPayload::Reason reason) {
  auto route = links_.controlRoutes().route(device);
  // A phone without a control route cannot be told, and that is not an error; neither is a failed
  // send, whose result is dropped.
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
  // A route may have no relay yet, since one is made only when the first agent message arrives or
  // one is attached.
  if (auto found = links_.controlRoutes().routes.find(device); found != links_.controlRoutes().routes.end() && found->second.relay) {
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
  // The callback knows a phone by an id derived from its public key, so without a stored record it
  // is not called, whether work is allowed or not.
  if (record && onWorkAuthorization) onWorkAuthorization(agent::agentDeviceID(record->publicKey), allowed);
}

}  // namespace session
