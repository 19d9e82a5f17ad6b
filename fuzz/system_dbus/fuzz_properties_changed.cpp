// PropertiesChanged signals as a bus peer may shape them: the input builds
// a signal of any body (strings, booleans, arrays, dictionary entries and
// variants in any order and nesting), and the reader of the changed
// boolean properties takes it without crashing and finds no more booleans
// than the signal holds.
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "platform/linux/system_dbus/system_bus.hpp"
#include "support/bus_message_input.hpp"

namespace {

constexpr const char* variantTypes[] = {"b", "s", "i", "as", "a{sv}", "v"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sd_bus* bus = fuzzing::unconnectedBus();
  if (!bus) return 0;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus, &m, "/org/freedesktop/login1/session/auto",
                                "org.freedesktop.DBus.Properties", "PropertiesChanged") < 0)
    return 0;
  fuzzing::ByteInput input{data, size};
  std::size_t booleans = 0;
  while (!input.empty()) {
    switch (input.byte() % 9) {
      case 0: (void)sd_bus_message_append_basic(m, 's', input.text().c_str()); break;
      case 1: {
        int value = input.byte() & 1;
        if (sd_bus_message_append_basic(m, 'b', &value) >= 0) ++booleans;
        break;
      }
      case 2: (void)sd_bus_message_open_container(m, 'a', "{sv}"); break;
      case 3: (void)sd_bus_message_open_container(m, 'e', "sv"); break;
      case 4:
        (void)sd_bus_message_open_container(m, 'v', variantTypes[input.byte() % std::size(variantTypes)]);
        break;
      case 5: (void)sd_bus_message_close_container(m); break;
      case 6: {
        std::int32_t value = input.byte();
        (void)sd_bus_message_append_basic(m, 'i', &value);
        break;
      }
      case 7: (void)sd_bus_message_open_container(m, 'a', "s"); break;
      case 8: (void)sd_bus_message_open_container(m, 'e', "ss"); break;
    }
  }
  if (fuzzing::sealForReading(m)) {
    if (platform::system_dbus::changedBooleanProperties(m).size() > booleans) std::abort();
  }
  sd_bus_message_unref(m);
  return 0;
}
