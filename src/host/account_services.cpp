/*
 * Builds the account side of the host in two stages and routes its events. The constructor creates
 * the authority and enforcer that the session manager needs; attach later connects them to that
 * manager, creates the sign-in backend, gateway and billing if configured, and builds the
 * environment from them. From then on account changes flow from the environment to the agent
 * channel and the session manager, while sign-in links enter through openLink. Callbacks hold the
 * session manager weakly, so each does nothing once it is gone. hostWillTerminate takes the
 * environment down before the destructor cuts the remaining callbacks.
 */
#include "host/account_services.hpp"
#include "anywhere/host_anywhere.hpp"
#include "host/test_settings.hpp"
#include "session/keychain_trust_store.hpp"
#include "host/root_step.hpp"
#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"
#include "session/remote_input_path.hpp"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "account/supabase_account_auth_service.hpp"
#include "account/text.hpp"
#include "account/url.hpp"
#include "agent/agent_gateway_control_plane.hpp"
#include "agent/agent_gateway_keys.hpp"
#include "continuation/keychain_task_continuation_store.hpp"
#include "continuation/task_continuation_control_plane.hpp"
#include "files/avatar_image.hpp"
#include "host/agent_services.hpp"
#include "platform/browser.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "platform/user_defaults.hpp"
#include "security/account_assertion.hpp"
#include "session/host_session_manager.hpp"
#include "session/input_effects.hpp"

