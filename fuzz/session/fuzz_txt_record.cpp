// TXT records of other hosts on the network, as they come off the wire: the
// strings Avahi splits them into, turned into the record the browser reports
// and read the way the listener reads its own.
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/avahi/avahi_discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AvahiStringList* list = nullptr;
  if (avahi_string_list_parse(data, size, &list) < 0) return 0;
  auto record = platform::avahi::txtRecordFromList(list);
  avahi_string_list_free(list);
  for (const char* key : {"", "id", "name", "model", "ver", "ip", "broadcast", "wake"}) (void)record.value(key);
  for (const auto& [key, value] : record.entries())
    if (record.value(key) == std::nullopt) std::abort();
  return 0;
}
