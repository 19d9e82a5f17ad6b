#pragma once
// A stand-in for the power helper daemon (outside this system) on a bus the
// test gives: it answers RequestSession with a chosen code and counts the
// requests and stops; a silent helper never answers a request.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testsupport {

// The helper's object path for its bus name: "a.b.c" serves "/a/b/c".
inline std::string objectPath(const std::string& name) {
  std::string path = "/" + name;
  for (auto& c : path)
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  return path;
}

// The helper's side: answers RequestSession with `code`, counts stops; a
// silent helper never answers a request.
struct FakeHelper {
  std::atomic<std::int64_t> code{0};
  std::atomic<int> requests{0};
  std::atomic<int> stops{0};
  std::atomic<bool> silent{false};
  bool malformed = false;
  std::atomic<int> lastExternal{-1};

  static int request(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeHelper*>(data);
    int external = 0;
    sd_bus_message_read(m, "b", &external);
    self->lastExternal = external;
    ++self->requests;
    if (self->silent) return 1;  // no reply
    if (self->malformed) return sd_bus_reply_method_return(m, "s", "seven");
    return sd_bus_reply_method_return(m, "xd", static_cast<std::int64_t>(self->code), 1800.5);
  }
  static int stop(sd_bus_message* m, void* data, sd_bus_error*) {
    ++static_cast<FakeHelper*>(data)->stops;
    return sd_bus_reply_method_return(m, "b", 1);
  }
};

inline const sd_bus_vtable helperTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RequestSession", "b", "xd", FakeHelper::request, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopSession", "b", "b", FakeHelper::stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};
// A helper whose answer has the wrong shape.
inline const sd_bus_vtable garbledTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RequestSession", "b", "s", FakeHelper::request, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// One connection serving the helper's object under `name`.
struct ServedHelper {
  FakeHelper fake;
  sd_bus* bus = nullptr;
  std::atomic<bool> stop{false};
  std::thread serving;

  bool start(const std::string& address, const char* name, bool garbled = false) {
    fake.malformed = garbled;
    if (sd_bus_new(&bus) < 0) return false;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) return false;
    const auto path = objectPath(name);
    if (sd_bus_add_object_vtable(bus, nullptr, path.c_str(), name, garbled ? garbledTable : helperTable, &fake) < 0) return false;
    if (sd_bus_request_name(bus, name, SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING) < 0) return false;
    serving = std::thread([this] {
      while (!stop) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, 20'000);
      }
    });
    return true;
  }
  ~ServedHelper() {
    stop = true;
    if (serving.joinable()) serving.join();
    sd_bus_flush_close_unref(bus);
  }
};

}  // namespace testsupport
