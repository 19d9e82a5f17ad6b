// The backend's answers to a Live Activity push, through the real sender:
// any status and body gives an outcome, and the server's text it logs is
// short, printable and never cut inside a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "live_activity/control_plane.hpp"
#include "protocol/bytes.hpp"
#include "support/answering_https.hpp"

namespace {

const security::crypto::Ed25519PrivateKey& key() {
  static const auto generated = security::crypto::Ed25519PrivateKey::generate();
  return generated;
}

void checkLoggable(std::string_view text) {
  const auto logged = live_activity::loggableServerText(text);
  if (logged.size() > 64) std::abort();
  for (unsigned char c : logged)
    if (c < 0x20 || c == 0x7f) std::abort();
  if (protocol::isValidUTF8(text) && !protocol::isValidUTF8(logged))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = fuzzing::readAnswer(data, size);
  checkLoggable(answer.body);
  auto client = std::make_shared<fuzzing::AnsweringClient>(answer);
  const platform::SystemClock clock;
  live_activity::LiveActivityPushControlPlane plane("https://backend.invalid", "publishable", client, clock);
  agent::AgentSigningIdentity identity{"token", protocol::Uuid{}, key()};
  if (!fuzzing::runToEnd(plane.send(R"({"event":"update"})", identity))) std::abort();
  if (client->requests != 1) std::abort();
  return 0;
}
