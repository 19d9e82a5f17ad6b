#pragma once
// The backend's agent gateway functions on a FakeBackend, for whole-host
// tests that need the Mac's agent signing identity: "agent-register" keeps
// the key a Mac registers and gives it a Mac ID, "agent-token" issues a
// gateway token for a registered Mac ID. The signatures are the gateway
// tests' concern and are not checked here. A test learns each registration
// (to trust the key elsewhere, for example the Live Activity pushes).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/backend/fake_backend.hpp"

namespace backend {

class FakeAgentGateway {
 public:
  static constexpr const char* registerPath = "/functions/v1/agent-register";
  static constexpr const char* tokenPath = "/functions/v1/agent-token";

  struct Registration {
    std::string macID;  // lower-case UUID text
    std::vector<std::uint8_t> publicKey;  // raw Ed25519
    std::string accessToken;  // the bearer of its latest request
    std::string userID;       // the user that bearer signs in
  };

  // Installs both routes on `server`, which must outlive their use.
  explicit FakeAgentGateway(FakeBackend& server);

  // Told of each registration and of each token request under it (with its
  // bearer), on the server's thread.
  void onRegistered(std::function<void(const Registration&)> observer);
  std::optional<Registration> lastRegistration() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<Registration> registrations;
    std::function<void(const Registration&)> observer;
    int next = 1;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace backend
