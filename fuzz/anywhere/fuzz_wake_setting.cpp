// The power settings text the wake-for-network check reads: any text gives
// on, off or unknown, and a setting read is one the text states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "anywhere/wake_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto wake = anywhere::parseWakeForNetworkAccess(text);
  if (wake && text.find("womp") == std::string_view::npos) std::abort();
  return 0;
}
