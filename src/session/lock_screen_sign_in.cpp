#include "session/lock_screen_sign_in.hpp"

#include <algorithm>
#include <string>

#include "platform/log.hpp"
#include "security/crypto.hpp"

namespace session {

namespace {

using Outcome = app::SignInOutcome;

protocol::ProtocolMessage resultMessage(const protocol::Uuid& requestID, Outcome outcome,
                                        std::uint16_t retryAfterSeconds) {
  return protocol::ProtocolMessage::lockScreenSignInResult(
      protocol::LockScreenSignInResultPayload{requestID, outcome, retryAfterSeconds});
}

// The stored report, changed to say the lid is closed and sign-in is off;
// it stays so until the next report replaces it.
std::optional<protocol::ProtocolMessage> patchedStatusForClosedLid(SignInHost& host) {
  auto& status = host.storedMacStatus();
  if (!status) return std::nullopt;
  status->lockScreenSignIn = false;
  status->lidClosed = true;
  return protocol::ProtocolMessage::macStatus(*status);
}

void wipeRequestSecret(protocol::Bytes& secret) {
  security::crypto::wipe(secret);
  secret.clear();
  secret.shrink_to_fit();
}

}  // namespace

LockScreenSignInFlow::LockScreenSignInFlow(platform::Executor executor, platform::Timers& timers, SignInHost& host,
                                           PasswordTyper& typer, RelockAfterSignIn& relock)
    : executor_(std::move(executor)),
      timers_(timers),
      host_(host),
      typer_(typer),
      relock_(relock),
      self_(std::make_shared<LockScreenSignInFlow*>(this)) {}

LockScreenSignInFlow::~LockScreenSignInFlow() {
  self_.reset();
  for (const auto& task : tasks_) task.cancel();
}

void LockScreenSignInFlow::send(std::shared_ptr<security::SecureChannel> channel,
                                std::vector<protocol::ProtocolMessage> messages) {
  std::erase_if(tasks_, [](const platform::TaskHandle& task) { return task.isFinished(); });
  auto body = sendInOrder(self_, std::move(channel), std::move(messages));
  tasks_.push_back(platform::spawnTask(executor_, std::move(body)));
}

boost::asio::awaitable<void> LockScreenSignInFlow::sendInOrder(std::weak_ptr<LockScreenSignInFlow*> self,
                                                               std::shared_ptr<security::SecureChannel> channel,
                                                               std::vector<protocol::ProtocolMessage> messages) {
  for (auto& message : messages) {
    auto strong = self.lock();
    if (!strong) co_return;
    SignInHost& host = (*strong)->host_;
    strong.reset();
    // A failed send stops neither the later messages nor changes the outcome.
    auto sending = host.sendToPhone(channel, std::move(message));
    const bool sent = co_await std::move(sending);
    static_cast<void>(sent);
  }
}

void LockScreenSignInFlow::handleLockScreenSignIn(protocol::LockScreenSignInRequestPayload& request,
                                                  const protocol::Uuid& device,
                                                  std::shared_ptr<security::SecureChannel> channel) {
  const auto& log = platform::Logger::security();
  const auto deviceText = device.uuidString();

  if (host_.lidIsClosed()) {
    wipeRequestSecret(request.secret);
    log.notice("Lock screen sign-in from %{public}s: refused (lid closed)", deviceText);
    std::vector<protocol::ProtocolMessage> messages;
    if (auto status = patchedStatusForClosedLid(host_)) messages.push_back(std::move(*status));
    messages.push_back(resultMessage(request.requestID, Outcome::lidClosed, 0));
    send(std::move(channel), std::move(messages));
    return;
  }

  const auto facts = host_.signInFacts();
  const auto now = app::uptimeNanoseconds(timers_.clock());
  const auto refusal = policy_.admit(request.requestID, request.secret, facts, now);
  if (refusal) {
    wipeRequestSecret(request.secret);
    log.notice("Lock screen sign-in from %{public}s: refused (%{public}s)", deviceText,
               protocol::describe(refusal->outcome));
    const std::uint16_t retry = refusal->outcome == Outcome::rateLimited ? refusal->retryAfterSeconds : 0;
    std::vector<protocol::ProtocolMessage> messages;
    messages.push_back(resultMessage(request.requestID, refusal->outcome, retry));
    send(std::move(channel), std::move(messages));
    return;
  }

  host_.evaluateLidSession("sign-in");
  auto secret = app::SignInSecret::adopting(request.secret);
  log.notice("Lock screen sign-in from %{public}s: started", deviceText);
  std::erase_if(tasks_, [](const platform::TaskHandle& task) { return task.isFinished(); });
  auto body = runLockScreenSignIn(self_, std::move(secret), device, std::move(channel), request.requestID);
  tasks_.push_back(platform::spawnTask(executor_, std::move(body)));
}

boost::asio::awaitable<void> LockScreenSignInFlow::runLockScreenSignIn(
    std::weak_ptr<LockScreenSignInFlow*> self, app::SignInSecret secret, protocol::Uuid device,
    std::shared_ptr<security::SecureChannel> channel, protocol::Uuid requestID) {
  // This frame holds the only working copy from here on.
  security::crypto::SecretBytes bytes = secret.take();
  auto strong = self.lock();
  if (!strong) co_return;  // `bytes` wipes itself
  PasswordTyper& typer = (*strong)->typer_;
  strong.reset();

  auto typing = typer.typePassword(std::move(bytes));
  const Outcome outcome = co_await std::move(typing);

  strong = self.lock();
  if (!strong) co_return;
  LockScreenSignInFlow& me = **strong;
  me.policy_.finish(outcome, app::uptimeNanoseconds(me.timers_.clock()));
  platform::Logger::security().notice("Lock screen sign-in from %{public}s: %{public}s", device.uuidString(),
                                      protocol::describe(outcome));

  std::vector<protocol::ProtocolMessage> messages;
  if (outcome == Outcome::lidClosed) {
    if (auto status = patchedStatusForClosedLid(me.host_)) messages.push_back(std::move(*status));
  } else if (outcome == Outcome::unlocked) {
    me.relock_.noteSignInUnlock(device, me.host_.hasControlRoute(device));
  }
  messages.push_back(resultMessage(requestID, outcome, 0));
  strong.reset();
  auto sending = sendInOrder(self, std::move(channel), std::move(messages));
  co_await std::move(sending);
}

}  // namespace session
