// The display stays awake while the agent works on a phone's task: the host
// holds the desktop's screensaver inhibit from the agent's first line of the
// task until the task ends, through a fake screensaver service on a private
// session bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e_agent_account/agent_account_host.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_agent_account::AgentAccountHost;

// org.freedesktop.ScreenSaver's Inhibit and UnInhibit, counted.
class FakeScreenSaver {
 public:
  // Any step that fails returns early, leaving ready_ false and no thread started, so the test
  // must check ready() before it relies on the service.
  explicit FakeScreenSaver(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) return;
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", table,
                                 this) < 0)
      return;
    // The name is requested after the object is in place, so a caller that finds the name also
    // finds its methods. With flags 0 the request fails if another connection already owns the
    // name.
    if (sd_bus_request_name(bus_, "org.freedesktop.ScreenSaver", 0) < 0) return;
    ready_ = true;
    // From here on this thread alone drives the bus, and both method handlers run on it.
    serving_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        // The wait is in microseconds: an idle loop looks at stop_ again after at most 20 ms,
        // which bounds the join in the destructor.
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~FakeScreenSaver() {
    stop_ = true;
    // The thread must be finished before the connection it uses is released.
    if (serving_.joinable()) serving_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }
  // Cookies handed out and not yet given back.
  std::size_t held() const {
    std::lock_guard guard(lock_);
    return held_.size();
  }
  int inhibits() const { return inhibits_; }

 private:
  static int inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeScreenSaver*>(data);
    // Cookies are unique and start at 101, so the 0 that uninhibit starts from never matches a
    // held one.
    const std::uint32_t cookie = 100 + std::uint32_t(++self->inhibits_);
    {
      std::lock_guard guard(self->lock_);
      self->held_.push_back(cookie);
    }
    return sd_bus_reply_method_return(m, "u", cookie);
  }
  static int uninhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeScreenSaver*>(data);
    std::uint32_t cookie = 0;
    sd_bus_message_read(m, "u", &cookie);
    {
      std::lock_guard guard(self->lock_);
      // An unknown or already returned cookie removes nothing, and inhibits_ is left as it is: it
      // counts calls, not holds.
      std::erase(self->held_, cookie);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ss", "u", FakeScreenSaver::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("UnInhibit", "u", "", FakeScreenSaver::uninhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> inhibits_{0};
  mutable std::mutex lock_;
  std::vector<std::uint32_t> held_;
  std::thread serving_;
};

class TaskKeepsTheDisplayAwake : public AgentAccountHost {
 protected:
  void SetUp() override {
    AgentAccountHost::SetUp();
    ASSERT_FALSE(sessionBus_.address().empty());
    environment_["DBUS_SESSION_BUS_ADDRESS"] = sessionBus_.address();
  }
  testsupport::PrivateBus sessionBus_;
};

TEST_F(TaskKeepsTheDisplayAwake, FromTheAgentsFirstLineUntilTheTaskEnds) {
  // The service has its name before the host starts, so the host's first inhibit cannot miss it.
  FakeScreenSaver screenSaver(sessionBus_.address());
  ASSERT_TRUE(screenSaver.ready());
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto phone = connectPhone(3600s);
  ASSERT_TRUE(phone) << log();
  EXPECT_EQ(screenSaver.held(), 0u) << "nothing keeps the display awake before a task";
  ASSERT_TRUE(sendTask(*phone, "t1", "sort the invoices"));
  ASSERT_TRUE(untilAgentActs(*phone)) << log();
  // The inhibit arrives on the fake's own thread, so its effect is polled for.
  ASSERT_TRUE(testsupport::waitFor([&] { return screenSaver.held() == 1; }, 10s)) << log();

  script({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "completed"}, {"device_id", phoneAgentID()}});
  EXPECT_TRUE(testsupport::waitFor([&] { return screenSaver.held() == 0; }, 10s)) << log();
  // held() would look the same had the host released and inhibited again mid-task; the running
  // count would then be 2.
  EXPECT_EQ(screenSaver.inhibits(), 1) << "one inhibit for the whole task";
  phone->close();
}

}  // namespace
