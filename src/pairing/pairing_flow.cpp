/*
 * Takes an unknown phone from its request to a saved, authenticated pairing. `pairPhone` takes a
 * waiting place, has the Mac user asked, sends the challenge, checks the phone's code
 * confirmation, swaps identities, runs the account checks and saves the record, in that order. Two
 * helper tasks run beside it on the same executor: one reads a single event so that a lost link is
 * noticed during the prompt, the other ends the attempt when the code stops being active. They
 * talk to the flow through the shared `NextEvent` and `CodeWatch`.
 */
#include "pairing/pairing_flow.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "pairing/host_authenticator.hpp"
#include "platform/executor.hpp"
#include "platform/log.hpp"

namespace pairing {

namespace asio = boost::asio;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::TransportEvent;
using security::HandshakeRejection;
using security::MacHandshake;

// The check and the count share one lock, so two links can't both take the last place. Each
// success must be matched by one `leave`.
bool PairingWaitLimit::tryEnter() {
  std::lock_guard guard(lock_);
  if (waiting_ >= maxWaiting_) return false;
  ++waiting_;
  return true;
}

void PairingWaitLimit::leave() {
  std::lock_guard guard(lock_);
  if (waiting_ > 0) --waiting_;
}

namespace {

// The one event that the next-event task reads, for every waiter that asks.
class NextEvent {
 public:
  // Only the first call counts. `event_` doesn't change once `done_` is set, which is why it can
  // be read below after the lock is released.
  void set(std::optional<TransportEvent> event) {
    std::vector<std::pair<Handler, asio::any_io_executor>> waiters;
    {
      std::lock_guard guard(lock_);
      if (done_) return;
      done_ = true;
      event_ = std::move(event);
      waiters.swap(waiters_);
    }
    for (auto& [handler, executor] : waiters) {
      // Each waiter gets its own copy, since the link side of the prompt race and the later wait
      // for the confirmation may both ask. Posting runs a handler on its own executor, not inside
      // `set`.
      asio::post(executor, [h = std::move(handler), e = event_]() mutable { std::move(h)(std::move(e)); });
    }
  }

  asio::awaitable<std::optional<TransportEvent>> wait() {
    auto fallback = co_await asio::this_coro::executor;
    auto wait = startWait(fallback);
    co_return co_await std::move(wait);
  }

 private:
  using Handler = asio::any_completion_handler<void(std::optional<TransportEvent>)>;

  // A plain function: a closure built inside a co_await expression is
  // destroyed twice by this compiler.
  asio::awaitable<std::optional<TransportEvent>> startWait(asio::any_io_executor fallback) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<TransportEvent>)>(
        [this, fallback](auto handler) {
          std::unique_lock guard(lock_);
          // The event came before this waiter. The handler is still posted, because an
          // asynchronous operation must not complete inside its own initiation.
          if (done_) {
            auto event = event_;
            guard.unlock();
            auto executor = asio::get_associated_executor(handler, fallback);
            asio::post(executor, [h = std::move(handler), e = std::move(event)]() mutable { std::move(h)(std::move(e)); });
            return;
          }
          // The executor is read before the handler is moved into the list; a moved-from handler
          // could no longer name it.
          asio::any_io_executor executor = asio::get_associated_executor(handler, fallback);
          waiters_.emplace_back(Handler(std::move(handler)), executor);
        },
        asio::use_awaitable);
  }

  std::mutex lock_;
  bool done_ = false;
  std::optional<TransportEvent> event_;
  std::vector<std::pair<Handler, asio::any_io_executor>> waiters_;
};

// Holds a place of the pairing-wait limit until the decision is in.
class WaitPlace {
 public:
  WaitPlace() = default;
  ~WaitPlace() { leave(); }
  WaitPlace(const WaitPlace&) = delete;
  WaitPlace& operator=(const WaitPlace&) = delete;
  // False when the limit has no place free.
  bool take(std::shared_ptr<PairingWaitLimit> limit) {
    // `limit_` is set only after a place was granted, so a refused object gives nothing back when
    // destroyed.
    if (!limit->tryEnter()) return false;
    limit_ = std::move(limit);
    return true;
  }
  // Clearing `limit_` makes a second call do nothing: an early `leave` followed by the destructor
  // returns one place, not two.
  void leave() {
    if (limit_) limit_->leave();
    limit_.reset();
  }

