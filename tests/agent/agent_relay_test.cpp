// One phone's path to the agent: what the phone may send, how it is
// annotated, what comes back, and what the phone is told when the agent is
// missing or goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent_relay.hpp"
#include "support/agent_line_server.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

const std::string device = "svl:" + std::string(64, 'a');
const std::string disconnected =
    "Tavrin on your Mac stopped before this task ended. Take a quick look on your Mac, then ask again if you need to.";

class Relay : public ::testing::Test {
 protected:
  Relay() {
    char name[] = "/tmp/agent-relay-XXXXXX";
    root = ::mkdtemp(name);
    path = (root / "agent.sock").string();
    relay = agent::AgentRelay::make(
        io.get_executor(), device, path,
        [this](const std::string& bundleID) -> std::optional<protocol::Bytes> {
          lookups.push_back(bundleID);
          return protocol::Bytes{0x89, 'P', 'N', 'G'};
        },
        [this](protocol::Bytes bytes) -> boost::asio::awaitable<void> {
          delivered.emplace_back(bytes.begin(), bytes.end());
          co_return;
        });
  }
  ~Relay() override {
    relay->close();
    relay.reset();
    io.restart();
    io.poll();
    fs::remove_all(root);
  }
  template <typename F>
  bool until(F done, std::chrono::milliseconds limit = 5s) {
    return testsupport::pollUntil(io, done, limit);
  }
  void forward(const std::string& text) { relay->forward(protocol::asBytes(text)); }
  json deliveredAt(std::size_t i) { return json::parse(delivered.at(i)); }

  fs::path root;
  std::string path;
  boost::asio::io_context io;
  std::shared_ptr<agent::AgentRelay> relay;
  std::vector<std::string> delivered;
  std::vector<std::string> lookups;
};

TEST_F(Relay, ThePhonesMessagesAreFilteredAndAnnotated) {
  testsupport::AgentLineServer server(path);
  forward(R"({"type":"agent.stop","task_id":"t1"})");
  forward(R"({"type":"gateway.credential","task_id":7})");
  forward(R"([1,2])");
  forward(R"({"type":"task.create","task_id":"t2","goal":"tidy","device_id":"svl:forged","relay_received_ms":1})");
  forward(R"({"note":"no type"})");
  ASSERT_TRUE(until([&] { return server.lines(0).size() == 2 && delivered.size() == 3; }));
  EXPECT_EQ(deliveredAt(0), (json{{"v", 1}, {"type", "error"}, {"code", "forbidden"},
                                  {"message", "Not allowed from the phone."}, {"task_id", "t1"}}));
  EXPECT_EQ(deliveredAt(1), (json{{"v", 1}, {"type", "error"}, {"code", "forbidden"},
                                  {"message", "Not allowed from the phone."}}));
  EXPECT_EQ(deliveredAt(2), (json{{"v", 1}, {"type", "error"}, {"code", "bad_message"},
                                  {"message", "Agent message must be a JSON object."}}));
  auto task = json::parse(server.lines(0)[0]);
  EXPECT_EQ(task["device_id"], device);
  EXPECT_EQ(task["goal"], "tidy");
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(task["relay_received_ms"].is_number_integer());
  EXPECT_LE(std::abs(task["relay_received_ms"].get<std::int64_t>() - now), 60'000);
  auto plain = json::parse(server.lines(0)[1]);
  EXPECT_EQ(plain, (json{{"note", "no type"}, {"device_id", device}}));
}

TEST_F(Relay, WithoutAnAgentEveryMessageIsUnavailable) {
  forward(R"({"type":"task.create","task_id":"t1"})");
  forward(R"({"type":"task.cancel"})");
  ASSERT_TRUE(until([&] { return delivered.size() == 2; }));
  EXPECT_EQ(deliveredAt(0), (json{{"v", 1}, {"type", "error"}, {"code", "agent_unavailable"},
                                  {"message", "Brennix is not running on this Mac."}, {"task_id", "t1"}}));
  EXPECT_FALSE(deliveredAt(1).contains("task_id"));
}

TEST_F(Relay, TheAgentsLinesReachThePhoneWithOneIconPerApplication) {
  testsupport::AgentLineServer server(path);
  forward(R"({"type":"task.create","task_id":"t1"})");
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));
  const std::string acting = R"({"type":"task.event","event":"acting","app":{"bundle_id":"Sample.Editor"}})";
  std::string lines = acting + "\nnot json\n" + acting + "\n";
  for (const char* id : {"a..b", "a b", "caf\u00e9", ""})
    lines += json{{"type", "task.event"}, {"event", "inspecting"}, {"app", {{"bundle_id", id}}}}.dump() + "\n";
  lines += json{{"type", "task.event"}, {"event", "acting"}, {"app", {{"bundle_id", std::string(156, 'x')}}}}.dump() + "\n";
  lines += R"({"type":"task.done"})" "\n";
  ASSERT_TRUE(server.write(0, lines));
  ASSERT_TRUE(until([&] { return delivered.size() == 9; }));
  EXPECT_EQ(delivered[0], acting);
  EXPECT_EQ(deliveredAt(1), (json{{"v", 1}, {"type", "app.icon"}, {"bundle_id", "sample.editor"}, {"png_b64", "iVBORw=="}}));
  EXPECT_EQ(delivered[2], acting);
  EXPECT_EQ(deliveredAt(8), (json{{"type", "task.done"}}));
  EXPECT_EQ(lookups, std::vector<std::string>{"Sample.Editor"});
  EXPECT_TRUE(agent::AgentRelay::isAllowedBundleID(std::string(155, 'x')));
}

