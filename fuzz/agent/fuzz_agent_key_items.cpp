// The keychain items the agent's credentials come from, holding any bytes:
// the account's gateway signing key and Mac ID, and the provider keys the
// launcher hands the runtime. A key item that reads once reads the same
// again and is never replaced; the runtime's key lines are NAME=value lines
// of known names whose values hold no line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "agent/agent_gateway_keys.hpp"
#include "launcher/provider_credentials.hpp"
#include "support/memory_keychain.hpp"

namespace {

// Pieces of the input, each after a one-byte length.
struct Pieces {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::optional<protocol::Bytes> next() {
    if (at >= size) return std::nullopt;
    const std::size_t wanted = data[at++];
    const std::size_t count = std::min(wanted, size - at);
    protocol::Bytes out(data + at, data + at + count);
    at += count;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto backend = std::make_shared<testsupport::MemoryKeychain>();
  const security::KeychainStore keys(std::string(agent::gatewayKeyService), std::nullopt, backend);
  const security::KeychainStore state(std::string(agent::gatewayStateService), std::nullopt, backend);
  const security::KeychainStore credentials("credentials", std::nullopt, backend);
  const protocol::Uuid owner{};
  const auto item = agent::gatewayItemName(owner);
  Pieces input{data, size};
  if (auto key = input.next()) (void)keys.save(*key, item);
  if (auto macID = input.next()) (void)state.save(*macID, item);
  for (const auto& name : launcher::credentialNames())
    if (auto value = input.next()) (void)launcher::storeCredential(credentials, name, *value);

  const agent::KeychainAgentGatewayKeys store(keys, state);
  auto first = store.signingKey(owner);
  auto second = store.signingKey(owner);
  if (first.has_value() != second.has_value()) std::abort();
  if (first && first->publicKeyRaw() != second->publicKeyRaw()) std::abort();
  (void)store.macID(owner);

  const auto over = launcher::collectKeys(false, credentials);
  std::string expected;
  for (const auto& name : over.handed) {
    if (!launcher::credentialNames().contains(name)) std::abort();
    auto value = launcher::readCredential(credentials, name);
    if (!value) std::abort();
    for (auto b : *value)
      if (b == '\n' || b == '\r') std::abort();
    expected += name + "=" + std::string(value->begin(), value->end()) + "\n";
  }
  if (std::string(over.payload.begin(), over.payload.end()) != expected) std::abort();
  return 0;
}
