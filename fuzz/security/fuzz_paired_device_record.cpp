// A trusted-device item's JSON as read back from the store: every record
// that reads must write and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/paired_device_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = security::decodePairedDeviceRecord(protocol::ByteView(data, size));
  if (!record) return 0;
  auto json = security::encodeJSON(*record);
  if (!json) return 0;  // a pairedAt that is not finite
  auto back = security::decodePairedDeviceRecord(protocol::asBytes(*json));
  if (!back || !(*back == *record)) std::abort();
  return 0;
}
