#pragma once
// The host-thread side of the signed-out window: follows the account
// environment's store and sign-in flows (the password flow and the
// set-new-password flow while they exist), publishes their state after
// every change, and carries out the owner's actions on the real flows.
// Host thread only, except where it says otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "account/mac_account_environment.hpp"
#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "presentation/sign_in.hpp"
#include "presentation/window_model.hpp"
#include "ui/sign_in_state.hpp"

namespace ui {

struct SignInPublication {
  presentation::SignInFacts facts;
  presentation::AccountFacts account;
  std::uint64_t processed = 0;  // actions carried out so far
};

class SignInBridge : public std::enable_shared_from_this<SignInBridge> {
 public:
  static std::shared_ptr<SignInBridge> make(platform::Executor host, account::MacAccountEnvironment& environment);
  ~SignInBridge();

  // Runs on the host thread after each change, and once at once.
  void setPublisher(std::function<void(const SignInPublication&)> publisher);
  // Any thread; carried out in order on the host thread.
  void perform(SignInAction action);
  // Host thread: the value now.
  SignInPublication current() const;

 private:
  SignInBridge(platform::Executor host, account::MacAccountEnvironment& environment);
  void observe();
  void schedule();
  void publish();
  void follow();
  void carryOut(const SignInAction& action);

  platform::Executor host_;
  account::MacAccountEnvironment& environment_;
  std::function<void(const SignInPublication&)> publisher_;
  std::vector<app::ScopedToken> watchers_;
  app::ScopedToken passwordWatch_;
  account::PasswordSignInFlow* watchedPassword_ = nullptr;
  std::shared_ptr<account::SetNewPasswordFlow> newPassword_;
  app::ScopedToken newPasswordWatch_;
  std::uint64_t processed_ = 0;
  bool scheduled_ = false;
};

}  // namespace ui
