// The portal's answer to Start as a bus peer may shape it: the input builds
// a Response body of any shape (the keys the reader knows with values of
// any type, streams with any properties, containers in any nesting), and
// the readers of Start's and CreateSession's answers take it without
// crashing; a grant never holds more streams than the answer, and a session
// handle is always an object path.
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "platform/linux/wayland/portal_session.hpp"
#include "support/bus_message_input.hpp"

namespace {

constexpr const char* keys[] = {"devices", "streams", "restore_token", "position", "size", "source_type",
                                "session_handle", "other"};
constexpr const char* variantTypes[] = {"u", "s", "(ii)", "a(ua{sv})", "a{sv}", "i", "v", "o"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sd_bus* bus = fuzzing::unconnectedBus();
  if (!bus) return 0;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus, &m, "/org/freedesktop/portal/desktop/request/1_1/t",
                                "org.freedesktop.portal.Request", "Response") < 0)
    return 0;
  fuzzing::ByteInput input{data, size};
  std::size_t records = 0;
  while (!input.empty()) {
    switch (input.byte() % 11) {
      case 0: (void)sd_bus_message_append_basic(m, 's', keys[input.byte() % std::size(keys)]); break;
      case 1: (void)sd_bus_message_append_basic(m, 's', input.text().c_str()); break;
      case 2: (void)sd_bus_message_open_container(m, 'a', "{sv}"); break;
      case 3: (void)sd_bus_message_open_container(m, 'e', "sv"); break;
      case 4:
        (void)sd_bus_message_open_container(m, 'v', variantTypes[input.byte() % std::size(variantTypes)]);
        break;
      case 5: (void)sd_bus_message_close_container(m); break;
      case 6: {
        std::uint32_t value = input.byte();
        (void)sd_bus_message_append_basic(m, 'u', &value);
        break;
      }
      case 7: {
        std::int32_t value = static_cast<std::int8_t>(input.byte());
        (void)sd_bus_message_append_basic(m, 'i', &value);
        break;
      }
      case 8: (void)sd_bus_message_open_container(m, 'a', "(ua{sv})"); break;
      case 9:
        if (sd_bus_message_open_container(m, 'r', "ua{sv}") >= 0) ++records;
        break;
      case 10: (void)sd_bus_message_append_basic(m, 'o', "/org/freedesktop/portal/desktop/session/1_1/t"); break;
    }
  }
  if (fuzzing::sealForReading(m)) {
    auto grant = platform::wayland::readStartResults(m);
    if (grant && grant->streams.size() > records) std::abort();
    // CreateSession's answer through its own reader: a handle is a path.
    if (sd_bus_message_rewind(m, 1) >= 0) {
      auto handle = platform::wayland::readSessionHandle(m);
      if (handle && (handle->empty() || handle->front() != '/')) std::abort();
    }
  }
  sd_bus_message_unref(m);
  return 0;
}
