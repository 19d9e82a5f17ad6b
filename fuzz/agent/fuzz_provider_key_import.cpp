// The import mode's text, as a developer pipes it in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launcher/provider_credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pairs = launcher::parseCredentialImport(protocol::ByteView(data, size));
  for (const auto& [name, value] : pairs) {
    if (!launcher::credentialNames().contains(name) || value.empty()) std::abort();
    // A value never spans a line.
    if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) std::abort();
  }
  return 0;
}
