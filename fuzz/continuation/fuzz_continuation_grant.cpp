// A stored continuation grant: whatever decodes encodes back to the same grant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "continuation/keychain_task_continuation_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto grant = continuation::decodeGrant(std::string_view(reinterpret_cast<const char*>(data), size));
  if (grant && continuation::decodeGrant(continuation::encodeGrant(*grant)) != grant) std::abort();
  return 0;
}
