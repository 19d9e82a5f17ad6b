/*
 * Answers billing status and web checkout requests from one mutex-guarded State: setters write
 * what a test wants, and both routes read it on each request. A create ties a new session id to
 * the buyer's token, and status polls of that session then step through the scripted states. Once
 * the poll count reaches the set threshold, the plan is written into the buyer's status entry, so
 * the billing status route reports it from then on.
 */
#include "support/backend/fake_billing.hpp"

#include <map>
#include <mutex>

namespace backend {

using json = nlohmann::json;

struct FakeBilling::State {
  std::mutex mutex;
  std::string host;
  std::map<std::string, json> statuses;          // by access token
  json anyToken;                                 // null: none
  std::map<std::string, std::string> sessions;   // session id -> buyer's token
  std::map<std::string, int> polls;              // session id -> status polls so far
  std::vector<std::string> states{"pending"};
  int activateAfter = -1;
  std::string plan;
  std::string productID;
  std::string planName;
  std::optional<std::string> direction{"upgrade"};
  bool reused = false;
  int nextSession = 1;
};

FakeBilling::FakeBilling(FakeBackend& server) : state_(std::make_shared<State>()) {
  state_->host = server.host();
  // The handler holds its own share of the state, so the route does not depend on the FakeBilling
  // object staying alive.
  server.route("POST", statusPath, [s = state_](const Request& r) {
    auto token = r.bearer();
    if (!token) return Answer::json(401, {{"error", "unauthorized"}});
    std::lock_guard lock(s->mutex);
    auto it = s->statuses.find(*token);
    // A token's own entry wins over the shared one; a null anyToken is no object and falls through
    // to the 404.
    if (it == s->statuses.end() && s->anyToken.is_object()) return Answer::json(200, s->anyToken);
    if (it == s->statuses.end()) return Answer::json(404, {{"error", "not_found"}});
    return Answer::json(200, it->second);
  });
  server.route("POST", checkoutPath, [s = state_](const Request& r) {
    auto token = r.bearer();
    if (!token) return Answer::json(401, {{"error", "unauthorized"}});
    auto body = r.json();
    std::string action = body.value("action", "");
    std::lock_guard lock(s->mutex);
    if (action == "create") {
      if (!body.value("product_id", json()).is_string()) return Answer::json(400, {{"error", "bad_request"}});
      auto id = "cs_" + std::to_string(s->nextSession++);
      s->sessions[id] = *token;
      json answer{{"session_id", id}, {"checkout_url", "https://" + s->host + "/checkout/" + id},
                  {"expires_at", "2030-01-01T00:00:00.000Z"}};
      if (s->reused) answer["reused"] = true;
      return Answer::json(200, answer);
    }
    if (action == "status") {
      std::string id = body.value("session_id", "");
      auto buyer = s->sessions.find(id);
      // Another token's session is answered like an unknown one, and before the count below, so
      // foreign polls do not move the script on.
      if (buyer == s->sessions.end() || buyer->second != *token)
        return Answer::json(404, {{"error", "unknown_session"}});
      int n = ++s->polls[id];
      // Polls count from 1 per session: with a threshold of 2 the first poll changes nothing and
      // the second writes the plan. A negative threshold turns this off.
      if (s->activateAfter >= 0 && n >= s->activateAfter) {
        auto& status = s->statuses[*token];
        // Indexing made a null entry if the buyer had no status. It is filled with a copy of the
        // shared status, so the plan shows for this token alone, which then no longer follows
        // setStatusForAnyToken().
        if (!status.is_object()) status = s->anyToken.is_object() ? s->anyToken : json{{"mode", "enforce"}};
        status["plan"] = s->plan;
        status["product_id"] = s->productID;
        if (!s->planName.empty()) status["plan_name"] = s->planName;
        // Bought through the web checkout: a subscription of that store.
        if (!status.contains("subscription")) status["subscription"] = {{"store", "dodo"}};
      }
      // The list is never empty and n is at least 1: with two states, polls 1, 2 and 3 read index
      // 0, 1 and 1.
      const auto& state = s->states[std::min<std::size_t>(n - 1, s->states.size() - 1)];
      return Answer::json(200, {{"state", state}});
    }
    if (action == "change_plan") {
      json answer = json::object();
      if (s->direction) answer["direction"] = *s->direction;
      return Answer::json(200, answer);
    }
    if (action == "portal") return Answer::json(200, {{"url", "https://" + s->host + "/portal"}});
    return Answer::json(400, {{"error", "unknown_action"}});
  });
}

void FakeBilling::setStatus(const std::string& token, json status) {
  std::lock_guard lock(state_->mutex);
  state_->statuses[token] = std::move(status);
}

void FakeBilling::setStatusForAnyToken(json status) {
  std::lock_guard lock(state_->mutex);
  state_->anyToken = std::move(status);
}

void FakeBilling::setCheckoutStates(std::vector<std::string> states) {
  std::lock_guard lock(state_->mutex);
  if (!states.empty()) state_->states = std::move(states);
}

void FakeBilling::activateAfter(int polls, std::string plan, std::string productID, std::string planName) {
  std::lock_guard lock(state_->mutex);
  state_->planName = std::move(planName);
  state_->activateAfter = polls;
  state_->plan = std::move(plan);
  state_->productID = std::move(productID);
}

void FakeBilling::setDirection(std::optional<std::string> direction) {
  std::lock_guard lock(state_->mutex);
  state_->direction = std::move(direction);
}

void FakeBilling::setReused(bool reused) {
  std::lock_guard lock(state_->mutex);
  state_->reused = reused;
}

// Reads the host without the lock, as it is written only in the constructor, before the routes
// exist.
std::string FakeBilling::checkoutURL(const std::string& sessionID) const {
  return "https://" + state_->host + "/checkout/" + sessionID;
}

}  // namespace backend
