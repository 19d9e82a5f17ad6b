// The screensaver inhibit against a fake desktop service on a private bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <thread>

#include "platform/linux/x11/display_idle_assertion.hpp"
#include "support/private_bus.hpp"

namespace {

using platform::x11::DisplayIdleAssertion;

// Runs the idle assertion end to end over a private bus, with a small service in place of the
// desktop's. The test's own connection owns the bus name and a second thread answers its calls,
// while the main thread acquires and releases. Both threads meet in the fake's fields.
struct FakeScreenSaver {
  std::atomic<int> inhibits{0};
  std::atomic<std::uint32_t> released{0};
  std::string lastReason;

  static int inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeScreenSaver*>(data);
    const char* app = nullptr;
    const char* reason = nullptr;
    sd_bus_message_read(m, "ss", &app, &reason);
    self->lastReason = reason ? reason : "";
    // The first call answers 40 + 1 = 41, which the test can tell from a plain count of 1.
    return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(40 + ++self->inhibits));
  }
  static int uninhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    std::uint32_t cookie = 0;
    sd_bus_message_read(m, "u", &cookie);
    static_cast<FakeScreenSaver*>(data)->released = cookie;
    return sd_bus_reply_method_return(m, "");
  }
};

const sd_bus_vtable screenSaverTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", FakeScreenSaver::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", FakeScreenSaver::uninhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

TEST(DisplayIdleAssertion, InhibitsThroughTheScreenSaverInterface) {
  testsupport::PrivateBus daemon;
  ASSERT_FALSE(daemon.address().empty());
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  sd_bus_set_address(bus, daemon.address().c_str());
  // Must come before the start: it makes the connection greet the daemon, without which no name
  // can be requested.
  sd_bus_set_bus_client(bus, 1);
  ASSERT_GE(sd_bus_start(bus), 0);
  FakeScreenSaver fake;
  ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                     screenSaverTable, &fake),
            0);
  ASSERT_GE(sd_bus_request_name(bus, "org.freedesktop.ScreenSaver", 0), 0);
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) {
      // A result above zero means something was handled and more may be queued, so wait only when
      // nothing is left.
      if (sd_bus_process(bus, nullptr) > 0) continue;
      // The limit is in microseconds: stop is looked at again after 20 ms at the latest.
      sd_bus_wait(bus, 20'000);
    }
  });

  {
    DisplayIdleAssertion assertion(daemon.address());
    // Another assertion type is refused before any call reaches the service, so the count stays 0.
    EXPECT_FALSE(assertion.acquire("PreventUserIdleSystemSleep", "x"));
    EXPECT_EQ(fake.inhibits, 0);
    auto cookie = assertion.acquire(DisplayIdleAssertion::preventUserIdleDisplaySleep, "Tavrin is working on this Mac");
    ASSERT_TRUE(cookie);
    EXPECT_EQ(*cookie, 41u);
    assertion.release(*cookie);
    EXPECT_EQ(fake.released, 41u);
  }
  EXPECT_EQ(fake.lastReason, "Tavrin is working on this Mac");

  DisplayIdleAssertion nowhere(std::string("unix:path=/nonexistent/bus"));
  EXPECT_FALSE(nowhere.acquire(DisplayIdleAssertion::preventUserIdleDisplaySleep, "x"));

  // An sd-bus connection is not thread-safe: the serving thread must have ended before this one
  // closes the bus.
  stop = true;
  serving.join();
  sd_bus_flush_close_unref(bus);
}

}  // namespace
