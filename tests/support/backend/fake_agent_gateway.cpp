/*
 * Answers the register and token routes from one shared list of registrations. Registering adds an
 * entry and hands out its Mac ID; a token request finds the entry by that ID and updates its
 * bearer and user. Both then tell the observer. The routes hold the state by shared_ptr, so it
 * lives on with them after this object is gone.
 */
#include "support/backend/fake_agent_gateway.hpp"

#include <chrono>
#include <cstdio>

#include "protocol/payloads/base64url.hpp"

namespace backend {

FakeAgentGateway::FakeAgentGateway(FakeBackend& server) {
  server.route("POST", registerPath, [state = state_](const Request& request) {
    const auto bearer = request.bearer();
    if (!bearer) return Answer::json(401, {{"error", "unauthorized"}});
    const auto body = request.json();
    const auto key = protocol::base64URLDecode(body.value("agent_public_key", ""));
    if (!key || key->size() != 32) return Answer::json(400, {{"error", "bad_key"}});
    std::function<void(const Registration&)> observer;
    Registration registration;
    {
      std::lock_guard lock(state->mutex);
      char id[40];
      // The counter fills the last group, so the first ID ends in 000000000001 and IDs do not
      // repeat within one gateway.
      std::snprintf(id, sizeof id, "0f1e2d3c-4b5a-6978-8796-%012x", state->next++);
      registration = {id, std::vector<std::uint8_t>(key->begin(), key->end()), *bearer, request.userID.value_or("")};
      state->registrations.push_back(registration);
      observer = state->observer;
    }
    // Called on a copy after the mutex is released, so the observer may itself call
    // lastRegistration().
    if (observer) observer(registration);
    return Answer::json(200, {{"mac_id", registration.macID}});
  });
  server.route("POST", tokenPath, [state = state_](const Request& request) {
    const auto bearer = request.bearer();
    if (!bearer) return Answer::json(401, {{"error", "unauthorized"}});
    const auto macID = request.json().value("mac_id", "");
    std::function<void(const Registration&)> observer;
    std::optional<Registration> found;
    {
      std::lock_guard lock(state->mutex);
      for (auto& registration : state->registrations) {
        if (registration.macID != macID) continue;
        registration.accessToken = *bearer;
        registration.userID = request.userID.value_or("");
        // Copied after the update, so the observer sees the new bearer.
        found = registration;
      }
      observer = state->observer;
    }
    if (!found) return Answer::json(404, {{"error", "unknown_mac"}});
    // A renewed session signs with its new bearer from now on.
    if (observer) observer(*found);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    return Answer::json(200, {{"token", "gateway-token-" + macID}, {"expires_at", now + 3600}});
  });
}

// Replaces the previous observer; earlier registrations are not replayed to it.
void FakeAgentGateway::onRegistered(std::function<void(const Registration&)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

std::optional<FakeAgentGateway::Registration> FakeAgentGateway::lastRegistration() const {
  std::lock_guard lock(state_->mutex);
  if (state_->registrations.empty()) return std::nullopt;
  // Last by registration order; a token request updates an entry without moving it.
  return state_->registrations.back();
}

}  // namespace backend
