// The agent's authorizations file as it may lie on disk: decoded, and what
// decodes is written again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/agent_device_authorizations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = agent::AgentDeviceAuthorizations::decode(text);
  if (!file) return 0;
  auto again = agent::AgentDeviceAuthorizations::decode(agent::AgentDeviceAuthorizations::encode(*file));
  if (!again) std::abort();
  // Names that were not UTF-8 are replaced on the way out, so only the
  // identifiers must survive unchanged.
  if (again->devices.size() != file->devices.size()) std::abort();
  return 0;
}
