#include "lock_screen/session_lock_sign_in.hpp"

#include <limits>

#include "app/availability_keeper.hpp"
#include "security/secure_channel.hpp"
#include "session/host_session_manager.hpp"

namespace lock_screen {

SessionLockSignIn::SessionLockSignIn(platform::Executor executor, platform::Timers& timers,
                                     app::SessionLockState& session, app::SignInKeyboard& keyboard,
                                     session::LockerKeyboardProbe& locker,
                                     std::shared_ptr<session::RemoteAccessEnforcement> access, Facts facts)
    : session_(session),
      access_(std::move(access)),
      facts_(std::move(facts)),
      effects_(session, keyboard, timers),
      typing_(effects_, locker),
      relock_(executor, timers, session, *this, facts_.relockWait),
      flow_(executor, timers, *this, typing_, relock_) {}

void SessionLockSignIn::signIn(protocol::LockScreenSignInRequestPayload& payload,
                               const session::AuthenticatedPeer& peer,
                               std::shared_ptr<security::SecureChannel> channel) {
  flow_.handleLockScreenSignIn(payload, peer.deviceID, std::move(channel));
}

app::SignInFacts SessionLockSignIn::signInFacts() {
  app::SignInFacts facts;
  facts.enabled = app::lockScreenSignInEnabled();
  facts.accessibilityTrusted = facts_.inputPermitted && facts_.inputPermitted();
  facts.sessionOnConsole = session_.sessionOnConsole();
  facts.consoleScreenLocked = session_.screenLocked();
  return facts;
}

std::optional<protocol::MacStatusPayload>& SessionLockSignIn::storedMacStatus() {
  // The flow reads the last report; the manager keeps the one that was sent.
  auto manager = manager_.lock();
  macStatus_ = manager ? manager->macStatus() : std::nullopt;
  return macStatus_;
}

bool SessionLockSignIn::hasControlRoute(const protocol::Uuid& device) {
  auto manager = manager_.lock();
  return manager && manager->controlRoutes().route(device).has_value();
}

boost::asio::awaitable<bool> SessionLockSignIn::sendToPhone(std::shared_ptr<security::SecureChannel> channel,
                                                            protocol::ProtocolMessage message) {
  if (!channel) co_return false;
  auto send = channel->send(std::move(message));
  auto sent = co_await std::move(send);
  co_return sent.has_value();
}

bool SessionLockSignIn::phoneIsBack(const protocol::Uuid& device) {
  return hasControlRoute(device) && access_->check(device);
}

std::optional<platform::WallClock::time_point> SessionLockSignIn::lastRemoteInputApplied() {
  return facts_.lastRemoteInputApplied ? facts_.lastRemoteInputApplied() : std::nullopt;
}

double SessionLockSignIn::localIdleSeconds() {
  return facts_.localIdleSeconds ? facts_.localIdleSeconds() : std::numeric_limits<double>::infinity();
}

}  // namespace lock_screen
