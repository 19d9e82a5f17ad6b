#pragma once
// A phone signs in at the lock screen: refused at once when the lid is closed
// or the policy says no, otherwise the password is typed in a task and the
// outcome goes back on the link the request came on. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/sign_in_policy.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/message.hpp"
#include "protocol/payloads/lock_screen.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"
#include "session/lock_screen_typing.hpp"
#include "session/relock.hpp"

namespace security {
class SecureChannel;
}

namespace session {

// What the sign-in needs of the session manager.
class SignInHost {
 public:
  virtual ~SignInHost() = default;
  virtual bool lidIsClosed() = 0;
  // The setting, the input permission, the console session and its lock.
  virtual app::SignInFacts signInFacts() = 0;
  // The last status report sent to the phones; none before the first.
  virtual std::optional<protocol::MacStatusPayload>& storedMacStatus() = 0;
  // The running sign-in now counts towards the lid-closed session's demand.
  virtual void evaluateLidSession(std::string_view reason) = 0;
  virtual bool hasControlRoute(const protocol::Uuid& device) = 0;
  // Sends one message on the phone's control link; false when it failed.
  virtual boost::asio::awaitable<bool> sendToPhone(std::shared_ptr<security::SecureChannel> channel,
                                                   protocol::ProtocolMessage message) = 0;
};

class LockScreenSignInFlow {
 public:
  LockScreenSignInFlow(platform::Executor executor, platform::Timers& timers, SignInHost& host,
                       PasswordTyper& typer, RelockAfterSignIn& relock);
  ~LockScreenSignInFlow();
  LockScreenSignInFlow(const LockScreenSignInFlow&) = delete;
  LockScreenSignInFlow& operator=(const LockScreenSignInFlow&) = delete;

  // Returns at once; the answer is sent by a task. The request's secret is
  // wiped before this returns, whatever becomes of the request.
  void handleLockScreenSignIn(protocol::LockScreenSignInRequestPayload& request, const protocol::Uuid& device,
                              std::shared_ptr<security::SecureChannel> channel);

  const app::LockScreenSignInPolicy& policy() const { return policy_; }

 private:
  static boost::asio::awaitable<void> runLockScreenSignIn(std::weak_ptr<LockScreenSignInFlow*> self,
                                                          app::SignInSecret secret, protocol::Uuid device,
                                                          std::shared_ptr<security::SecureChannel> channel,
                                                          protocol::Uuid requestID);
  static boost::asio::awaitable<void> sendInOrder(std::weak_ptr<LockScreenSignInFlow*> self,
                                                  std::shared_ptr<security::SecureChannel> channel,
                                                  std::vector<protocol::ProtocolMessage> messages);
  void send(std::shared_ptr<security::SecureChannel> channel, std::vector<protocol::ProtocolMessage> messages);

  platform::Executor executor_;
  platform::Timers& timers_;
  SignInHost& host_;
  PasswordTyper& typer_;
  RelockAfterSignIn& relock_;
  app::LockScreenSignInPolicy policy_;
  std::vector<platform::TaskHandle> tasks_;
  std::shared_ptr<LockScreenSignInFlow*> self_;
};

}  // namespace session
