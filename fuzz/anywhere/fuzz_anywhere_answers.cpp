// The backend's answers Anywhere reads, through the real control plane: the
// presence token answer, the registration row that tells whether this
// machine's registration is still the account's, the review window status,
// and the kept registration text. Any answer ends in a result; an accepted
// presence names a relay URL, and a kept registration reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "account/account_model.hpp"
#include "anywhere/control_plane.hpp"
#include "anywhere/mac_registration.hpp"
#include "support/answering_https.hpp"

namespace {

const security::crypto::Ed25519PrivateKey& key() {
  static const auto generated = security::crypto::Ed25519PrivateKey::generate();
  return generated;
}

// The owner the seeds' rows name.
const protocol::Uuid& owner() {
  static const auto parsed = *protocol::Uuid::parse("6f1c2a0e-8d3b-4c55-9a1e-2b7d4e6f8a90");
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto client = std::make_shared<fuzzing::AnsweringClient>(fuzzing::readAnswer(data + 1, size - 1));
  anywhere::AnywhereControlPlane plane("https://backend.invalid", "publishable", client);
  switch (data[0] % 4) {
    case 0: {
      auto presence = fuzzing::runToEnd(plane.presence(owner(), key()));
      if (!presence) std::abort();
      if (*presence && ((*presence)->relayURL.empty())) std::abort();
      break;
    }
    case 1:
      if (!fuzzing::runToEnd(plane.registrationOwnership(owner(), account::accountTag(owner()), "bearer")))
        std::abort();
      break;
    case 2:
      if (!fuzzing::runToEnd(plane.reviewWindowStatus(owner(), key(), "bearer"))) std::abort();
      break;
    case 3:
      if (auto registration = anywhere::AnywhereMacRegistration::fromJSON(rest)) {
        if (anywhere::AnywhereMacRegistration::fromJSON(registration->toJSON()) != registration) std::abort();
      }
      break;
  }
  return 0;
}
