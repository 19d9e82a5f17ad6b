// The saved Live Activity registrations as they may lie on disk: decoded,
// and what decodes is written again and reads back as many entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "live_activity/registration_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > live_activity::LiveActivityRegistrationFile::maxFileBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = live_activity::decodeRegistrations(text);
  if (!entries) return 0;
  auto encoded = live_activity::encodeRegistrations(*entries);
  if (!encoded) std::abort();
  auto again = live_activity::decodeRegistrations(*encoded);
  if (!again || again->size() != entries->size()) std::abort();
  return 0;
}
