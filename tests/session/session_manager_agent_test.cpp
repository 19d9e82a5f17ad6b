// A phone's agent messages in the session manager: one relay per route,
// and a replaced connection's late takeover line kept from the agent.
#include <nlohmann/json.hpp>
#include <thread>

#include "session/session_manager_fixture.hpp"
#include "support/agent_line_server.hpp"
#include "support/wait_for.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;

protocol::Bytes line(const std::string& text) { return protocol::Bytes(text.begin(), text.end()); }

TEST_F(SessionManagerTest, AgentLinesGoThroughTheCurrentRouteAndLateTakeoversAreDropped) {
  testsupport::AgentLineServer agentServer(agentSocket);
  ASSERT_TRUE(agentServer.listening());
  FakePhone phone;
  auto first = connect(phone);
  const auto c1 = manager->controlRoutes().routes.at(phone.id).connection;
  auto second = connect(phone);
  const auto c2 = manager->controlRoutes().routes.at(phone.id).connection;
  ASSERT_NE(c1, c2);

  manager->forwardAgentMessage(line(R"({"type":"takeover.start","task_id":"t1"})"), phone.id, c2);
  EXPECT_EQ(manager->takeoverOrder().carried.at(phone.id), c2);
  auto late = [&](const std::string& text) {
    manager->forwardAgentMessage(line(text), phone.id, c1);
  };
  late(R"({"type":"takeover.end","task_id":"t1"})");
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice, "agent_late_superseded"));
  late(R"({"type":"task.create","task_id":"t2"})");
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice, "agent_forwarded_from_replaced"));

  ASSERT_TRUE(testsupport::waitFor([&] { return agentServer.lines(0).size() == 2; }));
  EXPECT_EQ(agentServer.connectionCount(), 1u);  // one relay, reused
  EXPECT_EQ(nlohmann::json::parse(agentServer.lines(0)[0])["type"], "takeover.start");
  EXPECT_EQ(nlohmann::json::parse(agentServer.lines(0)[1])["task_id"], "t2");

  // The agent's answer reaches the phone over the current route.
  ASSERT_TRUE(agentServer.write(0, R"({"type":"task.answer","task_id":"t2"})" "\n"));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (second.count(protocol::MessageKind::agentMessage) == 0 && std::chrono::steady_clock::now() < end) {
    timers.runUntilIdle();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(second.count(protocol::MessageKind::agentMessage), 1u);
  EXPECT_EQ(first.count(protocol::MessageKind::agentMessage), 0u);
}

}  // namespace
}  // namespace session_test
