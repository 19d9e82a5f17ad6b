/*
 * Runs on the host thread between the account environment and the publisher callback. Change
 * notices from the environment, its store and its flow go through schedule(), which folds them
 * into one posted publish(); that first re-follows the flows that come and go, then hands over a
 * fresh snapshot. Actions travel the other way through perform(), which posts them to the same
 * executor, carries each out and counts it, so a snapshot's count tells the receiver which of its
 * actions the facts already include. Posted work and subscriptions hold weak references, so they
 * don't keep the bridge alive.
 */
#include "ui/sign_in_bridge.hpp"

#include <boost/asio/post.hpp>

namespace ui {

using Kind = SignInAction::Kind;

// A shared_ptr must own the bridge before observe() runs: inside the constructor weak_from_this()
// is still empty, and the callbacks made from it would do nothing. The constructor is private, so
// std::make_shared can't be used here.
std::shared_ptr<SignInBridge> SignInBridge::make(platform::Executor host, account::MacAccountEnvironment& environment) {
  auto bridge = std::shared_ptr<SignInBridge>(new SignInBridge(host, environment));
  bridge->observe();
  return bridge;
}

SignInBridge::SignInBridge(platform::Executor host, account::MacAccountEnvironment& environment)
    : host_(host), environment_(environment) {}

SignInBridge::~SignInBridge() = default;

void SignInBridge::observe() {
  std::weak_ptr<SignInBridge> weak = weak_from_this();
  auto again = [weak] {
    if (auto self = weak.lock()) self->schedule();
  };
  watchers_.push_back(environment_.flow().objectWillChange().subscribe(again));
  watchers_.push_back(environment_.store().objectWillChange().subscribe(again));
  watchers_.push_back(environment_.objectWillChange().subscribe(again));
  // Picks up flows that already exist, without waiting for a first change notice.
  follow();
}

void SignInBridge::setPublisher(std::function<void(const SignInPublication&)> publisher) {
  publisher_ = std::move(publisher);
  if (publisher_) publisher_(current());
}

// Announcements come before the change: the value is read a turn later.
void SignInBridge::schedule() {
  // If the flow and the store both announce a change in one turn, the second call stops here and
  // one publish covers both.
  if (scheduled_) return;
  scheduled_ = true;
  boost::asio::post(host_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // Cleared before publish(), so a change announced while publishing queues another turn
      // instead of being lost.
      self->scheduled_ = false;
      self->publish();
    }
  });
}

// The password and set-new-password flows come and go with their screens.
void SignInBridge::follow() {
  auto* password = environment_.flow().password();
  if (password != watchedPassword_) {
    watchedPassword_ = password;
    passwordWatch_.reset();
    if (password)
      passwordWatch_ = password->objectWillChange().subscribe([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->schedule();
      });
  }
  // Unlike the password flow, this one is made here on demand and held by the bridge. It lasts
  // only while the store is signed in and still asks for a new password; signing out or skipping
  // drops it at the next publish.
  const bool wanted = environment_.store().mustSetNewPassword() &&
                      environment_.store().state().kind == account::AccountStore::State::Kind::signedIn;
  if (wanted && !newPassword_) {
    newPassword_ = environment_.flow().makeSetNewPasswordFlow();
    newPasswordWatch_ = newPassword_->objectWillChange().subscribe([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->schedule();
    });
  } else if (!wanted && newPassword_) {
    newPasswordWatch_.reset();
    newPassword_.reset();
  }
}

SignInPublication SignInBridge::current() const {
  SignInPublication p;
  const auto& flow = environment_.flow();
  p.facts.flow = flow.state();
  p.facts.offersApple = environment_.offersAppleSignIn();
  if (auto* password = flow.password()) {
    p.facts.password = password->state();
    p.facts.passwordOperation = password->hasOperation();
  }
  if (newPassword_) {
    p.facts.newPassword = newPassword_->state();
    p.facts.newPasswordSaving = newPassword_->isRunning();
  }
  const auto& store = environment_.store();
  using K = account::AccountStore::State::Kind;
  using S = presentation::AccountFacts::State;
  p.account.configured = environment_.isConfigured();
  // Any kind other than signed in or restoring is published as signed out.
  p.account.state = store.state().kind == K::signedIn ? S::signedIn
                    : store.state().kind == K::restoring ? S::restoring
                                                          : S::signedOut;
  p.account.hasAccount = store.state().account.has_value();
  p.account.mustSetNewPassword = store.mustSetNewPassword();
  p.account.switchNotice = environment_.accountSwitchNotice();
  p.processed = processed_;
  return p;
}

void SignInBridge::publish() {
  follow();
  if (publisher_) publisher_(current());
}

void SignInBridge::perform(SignInAction action) {
  boost::asio::post(host_, [weak = weak_from_this(), action = std::move(action)] {
    auto self = weak.lock();
    if (!self) return;
    // The count rises only after the action has run, and a publish follows even if the action
    // changed nothing. SignInState keeps its own typed text until this count catches up with what
    // it sent.
    self->carryOut(action);
    ++self->processed_;
    self->schedule();
  });
}

void SignInBridge::carryOut(const SignInAction& action) {
  auto& flow = environment_.flow();
  // Null while there is no password flow; the password actions then do nothing but are still
  // counted.
  auto* password = flow.password();
  switch (action.kind) {
    case Kind::continueWith: flow.continueWith(action.provider); break;
    case Kind::cancelProviderSignIn: flow.cancelProviderSignIn(); break;
    case Kind::closeNotice: flow.closeNotice(); break;
    case Kind::setEmailInput: flow.setEmailInput(action.text); break;
    case Kind::sendCode: flow.sendCode(); break;
    case Kind::openPassword: flow.openPassword(); break;
    case Kind::back: flow.back(); break;
    case Kind::codeChanged: flow.codeDidChange(action.text); break;
    case Kind::resendCode: flow.resendCode(); break;
    case Kind::sendNewCode: flow.sendNewCode(); break;
    case Kind::setPasswordEmail:
      if (password) {
        password->setEmail(action.text);
        password->clearError();
      }
      break;
    case Kind::setPasswordText:
      if (password) {
        password->setPassword(action.text);
        password->clearError();
      }
      break;
    case Kind::passwordSignIn:
      if (password) password->signIn();
      break;
    case Kind::openReset:
      if (password) password->openReset();
      break;
    case Kind::sendReset:
      if (password) password->sendReset();
      break;
    case Kind::backToSignIn:
      if (password) password->backToSignIn();
      break;
    case Kind::resendReset:
      if (password) password->resendReset();
      break;
    case Kind::backToOptions:
      // The typed address goes back to the e-mail step, then to the methods.
      if (flow.state().screen == account::AuthFlow::Screen::password) {
        // The screen is checked first because the action arrives a turn later: a second press
        // would otherwise step back once too often.
        flow.closePassword();
        flow.back();
      }
      break;
    case Kind::setNewPassword:
      if (newPassword_) {
        newPassword_->setPassword(action.text);
        newPassword_->clearError();
      }
      break;
    case Kind::saveNewPassword:
      if (newPassword_) newPassword_->save();
      break;
    case Kind::skipNewPassword:
      // Only a pending request is cleared, so a repeated skip isn't logged twice.
      if (environment_.store().mustSetNewPassword()) {
        environment_.store().setMustSetNewPassword(false);
        environment_.store().log("password_set");
      }
      break;
    case Kind::acknowledgeAccountSwitch: environment_.setAccountSwitchNotice(false); break;
  }
}

}  // namespace ui
