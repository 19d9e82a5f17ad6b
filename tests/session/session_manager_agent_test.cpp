// A phone's agent messages in the session manager: one relay per route,
// and a replaced connection's late takeover line kept from the agent.
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent_activity_monitor.hpp"
#include "agent/agent_device_authorizations.hpp"
#include "session/session_manager_fixture.hpp"
#include "support/agent_line_server.hpp"
#include "support/wait_for.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;

// Adds no newline: the bytes are one bare line, as the manager gets it from a phone.
protocol::Bytes line(const std::string& text) { return protocol::Bytes(text.begin(), text.end()); }

TEST_F(SessionManagerTest, AgentLinesGoThroughTheCurrentRouteAndLateTakeoversAreDropped) {
  testsupport::AgentLineServer agentServer(agentSocket);
  ASSERT_TRUE(agentServer.listening());
  FakePhone phone;
  // Connecting the same phone twice leaves c1 as the replaced connection and c2 as the current
  // one. Both links stay usable, which lets the test send lines late over c1.
  auto first = connect(phone);
  const auto c1 = manager->controlRoutes().routes.at(phone.id).connection;
  auto second = connect(phone);
  const auto c2 = manager->controlRoutes().routes.at(phone.id).connection;
  ASSERT_NE(c1, c2);

  manager->forwardAgentMessage(line(R"({"type":"takeover.start","task_id":"t1"})"), phone.id, c2);
  // The takeover is remembered with the connection that carried it, and later lines are judged
  // against this entry.
  EXPECT_EQ(manager->takeoverOrder().carried.at(phone.id), c2);
  auto late = [&](const std::string& text) {
    manager->forwardAgentMessage(line(text), phone.id, c1);
  };
  // This end comes from the older connection, after c2 has carried a takeover. Passed on, it would
  // end the takeover that the phone has just started over c2.
  late(R"({"type":"takeover.end","task_id":"t1"})");
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice, "agent_late_superseded"));
  // Being late isn't enough to drop a line: one that doesn't concern a takeover is still forwarded
  // from the replaced connection, with a log line to say so.
  late(R"({"type":"task.create","task_id":"t2"})");
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice, "agent_forwarded_from_replaced"));

  // Three lines were sent and two arrive. The second must be t2, which shows that the dropped
  // takeover end left no gap or reordering.
  ASSERT_TRUE(testsupport::waitFor([&] { return agentServer.lines(0).size() == 2; }));
  EXPECT_EQ(agentServer.connectionCount(), 1u);  // one relay, reused
  EXPECT_EQ(nlohmann::json::parse(agentServer.lines(0)[0])["type"], "takeover.start");
  EXPECT_EQ(nlohmann::json::parse(agentServer.lines(0)[1])["task_id"], "t2");

  // The agent's answer reaches the phone over the current route.
  ASSERT_TRUE(agentServer.write(0, R"({"type":"task.answer","task_id":"t2"})" "\n"));
  const auto end = std::chrono::steady_clock::now() + 5s;
  // The answer comes over a real socket, so no fake clock can bring it about. The loop keeps
  // running the executor, with a 2 ms pause each time, and gives up after 5 s of real time.
  while (second.count(protocol::MessageKind::agentMessage) == 0 && std::chrono::steady_clock::now() < end) {
    timers.runUntilIdle();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(second.count(protocol::MessageKind::agentMessage), 1u);
  // The first link is the one that sent t2, yet the answer must go to the route's current link and
  // not back where the request came from.
  EXPECT_EQ(first.count(protocol::MessageKind::agentMessage), 0u);
}

}  // namespace
}  // namespace session_test

