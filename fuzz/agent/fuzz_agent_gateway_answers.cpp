// The backend's answers behind the agent's gateway credential (key
// registration, token, revocation), through the real control plane: any
// status and body ends in a result, and a refusal's conflict text only
// comes with a 409.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agent/agent_gateway_control_plane.hpp"
#include "support/answering_https.hpp"

namespace {

const security::crypto::Ed25519PrivateKey& key() {
  static const auto generated = security::crypto::Ed25519PrivateKey::generate();
  return generated;
}

template <typename T>
void checkRefusal(const std::optional<agent::GatewayResult<T>>& result, int status) {
  if (!result) std::abort();
  if (!*result && !result->error().conflict.empty() && status != 409) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto answer = fuzzing::readAnswer(data + 1, size - 1);
  auto client = std::make_shared<fuzzing::AnsweringClient>(answer);
  const platform::SystemClock clock;
  agent::AgentGatewayControlPlane plane("backend.invalid", "publishable", client, clock);
  const protocol::Uuid id{};
  switch (data[0] % 3) {
    case 0: checkRefusal(fuzzing::runToEnd(plane.registerKey("token", id, key())), answer.status); break;
    case 1: checkRefusal(fuzzing::runToEnd(plane.token("token", id, key())), answer.status); break;
    case 2: checkRefusal(fuzzing::runToEnd(plane.revoke("token", id)), answer.status); break;
  }
  if (client->requests != 1) std::abort();
  return 0;
}
