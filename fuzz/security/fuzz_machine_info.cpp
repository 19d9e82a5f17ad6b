// The machine-info file's text, from which the Mac's display name is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/bytes.hpp"
#include "security/host_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto name = security::prettyHostName(text);
  if (name && (name->empty() || !protocol::isValidUTF8(*name))) std::abort();
  if (!protocol::isValidUTF8(security::repairedUTF8(text))) std::abort();
  return 0;
}
