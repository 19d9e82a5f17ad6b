#pragma once
// Lock-screen sign-in as the session manager's service: the sign-in flow,
// its typing into the screen locker and the relock once the phone leaves,
// over the login session's lock state. Host thread only.
#include <functional>
#include <memory>
#include <optional>

#include "app/lock_screen_effects.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "session/lock_screen_sign_in.hpp"
#include "session/lock_screen_typing.hpp"
#include "session/relock.hpp"
#include "session/session_services.hpp"

namespace session {
class HostSessionManager;
}

namespace lock_screen {

// Without an X display nothing can be typed and no locker is seen, so every
// sign-in is answered without typing.
class NoSignInKeyboard final : public app::SignInKeyboard {
 public:
  void captureLayout() override {}
  bool postCharacter(char32_t) override { return false; }
  void pressReturn() override {}
  bool displayAsleep() override { return false; }
};

class NoLockerProbe final : public session::LockerKeyboardProbe {
 public:
  bool lockerHoldsKeyboard() override { return false; }
};

class SessionLockSignIn final : public session::LockScreenSignInService,
                                public session::SignInHost,
                                public session::RelockFacts {
 public:
  // What the service reads from the rest of the host; each may be unset.
  struct Facts {
    std::function<bool()> inputPermitted;
    std::function<double()> localIdleSeconds;
    std::function<std::optional<platform::WallClock::time_point>()> lastRemoteInputApplied;
    // The lid-closed session re-evaluates, with the reason.
    std::function<void(std::string_view)> evaluateLidSession;
    // How long after the phone left the relock decides at the earliest.
    std::chrono::seconds relockWait = session::RelockAfterSignIn::minimumWait;
  };

  SessionLockSignIn(platform::Executor executor, platform::Timers& timers, app::SessionLockState& session,
                    app::SignInKeyboard& keyboard, session::LockerKeyboardProbe& locker,
                    std::shared_ptr<session::RemoteAccessEnforcement> access, Facts facts);
  SessionLockSignIn(const SessionLockSignIn&) = delete;
  SessionLockSignIn& operator=(const SessionLockSignIn&) = delete;

  void attach(std::weak_ptr<session::HostSessionManager> manager) { manager_ = std::move(manager); }
  session::RelockAfterSignIn& relock() { return relock_; }
  // A sign-in is running (it keeps the machine awake with its lid closed).
  bool signingIn() const { return flow_.policy().running.has_value(); }

  // session::LockScreenSignInService.
  void signIn(protocol::LockScreenSignInRequestPayload& payload, const session::AuthenticatedPeer& peer,
              std::shared_ptr<security::SecureChannel> channel) override;

  // session::SignInHost.
  bool lidIsClosed() override { return session_.lidClosed(); }
  app::SignInFacts signInFacts() override;
  std::optional<protocol::MacStatusPayload>& storedMacStatus() override;
  void evaluateLidSession(std::string_view reason) override {
    if (facts_.evaluateLidSession) facts_.evaluateLidSession(reason);
  }
  bool hasControlRoute(const protocol::Uuid& device) override;
  boost::asio::awaitable<bool> sendToPhone(std::shared_ptr<security::SecureChannel> channel,
                                           protocol::ProtocolMessage message) override;

  // session::RelockFacts.
  bool phoneIsBack(const protocol::Uuid& device) override;
  // No agent runs yet.
  bool agentTaskRunning() override { return false; }
  std::optional<platform::WallClock::time_point> lastRemoteInputApplied() override;
  double localIdleSeconds() override;

 private:
  app::SessionLockState& session_;
  std::shared_ptr<session::RemoteAccessEnforcement> access_;
  Facts facts_;
  std::weak_ptr<session::HostSessionManager> manager_;
  std::optional<protocol::MacStatusPayload> macStatus_;
  app::MacLockScreenSignInEffects effects_;
  session::LockScreenTyping typing_;
  session::RelockAfterSignIn relock_;
  session::LockScreenSignInFlow flow_;
};

}  // namespace lock_screen
