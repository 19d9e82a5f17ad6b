/*
 * Answers the continuation route with whichever verdict was set last, starting from a refusal. The
 * setters and the handler share one State under its mutex, so a change applies from the next
 * request on. The bearer is checked before the body, and the body before the verdict.
 */
#include "support/backend/fake_task_continuation.hpp"

namespace backend {

void FakeTaskContinuation::install(FakeBackend& server) {
  server.route("POST", path, [state = state_](const Request& request) {
    std::lock_guard lock(state->mutex);
    if (!state->bearer.empty() && request.bearer() != state->bearer)
      return Answer::json(401, {{"error", "invalid_session"}});
    const auto body = request.json();
    // The assertion only has to be a string; its content plays no part in the verdict.
    if (!body.contains("assertion") || !body["assertion"].is_string())
      return Answer::json(400, {{"error", "missing_assertion"}});
    switch (state->verdict) {
      case Verdict::grant: return Answer::json(200, {{"until", state->until}, {"device", state->deviceKey}});
      case Verdict::refuse: return Answer::json(403, {{"error", state->reason}});
      case Verdict::revoke: return Answer::json(401, {{"error", "session_revoked"}});
    }
    // Reached only if the verdict holds none of the three enumerators; it gives the handler an
    // answer on that path too.
    return Answer::empty(500);
  });
}

void FakeTaskContinuation::grant(std::int64_t untilUnixSeconds, std::string deviceKeyBase64URL) {
  std::lock_guard lock(state_->mutex);
  state_->verdict = Verdict::grant;
  state_->until = untilUnixSeconds;
  state_->deviceKey = std::move(deviceKeyBase64URL);
}

void FakeTaskContinuation::refuse(std::string reason) {
  std::lock_guard lock(state_->mutex);
  state_->verdict = Verdict::refuse;
  state_->reason = std::move(reason);
}

void FakeTaskContinuation::revoke() {
  std::lock_guard lock(state_->mutex);
  state_->verdict = Verdict::revoke;
}

void FakeTaskContinuation::acceptBearer(std::string token) {
  std::lock_guard lock(state_->mutex);
  state_->bearer = std::move(token);
}

}  // namespace backend
