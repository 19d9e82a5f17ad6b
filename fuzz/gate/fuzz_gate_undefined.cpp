// Signed overflow on any input whose first byte is above 100, and nothing
// else wrong: UBSan recovers from this by default, so a run that passes it
// would pass any undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {
volatile int sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  int value = std::numeric_limits<int>::max() - 100;
  value += data[0];
  sink = value;
  return 0;
}