namespace session_test {
namespace {

class SessionManagerActivity : public SessionManagerTest {
 protected:
  // The monitor has its value before this body runs, since members are initialized first, and the
  // base fixture's executor and timers exist before that. The manager is then built with the
  // monitor in place.
  SessionManagerActivity() { build(monitor); }
  std::shared_ptr<agent::AgentActivityMonitor> monitor = agent::AgentActivityMonitor::make(io.get_executor(), timers);
};

TEST_F(SessionManagerActivity, AgentLinesMoveTheNamedPhonesTaskAndAuthorityIsDecidedOnce) {
  testsupport::AgentLineServer agentServer(agentSocket);
  ASSERT_TRUE(agentServer.listening());
  FakePhone phone;
  // Set before connecting, because the monitor's entry takes the name the phone connected with.
  phone.name = "Ada's phone";
  auto link = connect(phone);
  const auto connection = manager->controlRoutes().routes.at(phone.id).connection;
  // Kept to the end, to show that the whole exchange moved both counters. The exact step of one
  // evaluation is measured separately, right before the line that causes it.
  const int evaluations = input->evaluations;
  const int reconciliations = access->reconciliations;

  // The phone's request is noted under its connected name.
  manager->forwardAgentMessage(line(R"({"type":"task.create","task_id":"t1","goal":"Tidy up"})"), phone.id,
                               connection);
  ASSERT_TRUE(monitor->entries().contains(phone.id));
  EXPECT_EQ(monitor->entries().at(phone.id).deviceName, "Ada's phone");
  EXPECT_EQ(monitor->entries().at(phone.id).activity.requested->goal, "Tidy up");

  // One line that moves both the authority and the task: decided once.
  const auto device = agent::agentDeviceID(phone.publicKey);
  const int before = input->evaluations;
  manager->agentActivityLine(R"({"type":"agent.activity","task_id":"t1","event":"acting","device_id":")" + device + "\"}");
  EXPECT_EQ(input->evaluations, before + 1);
  // The line names the phone by its agent device ID, and the manager turns that back into the
  // phone's UUID.
  EXPECT_EQ(monitor->macTask().task, (agent::MacTaskAuthority::Task{"t1", phone.id}));
  const auto& activity = monitor->entries().at(phone.id).activity;
  EXPECT_TRUE(activity.stateIs<agent::AgentActivity::Working>());
  // The activity line carries no goal, so this one was kept from the phone's own request for t1.
  EXPECT_EQ(activity.goal, "Tidy up");

  // A line naming nobody known moves the authority alone.
  manager->agentActivityLine(R"({"type":"agent.activity","task_id":"t9","event":"acting","device_id":"svl:nobody"})");
  // The task is taken over even though its device is unknown, with no phone attached to it. No
  // entry is made for the unknown device, so the count stays at 1.
  EXPECT_EQ(monitor->macTask().task, (agent::MacTaskAuthority::Task{"t9", std::nullopt}));
  EXPECT_EQ(monitor->entries().size(), 1u);
  // A line that changes nothing decides nothing.
  const int settled = input->evaluations;
  manager->agentActivityLine("not json");
  EXPECT_EQ(input->evaluations, settled);
  EXPECT_GT(access->reconciliations, reconciliations);
  EXPECT_GT(input->evaluations, evaluations);

  // The phone under control leaves: its task waits disconnected.
  manager->agentActivityLine(R"({"type":"agent.activity","task_id":"t1","event":"needs_user","kind":"question","device_id":")" +
                             device + "\"}");
  // The question has paused the task, and the phone's takeover now puts it under the phone's
  // control. Both steps are needed before the link drops.
  manager->forwardAgentMessage(line(R"({"type":"takeover.start"})"), phone.id, connection);
  EXPECT_TRUE(monitor->entries().at(phone.id).activity.stateIs<agent::AgentActivity::ControlledByPhone>());
  // Losing the link must not leave the task under the control of a phone that is no longer there,
  // nor remove its entry.
  link.link->report(protocol::TransportEvent::cancelled());
  timers.runUntilIdle();
  EXPECT_TRUE(monitor->entries().at(phone.id).activity.stateIs<agent::AgentActivity::DisconnectedWhilePaused>());
}

}  // namespace
}  // namespace session_test
