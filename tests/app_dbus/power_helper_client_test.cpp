// The power helper client against a fake helper on a private dbus-daemon.
#include "platform/linux/session_dbus/power_helper_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using platform::session_dbus::DbusPowerHelperConnection;

// Owns one dbus-daemon child process. The constructor blocks until the daemon has printed its
// address. If the pipe, the fork or the exec fails, the address stays empty, which the fixture
// checks before going on.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first. Otherwise a daemon that exits without
    // printing would never produce end of file, and this loop would block for good.
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(fds[0]);
  }
  ~PrivateBus() {
    // The check matters because kill with a pid of -1 signals every process the user may signal.
    // waitpid then reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The helper's side: answers RequestSession with `code`, counts stops; a
// silent helper never answers.
struct FakeHelper {
  // The fields are atomic because the handlers run on the serving thread while the tests set and
  // read them from their own.
  std::atomic<std::int64_t> code{0};
  std::atomic<int> stops{0};
  std::atomic<bool> silent{false};
  // Stays at -1 until a request arrives; a request then stores 0 or 1, so -1 proves that none
  // came.
  std::atomic<int> lastExternal{-1};

  static int request(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeHelper*>(data);
    // An int and not a bool, because sd-bus writes a whole int for type "b".
    int external = 0;
    sd_bus_message_read(m, "b", &external);
    self->lastExternal = external;
    if (self->silent) return 1;  // no reply
    // The arguments pass through varargs, so they must match "xd" exactly: a 64-bit integer and a
    // double. The cast also loads the plain value out of the atomic.
    return sd_bus_reply_method_return(m, "xd", static_cast<std::int64_t>(self->code), 1800.5);
  }
  static int stop(sd_bus_message* m, void* data, sd_bus_error*) {
    ++static_cast<FakeHelper*>(data)->stops;
    return sd_bus_reply_method_return(m, "b", 1);
  }
};

const sd_bus_vtable helperTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RequestSession", "b", "xd", FakeHelper::request, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopSession", "b", "b", FakeHelper::stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

struct HelperFixture : ::testing::Test {
  PrivateBus daemon;
  FakeHelper fake;
  sd_bus* bus = nullptr;
  std::atomic<bool> stop{false};
  std::thread serving;

  void SetUp() override {
    ASSERT_FALSE(daemon.address().empty());
    ASSERT_GE(sd_bus_new(&bus), 0);
    sd_bus_set_address(bus, daemon.address().c_str());
    sd_bus_set_bus_client(bus, 1);
    ASSERT_GE(sd_bus_start(bus), 0);
    ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, platform::session_dbus::powerHelperObjectPath,
                                       platform::session_dbus::powerHelperInterface, helperTable, &fake),
              0);
    // The name is claimed after the object is registered, so a client that finds the name finds
    // the methods too.
    ASSERT_GE(sd_bus_request_name(bus, platform::session_dbus::powerHelperBusName, 0), 0);
    // From here until TearDown joins it, this thread alone uses the bus, as an sd_bus object must
    // not be shared between running threads.
    serving = std::thread([this] {
      while (!stop) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        // Reached only once nothing is left to process. The wait is 20,000 microseconds, so a stop
        // request is noticed within about 20 ms.
        sd_bus_wait(bus, 20'000);
      }
    });
  }
  void TearDown() override {
    stop = true;
    // TearDown also runs when an assertion in SetUp failed, and then the thread may never have
    // been started.
    if (serving.joinable()) serving.join();
    sd_bus_flush_close_unref(bus);
  }

  // Turns the callback into a blocking call. The promise lives on this stack, so the client has to
  // answer exactly once: no answer would hang the test, and a second would reach a promise already
  // used.
  static std::expected<app::PowerHelperReply, std::string> request(DbusPowerHelperConnection& client, bool external) {
    std::promise<std::expected<app::PowerHelperReply, std::string>> answer;
    client.requestSession(external, [&](auto result) { answer.set_value(result); });
    return answer.get_future().get();
  }
};

bool sameUser(uid_t uid) { return uid == ::getuid(); }

TEST_F(HelperFixture, RequestsAndStopsReachTheHelper) {
  DbusPowerHelperConnection client(daemon.address(), sameUser);
  fake.code = 2;
  auto reply = request(client, true);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (app::PowerHelperReply{2, 1800.5}));
  EXPECT_EQ(fake.lastExternal, 1);
  EXPECT_TRUE(client.stopSessionAndWait(false));
  EXPECT_EQ(fake.stops, 1);
}

TEST_F(HelperFixture, APeerThatFailsTheCheckGetsNoCall) {
  DbusPowerHelperConnection client(daemon.address(), [](uid_t) { return false; });
  auto reply = request(client, false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(fake.lastExternal, -1);
  EXPECT_FALSE(client.stopSessionAndWait(false));
  EXPECT_EQ(fake.stops, 0);
}

TEST_F(HelperFixture, ASilentHelperCannotHoldUpQuit) {
  // The request is received but never answered, so only the client's limit of 200 ms ends the
  // wait.
  fake.silent = true;
  DbusPowerHelperConnection client(daemon.address(), sameUser, std::chrono::milliseconds(200));
  EXPECT_FALSE(request(client, false));
  EXPECT_TRUE(client.stopSessionAndWait(false));  // stops are still answered
}

TEST(PowerHelperClient, NoHelperIsAnErrorNotAHang) {
  // The daemon runs but nobody owns the helper's name, so the failure comes from the bus or the
  // time limit, not from a helper.
  PrivateBus empty;
  DbusPowerHelperConnection client(empty.address(), sameUser, std::chrono::milliseconds(200));
  std::promise<std::expected<app::PowerHelperReply, std::string>> answer;
  client.requestSession(false, [&](auto result) { answer.set_value(result); });
  auto reply = answer.get_future().get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "the power helper is not running");
}

}  // namespace
