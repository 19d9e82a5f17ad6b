/*
 * Gates service of the stored registration on who owns it at the control plane, and carries out
 * the release of one that belongs to another account. check() first finishes a recorded release,
 * otherwise turns the ownership answer into resuming, forgetting or holding. An unconfirmed
 * release stays recorded, so check(), allowsLink() and retry() each take it up again before
 * anything else. The releasing and checking flags, the record and the held id together decide
 * mayServe().
 */
#include "anywhere/registration_lifecycle.hpp"

#include "platform/log.hpp"

namespace anywhere {

using Outcome = AnywhereRegistrationLifecycle::Outcome;
using Failure = AnywhereControlPlane::Failure;

namespace {

const platform::Logger& log() {
  static const auto* logger = new platform::Logger("dev.tavrin.brennix.host", "anywhere-registration");
  return *logger;
}

}  // namespace

std::string describe(const AnywhereRegistrationLifecycle::DisableError& error) {
  if (std::holds_alternative<AnywhereRegistrationLifecycle::KeyMissing>(error)) return "the Anywhere key is gone";
  if (auto* unreadable = std::get_if<AnywhereRegistrationLifecycle::KeyUnreadable>(&error))
    return unreadable->description;
  // KeyMissing and KeyUnreadable are ruled out above, so the variant holds the control plane's
  // error here.
  const auto& plane = std::get<AnywhereControlPlane::Error>(error);
  if (auto* failure = std::get_if<Failure>(&plane)) return failure->description();
  return "the request could not be signed";
}

bool AnywhereRegistrationLifecycle::mayServe() const {
  return !releasing_ && !checking_ && !deps_.pendingRelease() && !held_;
}

boost::asio::awaitable<void> AnywhereRegistrationLifecycle::endSessions() {
  if (onEndSessions) co_await onEndSessions();
}

boost::asio::awaitable<Outcome> AnywhereRegistrationLifecycle::check() {
  // Checks and reset() both advance the counter. If a check holding 1 is still waiting when
  // another makes it 2, the first finds 1 != 2 and returns without acting on its answer.
  const auto generation = ++generation_;
  held_.reset();
  if (auto pending = deps_.pendingRelease()) co_return co_await release(*pending);
  auto id = deps_.registration();
  if (!id) {
    needsCheck_ = false;
    co_return Outcome::notLinked;
  }
  checking_ = true;
  auto ownership = co_await deps_.ownership(*id);
  // This comes before checking_ is cleared, so a stale check cannot clear the flag of a newer one
  // that is still waiting.
  if (generation != generation_) co_return Outcome::superseded;
  checking_ = false;
  if (!ownership) {
    // A failed read says nothing about ownership, so nothing is forgotten or held; the flag lets
    // retry(true) ask again.
    needsCheck_ = true;
    log().notice("registration check unreadable; presence as before, checked again later");
    if (onResume) onResume();
    co_return Outcome::unverified;
  }
  needsCheck_ = false;
  switch (*ownership) {
    case Ownership::owned:
      log().info("registration check read: this account's; served");
      if (onResume) onResume();
      co_return Outcome::resumed;
    case Ownership::revoked:
      co_await endSessions();
      deps_.forget(*id);
      log().notice("registration ended at the control plane; forgotten");
      co_return Outcome::forgotten;
    case Ownership::notOwned:
      co_await endSessions();
      held_ = *id;
      log().notice("registration belongs to another account: held, not served, not released");
      co_return Outcome::heldForAnotherAccount;
  }
  co_return Outcome::unverified;
}

boost::asio::awaitable<Outcome> AnywhereRegistrationLifecycle::release(protocol::Uuid id) {
  if (releasing_) co_return Outcome::releasePending;
  releasing_ = true;
  // An id already on record, as in a retry, is not written again. If the write fails, no session
  // has been ended and no request sent.
  if (deps_.pendingRelease() != id && !deps_.setPendingRelease(id)) {
    log().error("registration release not recorded; not sent");
    releasing_ = false;
    co_return Outcome::notRecorded;
  }
  co_await endSessions();
  auto disabled = co_await deps_.disable(id);
  bool gone = disabled.has_value();
  bool keyMissing = false;
  if (!disabled) {
    const auto& error = disabled.error();
    keyMissing = std::holds_alternative<KeyMissing>(error);
    if (auto* plane = std::get_if<AnywhereControlPlane::Error>(&error)) {
      auto* failure = std::get_if<Failure>(plane);
      // notFound counts as success: there is nothing left to disable, for instance when an earlier
      // request went through but its answer was lost.
      gone = failure && failure->kind == Failure::Kind::notFound;
    }
  }
  if (gone || keyMissing) {
    // A missing key ends here too, since a retry could not sign either. The record is cleared
    // after the forgetting, so a stop between the two leaves the release to be repeated.
    deps_.forget(id);
    (void)deps_.setPendingRelease(std::nullopt);
    if (held_ == id) held_.reset();
    releasing_ = false;
    if (keyMissing) {
      log().error("registration cannot be released from this Mac (its key is gone); its account must remove it");
      co_return Outcome::cannotRelease;
    }
    log().notice("registration of another account released");
    co_return Outcome::released;
  }
  log().notice("registration release not confirmed (%{public}.200s); retried later", describe(disabled.error()));
  releasing_ = false;
  co_return Outcome::releasePending;
}

boost::asio::awaitable<bool> AnywhereRegistrationLifecycle::allowsLink() {
  // Only a confirmed release allows the link; releasePending, notRecorded and cannotRelease all
  // answer false.
  if (auto pending = deps_.pendingRelease()) co_return co_await release(*pending) == Outcome::released;
  if (held_) co_return co_await release(*held_) == Outcome::released;
  co_return !releasing_;
}

boost::asio::awaitable<std::optional<Outcome>> AnywhereRegistrationLifecycle::retry(bool recheck) {
  if (auto pending = deps_.pendingRelease()) co_return co_await release(*pending);
  if (recheck && needsCheck_) co_return co_await check();
  co_return std::nullopt;
}

void AnywhereRegistrationLifecycle::reset() {
  ++generation_;
  checking_ = false;
  held_.reset();
}

}  // namespace anywhere
