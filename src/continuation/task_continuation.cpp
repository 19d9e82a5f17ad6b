/*
 * Keeps one grant for one task and decides when to ask the backend about it. update() makes,
 * replaces or drops the grant as the task, phone or account changes; askIfDue() starts a request;
 * apply() turns the answer into a new end, a refusal, a retry time or a stop. Changes to the grant
 * are written to the store at once. The token links the steps: an answer counts just while the
 * grant still holds the token that was sent.
 */
#include "continuation/task_continuation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/log.hpp"

namespace continuation {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "remote-access");
  return logger;
}

// The length of the UTF-8 sequence that `lead` begins; 0 for a byte that
// cannot begin one.
std::size_t sequenceLength(unsigned char lead) {
  // The ranges leave out continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could begin only
  // overlong forms, and 0xF5 upward, which lies beyond Unicode.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string cleanReason(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    auto length = sequenceLength(lead);
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {  // an ill-formed byte goes like a control character
      // Advances by one byte, not by the claimed length, so a valid character right after a broken
      // lead byte is kept.
      ++i;
      continue;
    }
    // Covers ASCII controls, DEL, and U+0080 to U+009F, which UTF-8 writes as 0xC2 followed by
    // 0x80 to 0x9F.
    const bool control = (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
                         (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!control) {
      // Stops at the first character that does not fit: after 199 bytes, a two-byte character ends
      // the text at 199.
      if (out.size() + length > maxReasonBytes) break;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::shared_ptr<TaskContinuation> TaskContinuation::make(platform::Executor executor,
                                                         std::shared_ptr<TaskContinuationStore> store) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is needed
  // because askIfDue uses weak_from_this().
  return std::shared_ptr<TaskContinuation>(new TaskContinuation(std::move(executor), std::move(store)));
}

TaskContinuation::TaskContinuation(platform::Executor executor, std::shared_ptr<TaskContinuationStore> store)
    : executor_(std::move(executor)), store_(std::move(store)) {
  // The store may be null, in which case the grant lives in memory alone.
  if (store_) grant_ = store_->load();
}

void TaskContinuation::persist() {
  if (store_) store_->save(grant_);
}

// A grant without an end covers nothing, and at the exact end time it has already lapsed.
bool TaskContinuation::covers(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device,
                              Time now) const {
  return grant_ && taskID && *taskID == grant_->taskID && device && *device == grant_->device && grant_->until &&
         now < *grant_->until;
}

void TaskContinuation::clear() {
  // Returns early when nothing is held, so repeated calls from update() do not write to the store
  // again.
  if (!grant_ && !refusedToken_) return;
  grant_.reset();
  refusedToken_.reset();
  retryAt_.reset();
  persist();
}

void TaskContinuation::update(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device,
                              const std::optional<IdentityKey>& identityKey,
                              const std::optional<protocol::Bytes>& account,
                              const std::optional<protocol::Bytes>& token) {
  // A task stopped by revocation is treated like a missing one, so a fresh token cannot bring its
  // grant back.
  if (!taskID || !device || !identityKey || !account || stoppedTask_ == taskID) {
    clear();
    return;
  }
  if (grant_ && (grant_->taskID != *taskID || grant_->device != *device || grant_->identityKey != *identityKey ||
                 grant_->account != *account))
    clear();
  if (!grant_) {
    if (!token) return;
    grant_ = Grant{*taskID, *device, *identityKey, *account, *token, std::nullopt};
    persist();
    return;
  }
  // A new token replaces the old one but keeps the current end. It also lifts an earlier refusal
  // or retry delay, as those belonged to the old token.
  if (!token || *token == grant_->token) return;
  grant_->token = *token;
  refusedToken_.reset();
  retryAt_.reset();
  persist();
}

void TaskContinuation::askIfDue(std::optional<Time> authorizationEnd, Time now) {
  if (!grant_ || !ask || asking_) return;
  if (refusedToken_ && *refusedToken_ == grant_->token) return;
  if (retryAt_ && now < *retryAt_) return;
  // An unknown end counts as near. Both ends must be near to ask: 899 seconds away qualifies, 900
  // does not.
  const auto near = [&](const std::optional<Time>& end) { return !end || *end - now < renewalMargin; };
  if (!near(authorizationEnd) || !near(grant_->until)) return;
  asking_ = true;
  // State is passed as parameters, which the coroutine frame keeps; captures would die with the
  // temporary lambda. The weak pointer lets the object go during a request, and its answer is then
  // dropped.
  boost::asio::co_spawn(
      executor_,
      [](std::weak_ptr<TaskContinuation> weak, Ask ask, protocol::Bytes token, Time askedAt) -> boost::asio::awaitable<void> {
        Answer answer = Answer::unverifiable();
        try {
          answer = co_await ask(token);
        } catch (...) {
          answer = Answer::unverifiable();
        }
        if (auto self = weak.lock()) self->apply(answer, token, askedAt);
      }(weak_from_this(), ask, grant_->token, now),
      boost::asio::detached);
}

void TaskContinuation::apply(const Answer& answer, const protocol::Bytes& token, Time askedAt) {
  // Cleared before the token check, so a stale answer still frees the way for a request with the
  // new token.
  asking_ = false;
  if (!grant_ || grant_->token != token) return;
  if (const auto* live = std::get_if<Answer::Live>(&answer.value)) {
    if (live->device == grant_->identityKey) {
      grant_->until = live->until;
      retryAt_.reset();
      persist();
    } else {
      log().error("task continuation: the answer named another iPhone; not continued");
      // Blocks further requests with this token until update() brings another. The grant's end is
      // not extended.
      refusedToken_ = token;
    }
  } else if (const auto* refused = std::get_if<Answer::Refused>(&answer.value)) {
    log().notice("task continuation refused (%{public}s); held until the iPhone is back", cleanReason(refused->reason));
    // Without an end covers() fails at once, yet the grant stays, ready for a new token.
    grant_->until.reset();
    refusedToken_ = token;
    persist();
  } else if (std::holds_alternative<Answer::Revoked>(answer.value)) {
    log().notice("task continuation: the approving session was revoked; stopping the task");
    // Copied first because clear() empties the grant. The stopped task is recorded before the
    // callback runs, so an update() made from there cannot start it again.
    const Grant old = *grant_;
    clear();
    stoppedTask_ = old.taskID;
    if (onRevoked) onRevoked(old);
  } else {
    // Counted from the time of asking, so an answer that took 40 seconds leaves no further wait.
    retryAt_ = askedAt + retryDelay;
  }
  if (onChange) onChange();
}

std::optional<TaskContinuation::Time> TaskContinuation::grantUntil() const {
  return grant_ ? grant_->until : std::nullopt;
}

bool TaskContinuation::isGranted(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device,
                                 Time now) const {
  return covers(taskID, device, now);
}

void TaskContinuation::track(const std::optional<std::string>& taskID, const protocol::Uuid& device,
                             const std::optional<protocol::Bytes>& identityKey, const protocol::Bytes& account,
                             const std::optional<protocol::Bytes>& token) {
  std::optional<IdentityKey> key;
  // A missing identity key stays absent, which makes update() drop the grant.
  if (identityKey) key = IdentityKey{*identityKey};
  update(taskID, device, key, account, token);
}

}  // namespace continuation
