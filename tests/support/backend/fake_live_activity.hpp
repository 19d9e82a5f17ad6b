#pragma once
// The backend's "liveactivity-push" function on a FakeBackend: the bearer
// token and the agent signature of every request are checked against the
// agent registration a test seeds, and the push bodies that pass are kept
// in order of arrival.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/backend/fake_backend.hpp"

namespace backend {

class FakeLiveActivityPush {
 public:
  static constexpr const char* path = "/functions/v1/liveactivity-push";

  struct AgentRegistration {
    std::string macID;  // lower-case UUID text
    std::vector<std::uint8_t> signingKey;  // raw Ed25519 public key
    std::string accessToken;
  };

  // Installs the route on `backend`, which must outlive its use.
  explicit FakeLiveActivityPush(FakeBackend& backend);

  void registerAgent(AgentRegistration registration);
  // As above, but any live access token of the user is accepted in place
  // of the registration's own (a whole host renews its session itself).
  void registerAgentOfUser(AgentRegistration registration, std::string userID);
  // The "push" members of verified requests, as sent (JSON text).
  std::vector<std::string> pushes() const;
  // The whole verified request bodies.
  std::vector<nlohmann::json> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace backend
