// The pairing code, its requests and the store-review pairing window in the composition root.
#include "host/pairing_services.hpp"

#include "host/account_services.hpp"
#include "host/window_state_services.hpp"
#include "pairing/host_pairing_authority.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "platform/timers.hpp"
#include "review/review_pairing_codes.hpp"
#include "review/review_pairing_scene.hpp"
#include "review/review_pairing_window.hpp"
#include "security/identity.hpp"
#include "session/host_session_manager.hpp"

namespace host {

namespace asio = boost::asio;

// The coordinator comes first because the request center and the authority are both built on it.
// Returning moves the pointers, not the objects, so what was built on *coordinator still refers to
// the same object.
Pairing wirePairing(const PairingNeeds& needs) {
  auto& timers = needs.timers;
  auto& bringMainWindowForward = needs.bringMainWindowForward;
  // The session manager over the trusted phones, pairing and the
  // remote-access gate.
  auto coordinator = std::make_unique<pairing::PairingCoordinator>(
      timers.clock(), pairing::drawPairingCodeNumber,
      needs.codeLifetime.value_or(std::chrono::duration_cast<std::chrono::seconds>(
          pairing::PairingCoordinator::codeLifetime)));
  // A phone asking to pair brings the main window forward, when there is one.
  auto requests = std::make_unique<pairing::PairingRequestCenter>(*coordinator, needs.executor, timers,
                                                                  [&bringMainWindowForward] {
    // The function is captured by reference and tested at each request, so one assigned after this
    // wiring is still found. A copy taken here would stay empty. The referenced function must
    // therefore outlive the request center.
    if (bringMainWindowForward) bringMainWindowForward();
  });
  auto authority = std::make_shared<pairing::HostPairingAuthority>(*coordinator, *requests, needs.executor);
  return {std::move(coordinator), std::move(requests), std::move(authority)};
}

Shared<review::ReviewPairingWindow> wireReviewWindow(Timers& timers) {
  return std::make_shared<review::ReviewPairingWindow>(
      std::make_shared<review::KeychainReviewPairingStorage>(
          security::KeychainStore::standard(std::string(review::KeychainReviewPairingStorage::service))),
      timers.clock());
}

void attachReviewWindow(const ReviewWindowAttachNeeds& needs) {
  auto& window = needs.window;
  auto& session = needs.session;
  // Phones of a window that ran out while the host was not running are
  // forgotten like every other window's.
  window.onRemove = [weak = std::weak_ptr(session)](const std::vector<protocol::Uuid>& ids) {
    // Held weakly, so the window's handler does not keep the session manager alive; once the
    // manager is gone the ids are ignored.
    if (auto session = weak.lock()) session->reviewPhonesRemoved(ids);
  };
  // Must follow the assignment of onRemove: an expiry found now would otherwise have no handler to
  // report its phones to.
  window.expireIfDue();
}

namespace {

// The window's review operations hold the session manager weakly.
asio::awaitable<bool> openReview(std::weak_ptr<session::HostSessionManager> weak, int days) {
  // The strong pointer lives in the coroutine's frame, so the manager cannot go away while the
  // opening is awaited.
  auto session = weak.lock();
  if (!session) co_return false;
  auto opening = session->openReviewPairing(days);
  auto opened = co_await std::move(opening);
  // The caller learns only success or failure: a manager that is gone and an opening that failed
  // both give false.
  co_return opened.has_value();
}

asio::awaitable<void> closeReview(std::weak_ptr<session::HostSessionManager> weak) {
  auto session = weak.lock();
  if (!session) co_return;
  auto closing = session->closeReviewPairing();
  co_await std::move(closing);
}

}  // namespace

review::ReviewPairingScene reviewScene(const ReviewSceneNeeds& needs) {
  review::ReviewPairingScene scene;
  scene.window = needs.window;
  // Captures the account pointer itself by reference, not its present value, so it may be filled
  // in after the scene is built. No account, no environment, nobody signed in and an account
  // without an email all give nullopt.
  scene.accountEmail = [&hostAccount = needs.account]() -> std::optional<std::string> {
    auto* environment = hostAccount ? hostAccount->environment() : nullptr;
    if (!environment || !environment->isSignedIn()) return std::nullopt;
    const auto account = environment->store().account();
    return account ? account->email : std::nullopt;
  };
  // The identity is loaded at each call, and without one there is no link.
  scene.link = []() -> std::optional<std::string> {
    auto identity = security::LocalIdentity::load();
    if (!identity) return std::nullopt;
    return review::link(identity->deviceID, identity->publicKey());
  };
  std::weak_ptr<session::HostSessionManager> weak = needs.session;
  scene.open = [weak](int days) { return openReview(weak, days); };
  scene.close = [weak] { return closeReview(weak); };
  // Unlike open and close, which hand the caller an awaitable to run, this spawns its task on the
  // executor and returns without waiting for the result.
  scene.refresh = [weak, executor = needs.executor] { platform::spawnTask(executor, refreshReviewStatus(weak)); };
  return scene;
}

}  // namespace host
