// The stored review window record: whatever the item holds, it reads as a
// record or as none, and a record read writes back to one that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "review/review_pairing_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto state = review::ReviewPairingWindowState::fromJSON(text)) {
    auto again = review::ReviewPairingWindowState::fromJSON(state->toJSON());
    if (!again || again->accountTag != state->accountTag || again->events.size() != state->events.size()) std::abort();
  }
  return 0;
}
