// Forgetting a phone: its trust, its Anywhere link, its agent authorization,
// its profile and its live links, the last of which are told first.
#include "pairing/forgotten_device_links.hpp"
#include "platform/log.hpp"
#include "session/anywhere_access.hpp"
#include "session/host_session_manager.hpp"
#include "session/link_tasks.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::ProtocolMessage;
using protocol::Uuid;

namespace {

// Takes the operations by value, because the task outlives the function that made them.
asio::awaitable<void> closeForgottenLinks(std::vector<pairing::ForgottenDeviceLinks::Operation> notices,
                                          std::vector<pairing::ForgottenDeviceLinks::Operation> closes,
                                          platform::Timers& timers) {
  auto all = pairing::ForgottenDeviceLinks::closeAll(std::move(notices), std::move(closes),
                                                     pairing::ForgottenDeviceLinks::noticeTimeLimit, timers);
  co_await std::move(all);
}

}  // namespace

// Trust goes first, and if it can't be removed the error is returned with everything else
// untouched. A phone without a record still goes through the rest, minus the two steps that need
// its public key.
std::expected<void, std::string> HostSessionManager::forgetDevice(const Uuid& id, bool notify) {
  // Read before the removal, since the public key is needed afterwards.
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
  published_->removeConnected(id);
  // endControlLink won't mark the phone again, as it asks for the trust record, which is gone.
  published_->eraseReconnecting(id);
  if (onDeviceForgotten) onDeviceForgotten(id);
  return {};
}

void HostSessionManager::reviewPhonesRemoved(const std::vector<Uuid>& ids) {
  for (const auto& id : ids) {
    // One failure is logged and the remaining phones are still forgotten.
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
  // The notice travels over the control channel, so a phone without a control route gets none.
  // notify is false when the phone itself asked to be forgotten.
  if (auto route = links_.controlRoutes().route(id); notify && route) {
    notices.push_back([channel = route->channel] {
      return sendIgnoringFailure(channel, ProtocolMessage::pairingForgotten());
    });
  }
  std::vector<pairing::ForgottenDeviceLinks::Operation> closes;
  for (auto& link : links) closes.push_back([link] { return closeLink(link); });
  // Spawned, so forgetDevice returns without waiting for the notice or the closes; the operations
  // hold the channel and the links alive until then.
  platform::spawnTask(deps_.executor, closeForgottenLinks(std::move(notices), std::move(closes), deps_.timers));
}

}  // namespace session
