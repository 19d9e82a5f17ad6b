// A phone's task goes on while the phone is away for as long as the backend
// grants its continuation: the phone leaves, its account assertion ends,
// and the agent is neither told to hold the phone's work nor stopped; once
// the backend answers that the approving session was revoked, the agent is
// told to stop. Without a grant the same task is held as the assertion ends.
#include <gtest/gtest.h>

#include <thread>

#include "e2e_agent_account/agent_account_host.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/backend/fake_task_continuation.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_agent_account::AgentAccountHost;

class TaskContinuationHost : public AgentAccountHost {
 protected:
  void SetUp() override {
    AgentAccountHost::SetUp();
    continuation.install(server);
  }

  // How the host has told the agent to hold the phone's work or to stop.
  int holds() const {
    int n = 0;
    for (const auto& line : agentLines())
      if (line.value("type", "") == "agent.device_authorization" && line.value("device", "") == phoneAgentID() &&
          line.value("authorized", true) == false)
        ++n;
    return n;
  }
  int stops() const {
    int n = 0;
    for (const auto& line : agentLines())
      if (line == nlohmann::json{{"v", 1}, {"type", "agent.stop"}}) ++n;
    return n;
  }

  // The host, and the phone, whose assertion ends `lifetime` after it
  // came.
  std::unique_ptr<phone::TestPhone> comeWith(std::chrono::seconds lifetime) {
    startHost();
    if (HasFatalFailure()) return nullptr;
    came = std::chrono::steady_clock::now();
    return connectPhone(lifetime);
  }
  // The phone starts a task and goes away once the host knows the task,
  // which must be while the phone's assertion still holds.
  void startTaskAndLeave(std::unique_ptr<phone::TestPhone> phone, std::chrono::seconds lifetime) {
    ASSERT_TRUE(phone) << log();
    ASSERT_TRUE(sendTask(*phone, "t1", "sort the invoices"));
    ASSERT_TRUE(untilAgentActs(*phone)) << log();
    ASSERT_LT(std::chrono::steady_clock::now(), came + lifetime - 1s) << "the task reached the host too late";
    phone->close();
  }

  std::chrono::steady_clock::time_point came;
  backend::FakeTaskContinuation continuation;
};

TEST_F(TaskContinuationHost, AGrantedTaskGoesOnWhileThePhoneIsAwayAndARevokedOneStops) {
  auto phone = comeWith(6s);
  ASSERT_TRUE(phone) << log();
  // The grant's renewal falls due 16 s after the phone came, well after the
  // phone's own authorization ended.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  continuation.grant(now + 900 + 16, protocol::base64URLEncode(ada.key.publicKeyRaw()));
  ASSERT_NO_FATAL_FAILURE(startTaskAndLeave(std::move(phone), 6s));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return server.requestCount(backend::FakeTaskContinuation::path) > 0; }, 10s)) << log();
  const auto request = server.requests(backend::FakeTaskContinuation::path).front();
  // Under the Mac's own session of the owner's account.
  EXPECT_EQ(request.userID, owner->userID);
  EXPECT_EQ(request.json().size(), 1u);
  EXPECT_TRUE(request.json()["assertion"].is_string());

  // Past the end of the phone's authorization, with sweeps every second,
  // the task is still the agent's to run.
  std::this_thread::sleep_until(came + 11s);
  EXPECT_EQ(holds(), 0) << log();
  EXPECT_EQ(stops(), 0) << log();
  EXPECT_EQ(log().find("holding the task"), std::string::npos) << log();
  EXPECT_EQ(server.requestCount(backend::FakeTaskContinuation::path), 1u) << "a live grant is asked again only when due";

  // The renewal hears that the approving session was revoked: one stop.
  continuation.revoke();
  ASSERT_TRUE(testsupport::waitFor([&] { return stops() > 0; }, 15s)) << log();
  EXPECT_TRUE(logShows("task continuation: the approving session was revoked; stopping the task")) << log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stops(), 1) << log();
}

TEST_F(TaskContinuationHost, WithoutAGrantTheTaskIsHeldOnceThePhonesAuthorizationEnds) {
  continuation.refuse("not_approved");
  ASSERT_NO_FATAL_FAILURE(startTaskAndLeave(comeWith(6s), 6s));
  EXPECT_TRUE(logShows("task continuation refused (not_approved); held until the iPhone is back")) << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return holds() > 0; }, 10s)) << log();
  EXPECT_TRUE(logShows("holding the task")) << log();
  EXPECT_EQ(stops(), 0) << "a held task is not stopped";
  // A refused token is not sent again.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(server.requestCount(backend::FakeTaskContinuation::path), 1u) << log();
}

}  // namespace
