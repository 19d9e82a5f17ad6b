/*
 * Creates the Anywhere coordinator and connects it to the session manager in two steps.
 * wireAnywhere comes first and puts an access adapter and a review service into the session's
 * services; attachAnywhere follows once the session manager exists and gives the coordinator its
 * calls back into it. Relay links enter through the handler made in wireAnywhere, which passes
 * them to the incoming connections or closes them. The adapter's methods here turn the
 * coordinator's reports and errors into protocol types and text.
 */
#include "host/anywhere_services.hpp"

#include "account/auth_configuration.hpp"
#include "host/window_state_services.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "review/review_window_service.hpp"
#include "session/host_session_manager.hpp"
#include "session/incoming_connections.hpp"
#include "session/session_services.hpp"

namespace host {

namespace asio = boost::asio;
using anywhere::HostAnywhere;

std::shared_ptr<HostAnywhere> makeHostAnywhere(platform::Executor executor, const platform::BundleSettings& bundle,
                                               std::optional<std::filesystem::path> trustAnchor,
                                               HostAnywhere::LinkHandler onLink) {
  std::shared_ptr<platform::HttpsClient> https;
  if (trustAnchor) https = platform::curl::CurlHttpsClient::trustingOnly(*trustAnchor);
  else https = std::make_shared<platform::curl::CurlHttpsClient>();
  // Filled by position, so the order must follow the declaration of Dependencies. The identity is
  // passed as a function and is not loaded here.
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
  // The state crosses by its number, so both enums must give each state the same value. Reordering
  // one of them would still compile and report the wrong state.
  return {static_cast<protocol::MacAnywhereState>(static_cast<std::uint8_t>(report.state)), report.turnedOnByOwner};
}

asio::awaitable<bool> HostAnywhereAccess::allowsLink() {
  // The copy lives in the coroutine's frame and keeps the coordinator alive while this waits, even
  // if the access object is released meanwhile.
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
    // Leaves the switch for the return below, which also gives every path through the function a
    // result.
    case HostAnywhere::AnswerError::signing: break;
  }
  return std::unexpected(std::string("the answer could not be signed"));
}

asio::awaitable<bool> HostAnywhereAccess::awaitReady(platform::ContinuousClock::duration limit) {
  auto anywhere = anywhere_;
  // Only a length of time is converted between the two clocks, never a time point, so their
  // different starting points do not matter.
  auto ready = anywhere->awaitReady(std::chrono::duration_cast<platform::UptimeClock::duration>(limit));
  co_return co_await std::move(ready);
}

std::optional<protocol::MacAnywhereReport> HostAnywhereAccess::report() const {
  auto report = anywhere_->report();
  // No report stays none, so the caller can tell it from a report with a state.
  if (!report) return std::nullopt;
  return toPayload(*report);
}

// The root's wiring of this subsystem.

Anywhere wireAnywhere(const AnywhereNeeds& needs) {
  auto executor = needs.executor;
  // Refers to the caller's holder, not to a copy: the composition root fills it only after this
  // wiring, and the link handler checks it for each link. Until then, and after the end, links are
  // turned away.
  auto& incoming = needs.incoming;
  auto& ended = needs.ended;
  // The coordinator is known only once made, and its link handler must not keep it.
  auto self = std::make_shared<std::weak_ptr<anywhere::HostAnywhere>>();
  auto anywhere = makeHostAnywhere(
      executor, platform::BundleSettings::main(), needs.trustAnchor,
      [&incoming, &ended, self, executor](std::shared_ptr<anywhere::RelayFrameLink> link) {
        if (incoming && !ended) {
          incoming->acceptRelayLink(std::move(link));
          return;
        }
        // Never authenticated: its place in the gate is free again.
        if (auto anywhere = self->lock()) anywhere->releasePreAuthSlot();
        // The link is a parameter and not a capture because a parameter is kept in the coroutine's
        // frame, while the lambda itself is a temporary that is gone before the close completes.
        platform::spawnTask(executor, [](std::shared_ptr<anywhere::RelayFrameLink> link) -> asio::awaitable<void> {
          auto close = link->close();
          co_await std::move(close);
        }(std::move(link)));
      });
  *self = anywhere;
  auto access = std::make_shared<HostAnywhereAccess>(anywhere);
  needs.services.anywhere = access;
  // The review window's registrar is made from the stored registration.
  needs.services.review = std::make_shared<review::ReviewWindowService>(
      needs.reviewWindow, [weak = std::weak_ptr(anywhere)] {
        review::HostReviewWindowRegistrar::Source source;
        auto anywhere = weak.lock();
        if (!anywhere) return source;
        source.controlPlane = anywhere->controlPlane();
        if (auto text = anywhere->readStateJSON(anywhere::registrationAccount))
          if (auto registration = anywhere::AnywhereMacRegistration::fromJSON(*text))
            source.macCloudID = registration->macCloudID;
        // Both are needed: with no stored registration, or one that cannot be parsed, no ID is set
        // here and canServe is false whatever mayServe() answers.
        source.canServe = source.macCloudID && anywhere->mayServe();
        // Holds its own handle on the stores, so it works without the coordinator. A failed read
        // comes back as an error text, while a successful read passes on the optional as it is, so
        // a missing key is not mistaken for a failure.
        source.signingKey = [stores = anywhere->stores()]()
            -> std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string> {
          auto key = anywhere::AnywhereMacRegistration::signingKey(stores.key);
          if (!key) return std::unexpected(security::describe(key.error()));
          return std::move(*key);
        };
        source.accessToken = anywhere->accessToken;
        return source;
      });
  return {std::move(anywhere), std::move(access)};
}

void attachAnywhere(const AnywhereAttachNeeds& needs) {
  auto& anywhere = needs.anywhere;
  auto& session = needs.session;
  auto executor = needs.executor;
  // Weak because the session manager's services hold the coordinator through HostAnywhereAccess; a
  // strong pointer back would close a cycle and neither would be freed. Once locked, the local
  // pointer keeps the session manager alive until its relay sessions have ended.
  anywhere.endRelaySessions = [weak = std::weak_ptr(session)]() -> asio::awaitable<void> {
    auto session = weak.lock();
    if (!session) co_return;
    auto end = session->endRelaySessions();
    co_await std::move(end);
  };
  // The sign-in's own read of the review window's status finds no
  // registrar while the registration is being checked; a check that lets
  // the registration be served reads it again.
  anywhere.onServable = [weak = std::weak_ptr(session), executor] {
    // Started as its own task, since this callback is not a coroutine and cannot wait for the
    // refresh. If the session manager is gone by then, the task returns at once.
    platform::spawnTask(executor, refreshReviewStatus(weak));
  };
  // With an account configuration Anywhere waits for someone to sign in.
  if (account::AuthConfiguration::fromBundle(platform::BundleSettings::main())) anywhere.goDormant();
}

}  // namespace host
