#include "host/anywhere_services.hpp"

#include "account/account_model.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "platform/log.hpp"
#include "security/secure_channel.hpp"

namespace host {

namespace asio = boost::asio;
using anywhere::HostAnywhere;

std::shared_ptr<HostAnywhere> makeHostAnywhere(platform::Executor executor, const platform::BundleSettings& bundle,
                                               std::optional<std::filesystem::path> trustAnchor,
                                               HostAnywhere::LinkHandler onLink) {
  std::shared_ptr<platform::HttpsClient> https;
  if (trustAnchor) https = platform::curl::CurlHttpsClient::trustingOnly(*trustAnchor);
  else https = std::make_shared<platform::curl::CurlHttpsClient>();
  HostAnywhere::Dependencies deps{executor,
                                  std::make_shared<platform::SystemTimers>(),
                                  anywhere::AnywhereStores::standard(),
                                  anywhere::beastRelaySockets(executor, trustAnchor),
                                  bundle.rawText("CFBundleShortVersionString"),
                                  [] { return security::LocalIdentity::load(); },
                                  {}};
  return HostAnywhere::make(anywhere::AnywhereControlPlane::fromBundle(bundle, std::move(https)), std::move(onLink),
                            std::move(deps));
}

protocol::MacAnywhereReport toPayload(const anywhere::MacAnywhereReport& report) {
  return {static_cast<protocol::MacAnywhereState>(static_cast<std::uint8_t>(report.state)), report.turnedOnByOwner};
}

asio::awaitable<bool> HostAnywhereAccess::allowsLink() {
  auto anywhere = anywhere_;
  auto allows = anywhere->lifecycle().allowsLink();
  co_return co_await std::move(allows);
}

std::expected<protocol::AnywhereLinkResponsePayload, std::string> HostAnywhereAccess::answerLinkRequest(
    const protocol::AnywhereLinkRequestPayload& request, const protocol::Uuid& phoneID,
    const protocol::Bytes& phoneIdentityKey, const std::string& phoneName) {
  auto answer = anywhere_->answerLinkRequest(request, phoneID, phoneIdentityKey, phoneName);
  if (answer) return std::move(*answer);
  switch (answer.error()) {
    case HostAnywhere::AnswerError::identity: return std::unexpected(std::string("this Mac's identity is unreadable"));
    case HostAnywhere::AnswerError::anywhereKey: return std::unexpected(std::string("the Anywhere key is unreadable"));
    case HostAnywhere::AnswerError::signing: break;
  }
  return std::unexpected(std::string("the answer could not be signed"));
}

asio::awaitable<bool> HostAnywhereAccess::awaitReady(platform::ContinuousClock::duration limit) {
  auto anywhere = anywhere_;
  auto ready = anywhere->awaitReady(std::chrono::duration_cast<platform::UptimeClock::duration>(limit));
  co_return co_await std::move(ready);
}

std::optional<protocol::MacAnywhereReport> HostAnywhereAccess::report() const {
  auto report = anywhere_->report();
  if (!report) return std::nullopt;
  return toPayload(*report);
}

asio::awaitable<void> AnywhereServiceBridge::turnOff() {
  if (!access_->savePreferenceOff()) access_->setLastError(std::string("Turning off Anywhere Access didn't save."));
  access_->setPreference(anywhere::AnywherePreferenceRead::off);
  access_->clearLinking();
  auto end = access_->coordinator()->endRelaySessions;
  if (end) co_await end();
}

asio::awaitable<bool> AnywhereServiceBridge::handleLinkRequest(protocol::AnywhereLinkRequestPayload payload,
                                                               session::AuthenticatedPeer peer,
                                                               std::shared_ptr<security::SecureChannel> channel) {
  auto access = access_;
  if (!access->hasControlPlane() || peer.link != protocol::LinkClass::lan) co_return false;
  // Only a phone of the account signed in here may link this Mac.
  if (auto tag = access->accountTag(); tag && !tag->empty() && account::accountTag(payload.ownerID) != *tag)
    co_return false;
  if (!access->mayServe()) {
    auto allows = access->allowsLink();
    const bool allowed = co_await std::move(allows);
    if (!allowed) co_return false;
  }
  auto answer = access->answerLinkRequest(payload, peer.deviceID, peer.publicKey, peer.name);
  if (!answer) {
    platform::Logger::anywhere().notice("link response failed: %{public}s", answer.error());
    co_return false;
  }
  auto send = channel->send(protocol::ProtocolMessage::anywhereLinkResponse(std::move(*answer)));
  auto sent = co_await std::move(send);
  co_return sent.has_value();
}

}  // namespace host