TEST_F(Relay, TheAgentGoingAwayIsToldOnceAndCloseEndsEverything) {
  testsupport::AgentLineServer server(path);
  forward(R"({"type":"task.create","task_id":"t1"})");
  // The agent goes away from the connection its line arrived on (a write
  // that failed on a first connection is made again on a new one).
  std::size_t current = 0;
  ASSERT_TRUE(until([&] {
    for (std::size_t i = 0; i < server.connectionCount(); ++i)
      if (server.lines(i).size() == 1) {
        current = i;
        return true;
      }
    return false;
  }));
  server.hangUp(current);
  ASSERT_TRUE(until([&] { return delivered.size() == 1; }));
  EXPECT_EQ(deliveredAt(0), (json{{"v", 1}, {"type", "error"}, {"code", "agent_disconnected"}, {"message", disconnected}}));
  // The next message reconnects.
  forward(R"({"type":"task.create","task_id":"t2"})");
  ASSERT_TRUE(until([&] { return server.lines(current + 1).size() == 1; }));
  relay->close();
  forward(R"({"type":"task.create","task_id":"t3"})");
  until([] { return false; }, 100ms);
  EXPECT_EQ(server.connectionCount(), current + 2);
  EXPECT_EQ(delivered.size(), 1u);
}

// An agent that stops reading holds up neither the caller nor the order of
// the lines: forward() returns while nothing is read, what waits is bounded,
// and once the agent reads again every waiting line arrives in order.
TEST_F(Relay, AnAgentThatStopsReadingNeverHoldsUpTheCaller) {
  testsupport::AgentLineServer server(path);
  server.pauseReading(true);
  // Several times what the socket's buffers hold.
  const std::string pad(100'000, 'p');
  constexpr int large = 16;
  for (int i = 0; i < large; ++i) forward(json{{"type", "task.message"}, {"task_id", std::to_string(i)}, {"pad", pad}}.dump());
  io.restart();
  io.poll();
  EXPECT_TRUE(server.lines(0).empty());
  EXPECT_TRUE(delivered.empty()) << delivered.front();
  // Past the bound of waiting lines, a line is refused at once.
  const int small = int(agent::AgentRelay::maxWaitingWrites);
  for (int i = 0; i < small; ++i) forward(json{{"type", "task.cancel"}, {"task_id", "s" + std::to_string(i)}}.dump());
  ASSERT_TRUE(until([&] { return !delivered.empty(); }));
  EXPECT_EQ(deliveredAt(0)["code"], "agent_unavailable");
  server.pauseReading(false);
  ASSERT_TRUE(until([&] { return server.lines(0).size() + delivered.size() == std::size_t(large + small); }, 20s));
  EXPECT_EQ(server.connectionCount(), 1u);
  auto lines = server.lines(0);
  ASSERT_GE(lines.size(), std::size_t(large));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(json::parse(lines[i])["task_id"], i < large ? std::to_string(i) : "s" + std::to_string(i - large));
  for (const auto& refusal : delivered) EXPECT_EQ(json::parse(refusal)["code"], "agent_unavailable");
}

// A phone that takes nothing holds up the agent's writes on its connection,
// not the host's memory: the outbox fills to its bound and the reader waits;
// once the phone takes its lines, they all arrive in order.
TEST_F(Relay, APhoneThatTakesNothingHoldsUpTheAgentNotTheHost) {
  testsupport::AgentLineServer server(path);
  bool phoneReads = false;
  std::size_t events = 0;
  relay = agent::AgentRelay::make(io.get_executor(), device, path, nullptr,
                                  [&](protocol::Bytes bytes) -> boost::asio::awaitable<void> {
                                    // A phone that does not read: the delivery stalls.
                                    boost::asio::steady_timer later(co_await boost::asio::this_coro::executor);
                                    while (!phoneReads) {
                                      later.expires_after(1ms);
                                      co_await later.async_wait(boost::asio::use_awaitable);
                                    }
                                    events += json::parse(bytes.begin(), bytes.end()).value("n", -1) >= 0;
                                  });
  forward(R"({"type":"task.create","task_id":"t1"})");
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));
  std::string chunk;
  for (int i = 0; i < 64; ++i) chunk += json{{"type", "task.event"}, {"n", i}, {"detail", std::string(1000, 'x')}}.dump() + "\n";
  std::atomic<std::size_t> sent = 0;
  std::thread agentSide([&] { sent = server.writeUntilHeldBack(0, chunk, 500ms, 512u << 20); });
  // The host thread keeps turning, with a phone that takes nothing.
  ASSERT_TRUE(until([&] { return sent > 0; }, 60s));
  agentSide.join();
  EXPECT_LT(sent.load(), std::size_t(64) << 20) << "the outbox kept growing for a phone that takes nothing";
  phoneReads = true;
  ASSERT_TRUE(until([&] { return events >= sent / chunk.size() * 64; }, 20s));
}

TEST_F(Relay, AnAgentLineBeyondTheMessageLimitNeverReachesThePhone) {
  testsupport::AgentLineServer server(path);
  forward(R"({"type":"task.create","task_id":"t1"})");
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));
  // An unfinished line past the limit: the connection ends and the phone
  // hears that the agent went away, not the line.
  std::string huge = R"({"pad":")" + std::string(agent::AgentRelay::maxLine, 'x');
  ASSERT_TRUE(server.write(0, huge));
  ASSERT_TRUE(until([&] { return server.closedByPeer(0); }, 20s));
  ASSERT_TRUE(until([&] { return delivered.size() == 1; }));
  EXPECT_EQ(deliveredAt(0)["code"], "agent_disconnected");
}

}  // namespace