 private:
  std::shared_ptr<PairingWaitLimit> limit_;
};

asio::awaitable<void> sendReason(protocol::FrameLink& link, std::string reason) {
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(security::refusingResult(std::move(reason))));
}

// The send is awaited before the close, so the reason goes out ahead of the end of the link. The
// task owns the link, as it can outlast the flow.
asio::awaitable<void> endAttemptTask(std::shared_ptr<protocol::FrameLink> link, PairingRejection rejection) {
  co_await detail::sendIgnoringFailure(*link,
                                       ProtocolMessage::authResult(security::refusingResult(std::string(text(rejection)))));
  co_await link->close();
}

asio::awaitable<void> readNextEvent(protocol::TransportEventStream events, std::shared_ptr<NextEvent> next) {
  auto event = co_await events.pop();
  next->set(std::move(event));
}

// Finishes on whatever the stream yields first, be it a message or its end. The event stays in
// `next` for a later waiter.
asio::awaitable<void> waitAndDrop(std::shared_ptr<NextEvent> next) {
  auto event = co_await next->wait();
  (void)event;
}

// The first event for a wait of `kind`: the next-event task's, then the
// stream's.
asio::awaitable<std::optional<ProtocolMessage>> waitAfterNextEvent(NextEvent& next,
                                                                   const protocol::TransportEventStream& events,
                                                                   MessageKind kind) {
  // The next-event task may still be reading the stream, or may already have taken the
  // confirmation out of it. Waiting for its result first keeps a single reader and loses no
  // message; only a skipped event leads on to the stream itself.
  auto first = co_await next.wait();
  switch (detail::judge(first, kind)) {
    case detail::EventVerdict::matched: co_return std::move(first->message);
    case detail::EventVerdict::ended: co_return std::nullopt;
    case detail::EventVerdict::skipped: break;
  }
  co_return co_await detail::waitForMessage(events, kind);
}

// Once the challenge is out, nothing but the code bounds the phone's link:
// the watch closes the link when the code it would confirm can no longer be
// confirmed, so the link gives back its pairing-wait place.
struct CodeWatch {
  bool waiting = false;   // the flow waits for the phone
  bool finished = false;  // the flow ended or no longer needs the code
  bool ended = false;     // the watch ended the attempt
};

constexpr auto codeWatchInterval = std::chrono::seconds(1);

asio::awaitable<void> watchCode(std::shared_ptr<CodeWatch> watch, std::shared_ptr<PairingAuthority> authority,
                                std::shared_ptr<const platform::Clock> clock, std::shared_ptr<protocol::FrameLink> link) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(codeWatchInterval);
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error || watch->finished) co_return;
    auto state = co_await authority->codeState(clock->continuousNow());
    // Asked again because the flow may have ended while `codeState` was away on the host thread.
    if (watch->finished) co_return;
    // While the flow isn't waiting for the phone, an inactive code is left to the flow's own
    // checks. The watch looks again a second later.
    if (state.kind == PairingCodeState::Kind::active || !watch->waiting) continue;
    // Set before the link is closed, so that the flow, woken by the close, can tell this end from
    // a lost connection.
    watch->ended = true;
    auto rejection = PairingRejection::declined;
    if (state.kind == PairingCodeState::Kind::expired) rejection = PairingRejection::codeExpired;
    if (state.kind == PairingCodeState::Kind::lockedOut) rejection = PairingRejection::tooManyAttempts;
    co_await endAttemptTask(link, rejection);
    co_return;
  }
}

// Ends the watch with the flow, however the flow returns.
struct CodeWatchEnd {
  std::shared_ptr<CodeWatch> watch;
  // The watch notices the flag only after its current timer wait, up to a second later. It
  // therefore outlives the flow and shares ownership of all it uses.
  ~CodeWatchEnd() {
    if (watch) watch->finished = true;
  }
};

}  // namespace

