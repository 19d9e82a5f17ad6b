#include "host/anywhere_services.hpp"

#include "platform/linux/curl/curl_https_client.hpp"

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
                                  anywhere::beastRelaySockets(anywhere::relayIoExecutor(), trustAnchor),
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

}  // namespace host