namespace host {

namespace asio = boost::asio;
using account::RemoteAccessAccount;

namespace {

// These helpers are free coroutines that take the service by value: the coroutine frame then owns
// a reference, and the service lives until the request finishes even if the lambda that started it
// is destroyed.
asio::awaitable<account::AuthResult<std::string>> accessTokenOf(std::shared_ptr<account::SupabaseAccountAuthService> s) {
  co_return co_await s->accessToken();
}
asio::awaitable<account::AuthResult<void>> renewalOf(std::shared_ptr<account::SupabaseAccountAuthService> s) {
  co_return co_await s->renewSession();
}
// The gateway and billing want a token or nothing, so the error behind a failed read is dropped
// here.
asio::awaitable<std::optional<std::string>> gatewayTokenOf(std::shared_ptr<account::SupabaseAccountAuthService> s) {
  auto token = co_await s->accessToken();
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}
// One continuation request under the Mac's current signing identity; none
// (or a gateway gone) cannot be verified.
asio::awaitable<continuation::Answer> continuationAsk(std::weak_ptr<agent::AgentGatewayAuthorizer> weak,
                                                      std::shared_ptr<continuation::TaskContinuationControlPlane> plane,
                                                      protocol::Bytes token) {
  // The locked pointer stays in the coroutine frame, so the gateway cannot disappear between
  // fetching the identity and the answer from the control plane.
  auto gateway = weak.lock();
  if (!gateway) co_return continuation::Answer::unverifiable();
  auto identity = co_await gateway->signingIdentity();
  if (!identity) co_return continuation::Answer::unverifiable();
  co_return co_await plane->ask(std::move(token), identity->accessToken);
}

asio::awaitable<agent::AgentGatewayAuthorizer::Renewal> gatewayRenewalOf(
    std::shared_ptr<account::SupabaseAccountAuthService> s) {
  co_return account::gatewayRenewal(co_await s->renewSession());
}
asio::awaitable<bool> admissionOf(std::shared_ptr<account::AccountSessionVerifier> verifier, bool pairing) {
  co_return co_await verifier->admit(pairing);
}
// The manager is looked up when the coroutine runs, not when it is created. If it has gone by
// then, no message is sent and the coroutine completes normally.
asio::awaitable<void> tellOf(std::weak_ptr<session::HostSessionManager> weak, protocol::Uuid device,
                             protocol::RemoteAccessEndedPayload::Reason reason) {
  auto session = weak.lock();
  if (!session) co_return;
  co_await session->tellAccessEnded(device, reason);
}

}  // namespace

session::RenewalOutcome AccountRemoteAccess::renew(const protocol::Uuid& device, const protocol::Bytes& token,
                                                   const protocol::Bytes& publicKey) {
  auto answer = enforcer_->renew(device, token, publicKey);
  return {answer.accepted, answer.expires, answer.reason};
}

// Leaves environment_, billing_ and continuation_ null until attach, so accessors can return null
// before then. Timers, defaults and bundle are kept as references and must outlive this object.
HostAccount::HostAccount(platform::Executor executor, platform::Timers& timers, platform::UserDefaults& defaults,
                         const platform::BundleSettings& bundle, std::optional<std::filesystem::path> trustAnchor,
                         std::optional<std::filesystem::path> browser)
    : executor_(std::move(executor)),
      timers_(timers),
      defaults_(defaults),
      bundle_(bundle),
      configuration_(account::AuthConfiguration::fromBundle(bundle)) {
  if (trustAnchor) https_ = platform::curl::CurlHttpsClient::trustingOnly(*trustAnchor);
  else https_ = std::make_shared<platform::curl::CurlHttpsClient>();
  open_ = [browser = std::move(browser)](const std::string& url) { return platform::openInBrowser(url, browser); };
  // A web sign-in's page opens in the owner's browser, and its callback
  // comes back as a link (openLink).
  webAuthentication_ = std::make_shared<account::BrowserWebAuthentication>(open_);
  auto bindings = std::make_shared<account::RemoteAccessBindings>(account::RemoteAccessBindings::fileURL());
  std::optional<security::AccountAssertion::VerifyKeys> keys;
  // Without a backend configuration the account is ungated and there are no verification keys.
  // With one it begins as restoring, so the authority does not mistake a start that is still
  // loading its session for a signed-out account.
  RemoteAccessAccount initial{RemoteAccessAccount::Kind::ungated, {}};
  if (configuration_) {
    initial = {RemoteAccessAccount::Kind::restoring, {}};
    keys = security::AccountAssertion::VerifyKeys::fromInfoPlist(
        [&bundle](std::string_view key) { return bundle.rawText(key); });
  }
  authority_ = std::make_shared<account::RemoteAccessAuthority>(account::RemoteAccessAuthority::Dependencies{
      std::move(bindings), std::make_shared<account::LegacyPairingSettlement>(&defaults_), std::move(keys), timers_,
      initial});
  enforcer_ = account::RemoteAccessEnforcer::make(executor_, timers_, authority_);
  remoteAccess_ = std::make_shared<AccountRemoteAccess>(authority_, enforcer_);
}

// The link subscription goes first, so no further store change can post a replay. The session
// check and the account handler are detached before environment_ is released, which keeps its
// teardown from calling into the session manager. The authority and enforcer stay in place.
void HostAccount::hostWillTerminate() {
  pendingWatch_.reset();
  // The checkout's poll ends with the application.
  if (billing_) billing_->checkout().reset();
  authority_->setSessionCheck(nullptr);
  if (environment_) environment_->setOnRemoteAccess(nullptr);
  environment_.reset();
}

// Resetting alive_ makes link replays already posted to the executor find nothing and return. The
// enforcer is shared through remoteAccess_ and may outlive this object, so its callbacks are
// emptied; some of them hold the raw `effects` pointer.
HostAccount::~HostAccount() {
  pendingWatch_.reset();
  alive_.reset();
  if (environment_) environment_->setOnRemoteAccess(nullptr);
  enforcer_->callbacks = {};
}

// sweepInterval and restoreDelay are read here, so changing them afterwards has no effect.
// `effects` may be null; otherwise it must stay valid for as long as the callbacks that capture
// it.
void HostAccount::attach(const std::shared_ptr<session::HostSessionManager>& session, HostAgent& agentServices,
                         session::InputEffectExecutor* effects, std::function<int()> pairedPhones) {
  // A strong pointer in these callbacks would keep the manager alive through the enforcer, which
  // the manager itself reaches through its remote-access object.
  std::weak_ptr<session::HostSessionManager> weak = session;
  auto& callbacks = enforcer_->callbacks;
  callbacks.tell = [weak](protocol::Uuid device, protocol::RemoteAccessEndedPayload::Reason reason) {
    return tellOf(weak, device, reason);
  };
  callbacks.stopVideo = [weak](const protocol::Uuid& device) {
    if (auto s = weak.lock()) s->stopVideo(device);
  };
  callbacks.endInput = [weak](const protocol::Uuid& device) {
    if (auto s = weak.lock()) s->endInput(device);
  };
  callbacks.identityKey = [weak](const protocol::Uuid& device) -> std::optional<protocol::Bytes> {
    if (auto s = weak.lock()) return s->identityKey(device);
    return std::nullopt;
  };
  callbacks.authorizeWork = [weak](const protocol::Uuid& device, bool allowed) {
    if (auto s = weak.lock()) s->authorizeWork(device, allowed);
  };
  // Without remote input there is no task to own or end, and these three callbacks stay unset.
  if (effects) {
    callbacks.endWork = [effects](const protocol::Uuid& device) { effects->endWork(device); };
    callbacks.taskOwner = [effects] { return effects->taskOwner(); };
    callbacks.runningTaskID = [effects] { return effects->runningTaskID(); };
  }
  // Started after the callbacks are in place, so a sweep finds them ready to carry out its
  // decisions.
  enforcer_->start(sweepInterval);

  // The account environment over the agent's channels.
  account::MacAccountEnvironment::Dependencies deps{executor_, timers_, defaults_, configuration_,
                                                    account::appleWebSignInMode(&bundle_), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  // Stays null without a configuration; the environment is then built without a service, gateway
  // or billing.
  std::shared_ptr<account::SupabaseAccountAuthService> backend;
  if (configuration_) {
    backend = std::make_shared<account::SupabaseAccountAuthService>(
        *configuration_,
        account::SupabaseAccountAuthService::Dependencies{
            executor_, timers_.clock(), https_, account::KeychainAuthStorage::standard(), webAuthentication_,
            &timers_});
    account::SupabaseAccountAuthService::startAutomaticRefresh(backend);
    deps.service = backend;
    deps.backend = account::MacAccountEnvironment::Backend{
        [backend] { return accessTokenOf(backend); }, [backend] { return renewalOf(backend); },
        [backend] { return backend->sessionExpiresAt(); }};
    auto host = bundle_.text("MacTavrinSupabaseHost");
    auto key = bundle_.text("MacTavrinSupabasePublishableKey");
    if (host && key && host->find('/') == std::string::npos) {
      deps.gateway = agent::AgentGatewayAuthorizer::make(agent::AgentGatewayAuthorizer::Dependencies{
          executor_, timers_,
          std::make_shared<agent::AgentGatewayControlPlane>(*host, *key, https_, timers_.clock()),
          std::make_shared<agent::KeychainAgentGatewayKeys>(agent::KeychainAgentGatewayKeys::standard()),
          agentServices.privateChannel(), [backend] { return gatewayTokenOf(backend); },
          [backend] { return gatewayRenewalOf(backend); }});
      // A plain pointer into the agent services, which therefore have to outlive the gateway's use
      // of it.
      deps.gateway->memoryKeys = &agentServices.privateChannel();
      billing_ = std::make_unique<billing::BillingEnvironment>(
          "https://" + *host, *key,
          billing::BillingEnvironment::Dependencies{executor_, timers_, https_,
                                                    [backend] { return gatewayTokenOf(backend); }, &defaults_, open_});
      deps.billing = billing_->accountBilling();
      deps.checkout = billing_->accountCheckout();
      // Done before `deps` is moved into the environment, while deps.gateway still holds the
      // pointer.
      wireContinuation(deps.gateway, *host, *key, agentServices, effects);
    }
  }
  deps.credentialChannel = agentServices.controlChannelPointer();
  deps.https = https_;
  deps.isDecodableImage = [](protocol::ByteView bytes) { return files::decodeImage(bytes).has_value(); };
  deps.restoreDelay = restoreDelay;
  deps.pairedIPhoneCount = std::move(pairedPhones);
  environment_ = account::MacAccountEnvironment::make(std::move(deps));

  // The account wiring of the session manager.
  if (auto verifier = environment_->sessionVerifier()) {
    // The lambda shares ownership of the verifier, so an admission in progress does not depend on
    // the environment. hostWillTerminate removes it again.
    authority_->setSessionCheck([verifier](pairing::RemoteAccessAuthority::Intent intent) {
      return admissionOf(verifier, intent == pairing::RemoteAccessAuthority::Intent::pairing);
    });
  }
  auto authority = authority_;
  // Evaluated at each call, so the channel sees the current account. An account that is restoring,
  // signed out or ungated yields an empty tag.
  agentServices.controlChannel().accountTag = [authority] {
    auto account = authority->account();
    return account.kind == RemoteAccessAccount::Kind::signedIn ? account.tag : protocol::Bytes{};
  };
  auto control = agentServices.controlChannelPointer();
  // `last` lives inside the handler and starts empty, so the first report cannot stop a task.
  // Going from signed-in A to B or to signed out sends the stop; restoring to A, or A reported
  // again, does not.
  environment_->setOnRemoteAccess([weak, control, last = std::optional<RemoteAccessAccount>()](
                                      const RemoteAccessAccount& account,
                                      const std::optional<protocol::Bytes>& previousTag) mutable {
    // The agent's running task stops whenever the Mac's account changes or
    // signs out.
    if (last && last->kind == RemoteAccessAccount::Kind::signedIn && !(account == *last) && control &&
        control->isConnected()) {
      (void)control->send(nlohmann::json{{"v", 1}, {"type", "agent.stop"}});
    }
    // Updated even when no stop was sent, for instance with the agent disconnected, so the next
    // comparison is against the latest account. The session manager hears of the change after the
    // agent.
    last = account;
    if (auto s = weak.lock()) s->accountChanged(account, previousTag);
  });
}

// The order of checks matters: a waiting web sign-in gets the link first, then a restoring store
// holds it back, and what is left reaches the e-mail flow only while signed out.
void HostAccount::openLink(const std::string& url) {
  const auto parsed = account::parseURL(url);
  // The scheme is lowercased before comparison, so capital letters in it do not matter. An address
  // that fails to parse or has no scheme is turned away before its value is read.
  if (!parsed || !parsed->scheme || account::asciiLowercased(*parsed->scheme) != account::authCallbackScheme ||
      parsed->host != std::optional<std::string>(std::string(account::authCallbackHost))) {
    logger_.notice("A link that is no sign-in callback was ignored");
    return;
  }
  // A web sign-in this host started waits for its callback; only then may
  // the callback's code complete it.
  if (webAuthentication_->deliver(url)) return;
  if (!environment_ || !environment_->isConfigured()) return;
  // There is one slot: a second link arriving during the restore replaces the first.
  if (environment_->store().state().kind == account::AccountStore::State::Kind::restoring) {
    // A start's own link waits for the saved session to be restored.
    pendingLink_ = url;
    // One subscription serves all later links; it stays after a replay and is dropped at
    // termination or destruction.
    if (!pendingWatch_) {
      pendingWatch_ = environment_->store().objectWillChange().subscribe(
          [executor = executor_, alive = std::weak_ptr<HostAccount*>(alive_)] {
            // The state is read in a posted task instead of inside the notification, which may
            // come before the new state is stored. Several notifications can queue several tasks;
            // the first to replay the link empties the slot and the others return.
            boost::asio::post(executor, [alive] {
              auto self = alive.lock();
              if (!self || !(*self)->pendingLink_ || !(*self)->environment_) return;
              auto& store = (*self)->environment_->store();
              if (store.state().kind == account::AccountStore::State::Kind::restoring) return;
              // The link leaves the slot before openLink runs, because openLink may fill the slot
              // again. It passes every check anew, so if the restore ended signed in, the link is
              // ignored.
              auto link = std::move(*(*self)->pendingLink_);
              (*self)->pendingLink_.reset();
              (*self)->openLink(link);
            });
          });
    }
    return;
  }
  if (environment_->store().state().kind != account::AccountStore::State::Kind::signedOut) {
    logger_.notice("A sign-in link arrived while an account is signed in; it was ignored");
    return;
  }
  environment_->flow().handleEmailLink(url);
}

// Gathers a snapshot without changing anything. Without a configured environment in.account keeps
// its default value.
std::optional<app::MacTaskReadinessInputs> HostAccount::readinessFacts(HostAgent& agentServices,
                                                                      platform::WallClock::time_point now) const {
  app::MacTaskReadinessInputs in;
  in.agent = agentServices.supervisor().state();
  auto& control = agentServices.controlChannel();
  in.agentAnswer = control.answerStatus();
  if (environment_ && environment_->isConfigured()) {
    switch (environment_->store().state().kind) {
      case account::AccountStore::State::Kind::restoring: in.account = app::MacTaskAccount::restoring; break;
      case account::AccountStore::State::Kind::signedOut: in.account = app::MacTaskAccount::signedOut; break;
      case account::AccountStore::State::Kind::signedIn: in.account = app::MacTaskAccount::signedIn; break;
    }
  }
  if (environment_) in.aiAccess = environment_->aiAccess();
  // accountTag is set by attach; before that an empty tag takes its place.
  in.aiStatus = control.aiStatus().effectiveState(now, control.accountTag ? control.accountTag() : protocol::Bytes{});
  return in;
}

// Called from attach only when the gateway exists. Both callbacks are set before the enforcer
// receives the object, so it cannot meet a continuation that is half wired.
void HostAccount::wireContinuation(const std::shared_ptr<agent::AgentGatewayAuthorizer>& gateway,
                                   const std::string& host, const std::string& key, HostAgent& agentServices,
                                   session::InputEffectExecutor* effects) {
  continuation_ = continuation::TaskContinuation::make(
      executor_, std::make_shared<continuation::KeychainTaskContinuationStore>(security::KeychainStore(
                     continuation::continuationKeychainService, security::KeychainStore::defaultAccessGroup(),
                     security::KeychainStore::systemKeychain())));
  auto plane = std::make_shared<continuation::TaskContinuationControlPlane>(host, key, https_);
  // Held weakly so that the continuation does not prolong the gateway's life; once it is gone, a
  // request is answered as unverifiable.
  std::weak_ptr<agent::AgentGatewayAuthorizer> weakGateway = gateway;
  continuation_->ask = [weakGateway, plane](protocol::Bytes token) {
    return continuationAsk(weakGateway, plane, std::move(token));
  };
  std::weak_ptr<agent::AgentCredentialChannel> control = agentServices.controlChannelPointer();
  // A revoked grant stops the agent only if its task is the one running now. A grant for an
  // earlier task leaves the current one alone, and without `effects` nothing is sent.
  continuation_->onRevoked = [control, effects](const continuation::Grant& grant) {
    auto channel = control.lock();
    if (channel && effects && effects->runningTaskID() == grant.taskID)
      (void)channel->send(nlohmann::json{{"v", 1}, {"type", "agent.stop"}});
  };
  enforcer_->setTaskContinuation(continuation_);
}

// The root's wiring of this subsystem.

Later<HostAccount> wireAccount(const AccountNeeds& needs) {
  // Test settings are applied between construction and attachAccount, since attach is what reads
  // the restore delay.
  auto& test = needs.test;
  auto account = std::make_unique<HostAccount>(needs.executor, needs.timers, needs.defaults,
                                               platform::BundleSettings::main(), test.trustAnchor, test.browser);
  if (test.restoreDelay) account->restoreDelay = *test.restoreDelay;
  return account;
}

// Attaches the account first, then watches the network. The returned monitor's handler refers to
// the caller's account pointer and `ended` flag, so both must outlive the monitor.
std::unique_ptr<platform::netlink::NetlinkPathMonitor> attachAccount(const AccountAttachNeeds& needs) {
  auto& account = needs.account;
  auto& test = needs.test;
  auto& input = needs.input;
  auto& trustedDevices = needs.trustedDevices;
  auto& anywhere = needs.anywhere;
  auto& ended = needs.ended;
  // The account environment and the account-to-session wiring.
  if (test.accessSweep) account->sweepInterval = *test.accessSweep;
  account->attach(needs.session, needs.agent, input ? &input->effects() : nullptr,
                  [&trustedDevices] { return static_cast<int>(trustedDevices->cachedRecords().size()); });
  if (auto* environment = account->environment())
    if (auto token = environment->anywhereAccessToken())
      anywhere.accessToken = [token]() -> asio::awaitable<std::expected<std::string, std::string>> {
        // The captured `token` belongs to the lambda object, not the coroutine frame, and this is
        // its one use; `read` and `answer` are frame locals.
        auto read = token();
        auto answer = co_await std::move(read);
        if (!answer) co_return std::unexpected(std::string("no access token"));
        co_return std::move(*answer);
      };
  auto path = std::make_unique<platform::netlink::NetlinkPathMonitor>(needs.executor, needs.interfaces);
  // `ended` is checked at each update, so a network change during shutdown is ignored. The
  // environment is also fetched anew, as it becomes null at termination.
  path->setUpdateHandler([&account, &ended](anywhere::NetworkPath path) {
    if (auto* environment = account->environment(); environment && !ended) {
      environment->flow().setIsOnline(path.satisfied);
      environment->networkChanged(path.satisfied);
    }
  });
  // Started after the handler is set, so the first update is not lost.
  path->start();
  return path;
}

}  // namespace host