asio::awaitable<HostAuthenticator::Outcome> HostAuthenticator::pairPhone(FlowContext context) const {
  auto& link = *context.link;
  const auto device = context.hello.deviceID;
  const std::string declined(pairing::text(PairingRejection::declined));
  auto executor = co_await asio::this_coro::executor;

  WaitPlace place;
  // Comes before `onPairingStarted` and the prompt, so a phone over the limit causes neither.
  // Without a limit object there is no limit.
  if (pairingWaits && !place.take(pairingWaits)) {
    co_await sendReason(link, declined);
    co_return Rejected{"Pairing request declined without a prompt."};
  }

  if (onPairingStarted) onPairingStarted();

  // The callback only spawns a task on this flow's executor, so the request center doesn't wait
  // for the send or the close. It holds the link itself, not the flow's reference.
  auto endAttempt = [executor, attemptLink = context.link](PairingRejection rejection) {
    platform::spawnTask(executor, endAttemptTask(attemptLink, rejection));
  };
  auto decision = co_await pairing->requestPairing(device, context.hello.deviceName, context.hello.deviceModel,
                                                   std::move(endAttempt));
  if (decision != PairingAuthority::Decision::ask && decision != PairingAuthority::Decision::alreadyAsking &&
      decision != PairingAuthority::Decision::proceed) {
    // Gives the place back before the send, so a slow link doesn't hold it after the refusal.
    place.leave();
    co_await sendReason(link, declined);
    co_return Rejected{"Pairing request declined without a prompt."};
  }

  auto next = std::make_shared<NextEvent>();
  // Started before the prompt is awaited, so that a link closing in the meantime can win the race
  // and withdraw the request.
  platform::spawnTask(executor, readNextEvent(context.events, next));

  auto authority = pairing;
  // Named: a temporary inside a co_await expression is destroyed twice by
  // this compiler.
  std::function<asio::awaitable<bool>()> answerSide = [authority, device] { return authority->answer(device); };
  std::function<asio::awaitable<void>()> linkSide = [next] { return waitAndDrop(next); };
  auto race = firstOf(std::move(answerSide), std::move(linkSide));
  auto wait = co_await std::move(race);
  // The place is kept until the pairing ends: a link that got its challenge
  // still waits on this Mac.
  if (wait.kind == PairingWait::Kind::link) {
    co_await pairing->withdraw(device);
    co_return Rejected{"The connection closed before the Mac user answered."};
  }
  if (!wait.accepted) co_return Rejected{"The Mac user declined, or didn't answer, the pairing request."};

  auto watch = std::make_shared<CodeWatch>();
  CodeWatchEnd watchEnd{watch};
  platform::spawnTask(executor, watchCode(watch, pairing, clock, context.link));

  // The phone gets its challenge only now, after the Mac user has accepted.
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::authChallenge(context.challenge));

  watch->waiting = true;
  auto confirmMessage = co_await waitAfterNextEvent(*next, context.events, MessageKind::pairingConfirm);
  watch->waiting = false;
  if (watch->ended) {
    co_await pairing->withdraw(device);
    co_return Rejected{"The pairing code ended before the phone confirmed it."};
  }
  if (!confirmMessage) {
    co_await pairing->withdraw(device);
    co_return Rejected{"The connection closed before pairing finished."};
  }
  const auto tag = confirmMessage->payloadAs<protocol::PairingConfirmPayload>()->confirmTag;

  // The phone may have taken long to confirm, so the approval is checked anew rather than taken
  // from the earlier answer.
  if (!co_await pairing->mayPairWithoutAsking(device)) {
    co_await sendReason(link, declined);
    co_return Rejected{"Pairing attempt without the Mac user's approval."};
  }

  // Read afresh, because the watch looks only once a second and the code may have changed since.
  // With a lifetime of 180 seconds, a confirmation handled at 179 seconds still finds the code
  // active, and one at exactly 180 finds it expired.
  auto state = co_await pairing->codeState(clock->continuousNow());
  switch (state.kind) {
    case PairingCodeState::Kind::expired:
      co_await sendReason(link, std::string(pairing::text(PairingRejection::codeExpired)));
      co_return Rejected{"The pairing code expired."};
    case PairingCodeState::Kind::lockedOut:
      co_await sendReason(link, std::string(pairing::text(PairingRejection::tooManyAttempts)));
      co_return Rejected{"Too many incorrect pairing codes."};
    case PairingCodeState::Kind::noCode:
      co_await sendReason(link, declined);
      co_return Rejected{"No active pairing code."};
    case PairingCodeState::Kind::active: break;
  }

  auto& handshake = context.handshake;
  auto confirm = handshake.confirmPairing(tag, state.code);
  if (auto* reject = std::get_if<MacHandshake::Rejected>(&confirm)) {
    // Only a wrong code counts towards the lock-out; other refusals leave the count alone. The
    // state is read again after counting, so the fifth wrong code is answered with too many
    // attempts, while the first four get the handshake's own result.
    if (reject->rejection == HandshakeRejection::incorrectPairingCode) {
      co_await pairing->recordFailedAttempt();
      auto after = co_await pairing->codeState(clock->continuousNow());
      if (after.kind == PairingCodeState::Kind::lockedOut) {
        co_await sendReason(link, std::string(pairing::text(PairingRejection::tooManyAttempts)));
      } else {
        co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(reject->result));
      }
    } else {
      co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(reject->result));
    }
    co_return Rejected{"Pairing refused: " + std::string(security::wireCode(reject->rejection))};
  }
  auto confirmed = std::get<MacHandshake::Confirmed>(std::move(confirm));
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::pairingConfirm(std::move(confirmed.macConfirm)));
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::identityExchange(std::move(confirmed.macIdentity)));

  // Arms the watch again: a code that expires during this wait ends the attempt too. Once the wait
  // is over the code is no longer needed, and the watch is told to stop.
  watch->waiting = true;
  auto identityMessage = co_await detail::waitForMessage(context.events, MessageKind::identityExchange);
  watch->waiting = false;
  watch->finished = true;
  // An identity that arrived just as the watch ended the attempt doesn't count, so `ended` is
  // checked even when there is a message.
  if (!identityMessage || watch->ended) {
    co_await pairing->fail(PairingFailure::connectionLost);
    co_return Rejected{"The connection closed before pairing finished."};
  }
  auto paired = handshake.receivePhoneIdentity(*identityMessage->payloadAs<protocol::SealedPayload>(),
                                               clock->wallNow());
  if (auto* reject = std::get_if<MacHandshake::Rejected>(&paired)) {
    co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(reject->result));
    co_await pairing->fail(PairingFailure::identityRejected);
    co_return Rejected{"Pairing refused: " + std::string(security::wireCode(reject->rejection))};
  }
  auto result = std::get<MacHandshake::Paired>(std::move(paired));

  // Runs before the save, so a phone refused by the account checks doesn't enter the trusted
  // store. Without an `access` object these checks are skipped.
  if (access) {
    auto rejection = access->acceptAssertion(result.record.id, handshake.accountAssertion(), result.record.publicKey,
                                             context.claim.has_value());
    if (rejection) {
      co_await pairing->fail(pairingFailure(*rejection, context.claim));
      co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(security::refusingResult(*rejection)));
      co_return Rejected{"Pairing refused: " + std::string(security::wireCode(*rejection))};
    }
  }

  if (!trustedDevices->save(result.record)) {
    co_await pairing->fail(PairingFailure::couldNotSave);
    co_await detail::sendIgnoringFailure(
        link, ProtocolMessage::authResult(security::refusingResult(HandshakeRejection::internalError)));
    co_return Rejected{"This device's pairing record didn't save."};
  }

  // Follows the save, so no account binding is made for a record that failed to save. The claimant
  // is recorded only for a phone that sent a claim.
  if (access) {
    access->bindToCurrentAccount(result.record.id);
    if (context.claim) access->recordClaimant(result.record.id);
  }
  if (onPaired) onPaired(result.record);
  // Awaited before the result goes out: by the time the phone hears of success, the code is
  // cleared and can't pair another phone.
  co_await pairing->markPaired();
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(result.result));
  platform::Logger::pairing().info("Paired with %{public}s", result.record.name);
  co_return Authenticated{context.hello, std::move(result.session), result.record.publicKey};
}

}  // namespace pairing
