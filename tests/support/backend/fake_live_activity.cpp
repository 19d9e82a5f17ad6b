/*
 * Checks each push request in a fixed order: known mac_id, accepted bearer, valid Ed25519
 * signature, then a push text that parses as JSON. The first check that fails picks the error
 * answer, and only a body that passes them all is stored for pushes() and requests(). Agents have
 * to be registered before their requests arrive, and both lists sit behind one lock.
 */
#include "support/backend/fake_live_activity.hpp"

#include <mutex>
#include <optional>

#include "protocol/payloads/base64url.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace backend {

struct FakeLiveActivityPush::State {
  mutable std::mutex lock;
  struct Agent {
    AgentRegistration registration;
    std::string userID;  // empty: only the registration's own token
  };
  std::vector<Agent> agents;
  std::vector<nlohmann::json> verified;
};

namespace {

Answer failure(int status, const std::string& code) { return Answer::json(status, {{"error", code}}); }

// Rebuilds the bytes the agent signed: label, a zero byte, the mac id's bytes, the 16-byte request
// id, iat as 8 bytes and the SHA-256 of the push text. Returns nothing when a field is absent or
// malformed; a negative or fractional iat counts as malformed.
std::optional<std::vector<std::uint8_t>> signedMessage(const nlohmann::json& body) {
  const auto mac = protocol::Uuid::parse(body.value("mac_id", ""));
  const auto requestID = protocol::base64URLDecode(body.value("request_id", ""));
  if (!mac || !requestID || requestID->size() != 16 || !body.contains("iat") || !body["iat"].is_number_unsigned() ||
      !body.contains("push") || !body["push"].is_string())
    return std::nullopt;
  const std::string label = "MacTavrin-LiveActivity-Push-v1";
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.push_back(0);
  message.insert(message.end(), mac->bytes.begin(), mac->bytes.end());
  message.insert(message.end(), requestID->begin(), requestID->end());
  const auto iat = body["iat"].get<std::uint64_t>();
  // Most significant byte first: an iat of 258 becomes six zero bytes, then 1 and 2.
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(std::uint8_t(iat >> shift));
  const auto digest = security::crypto::sha256(protocol::asBytes(body["push"].get<std::string>()));
  message.insert(message.end(), digest.begin(), digest.end());
  return message;
}

}  // namespace

FakeLiveActivityPush::FakeLiveActivityPush(FakeBackend& backend) : state_(std::make_shared<State>()) {
  backend.route("POST", path, [state = state_](const Request& request) {
    const auto body = request.json();
    std::optional<State::Agent> found;
    {
      std::lock_guard guard(state->lock);
      // The loop runs to the end, so the latest registration of a mac_id wins. The match is copied
      // out, which lets the signature check run without the lock.
      for (const auto& candidate : state->agents)
        if (candidate.registration.macID == body.value("mac_id", "")) found = candidate;
    }
    if (!found) return failure(404, "unknown_mac");
    const auto* agent = &found->registration;
    // Without a user the bearer has to equal the registered token; with one, only the user the
    // request was resolved to counts.
    const bool bearerAccepted =
        found->userID.empty() ? request.bearer() == agent->accessToken : request.userID == found->userID;
    if (!bearerAccepted) return failure(401, "unauthorized");
    const auto message = signedMessage(body);
    const auto signature = protocol::base64URLDecode(body.value("sig", ""));
    const auto key = security::crypto::Ed25519PublicKey::fromRaw(agent->signingKey);
    if (!message || !signature || !key || !key->verify(*signature, *message)) return failure(403, "bad_signature");
    // Reading push as a string cannot throw here, because signedMessage() has already required
    // one.
    if (!nlohmann::json::accept(body["push"].get<std::string>())) return failure(400, "bad_push");
    std::lock_guard guard(state->lock);
    state->verified.push_back(body);
    return Answer::json(200, nlohmann::json::object());
  });
}

void FakeLiveActivityPush::registerAgent(AgentRegistration registration) {
  registerAgentOfUser(std::move(registration), {});
}

void FakeLiveActivityPush::registerAgentOfUser(AgentRegistration registration, std::string userID) {
  std::lock_guard guard(state_->lock);
  state_->agents.push_back({std::move(registration), std::move(userID)});
}

std::vector<std::string> FakeLiveActivityPush::pushes() const {
  std::lock_guard guard(state_->lock);
  std::vector<std::string> out;
  for (const auto& body : state_->verified) out.push_back(body["push"].get<std::string>());
  return out;
}

std::vector<nlohmann::json> FakeLiveActivityPush::requests() const {
  std::lock_guard guard(state_->lock);
  return state_->verified;
}

}  // namespace backend
