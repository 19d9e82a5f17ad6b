// The control connection to the agent: what a new connection says, how
// lines are dispatched, when the agent counts as unresponsive, and how an
// oversized line ends the connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent_credential_channel.hpp"
#include "support/agent_line_server.hpp"
#include "support/wait_for.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

class CredentialChannel : public ::testing::Test {
 protected:
  CredentialChannel() {
    char name[] = "/tmp/agent-chan-XXXXXX";
    root = ::mkdtemp(name);
    path = (root / "agent.sock").string();
    channel = agent::AgentCredentialChannel::make(io.get_executor(), timers, path);
    channel->onSignals = [this] { ++signals; };
    channel->onDisconnected = [this] { ++disconnects; };
  }
  ~CredentialChannel() override {
    channel.reset();
    io.poll();
    fs::remove_all(root);
  }
  // Runs the host executor until `done` holds (real time: a reader thread).
  template <typename F>
  bool until(F done, std::chrono::milliseconds limit = 5s) {
    return testsupport::pollUntil(io, done, limit);
  }
  std::vector<json> received(testsupport::AgentLineServer& server, std::size_t index) {
    std::vector<json> out;
    for (auto& line : server.lines(index)) out.push_back(json::parse(line));
    return out;
  }

  fs::path root;
  std::string path;
  boost::asio::io_context io;
  support::VirtualClock vclock;
  support::VirtualTimers timers{io, vclock};
  std::shared_ptr<agent::AgentCredentialChannel> channel;
  int signals = 0;
  int disconnects = 0;
};

TEST_F(CredentialChannel, ANewConnectionAsksForPermissionsThenResendsRefusalsOnly) {
  channel->sendDeviceAuthorization("svl:aa", true);
  channel->sendDeviceAuthorization("svl:bb", false);
  channel->tick();  // no agent yet: nothing happens
  EXPECT_FALSE(channel->isConnected());
  EXPECT_EQ(signals, 0);

  testsupport::AgentLineServer server(path);
  ASSERT_TRUE(server.listening());
  channel->tick();
  ASSERT_TRUE(channel->isConnected());
  ASSERT_TRUE(until([&] { return server.lines(0).size() == 3; }));
  auto first = received(server, 0);
  EXPECT_EQ(first[0], (json{{"v", 1}, {"type", "agent.permissions"}}));
  EXPECT_EQ(first[1], (json{{"v", 1}, {"type", "agent.device_authorization"}, {"device", "svl:aa"}, {"authorized", true}}));
  EXPECT_EQ(first[2], (json{{"v", 1}, {"type", "agent.device_authorization"}, {"device", "svl:bb"}, {"authorized", false}}));
  EXPECT_EQ(channel->answerStatus(), app::AgentAnswerStatus::waiting);
  EXPECT_EQ(signals, 1);

  // The agent goes away: the next tick notices, the one after reconnects;
  // only the refusal is said again.
  server.hangUp(0);
  ASSERT_TRUE(until([&] { return !channel->isConnected(); }));
  channel->tick();
  EXPECT_EQ(disconnects, 1);
  ASSERT_TRUE(until([&] { return server.lines(1).size() == 2; }));
  auto second = received(server, 1);
  EXPECT_EQ(second[0]["type"], "agent.permissions");
  EXPECT_EQ(second[1]["device"], "svl:bb");
}

TEST_F(CredentialChannel, LinesAreDispatchedByType) {
  testsupport::AgentLineServer server(path);
  std::vector<std::string> needed, activity;
  std::optional<agent::AgentPermissionReport> report;
  channel->onNeeded = [&](const std::string& reason) { needed.push_back(reason); };
  channel->onActivity = [&](const std::string& line) { activity.push_back(line); };
  channel->onPermissions = [&](const agent::AgentPermissionReport& r) { report = r; };
  channel->tick();
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));

  const std::string activityLine = R"({"type":"agent.activity","task_id":"t1","event":"acting"})";
  server.write(0, R"({"type":"agent.permissions","accessibility":true,"screen_recording":"yes","post_events":false})"
                  "\n" +
                      activityLine + "\n" R"({"type":"gateway.credential.needed"})"
                      "\n" R"({"type":"gateway.credential.needed","reason":"rejected"})"
                      "\n");
  ASSERT_TRUE(until([&] { return needed.size() == 2; }));
  EXPECT_EQ(report, (agent::AgentPermissionReport{true, std::nullopt, false}));
  EXPECT_EQ(activity, std::vector<std::string>{activityLine});
  EXPECT_EQ(needed, (std::vector<std::string>{"missing", "rejected"}));

  // Credentials in flight hold back "no_credential"; an accepted one (with
  // its expiry) lowers the count, one without it changes nothing.
  channel->noteTokenSent();
  server.write(0, R"({"type":"agent.ai_status","state":"no_credential"})"
                  "\n" R"({"type":"gateway.credential.ok"})"
                  "\n");
  ASSERT_TRUE(until([&] { return channel->answers().answered && server.lines(0).size() >= 1 && signals >= 2; }));
  until([] { return false; }, 50ms);
  EXPECT_FALSE(channel->aiStatus().state);
  EXPECT_EQ(channel->aiStatus().tokensInFlight, 1);
  server.write(0, R"({"type":"gateway.credential.ok","expires_at":5})"
                  "\n" R"({"type":"agent.ai_status","state":"limit_reached"})"
                  "\n");
  ASSERT_TRUE(until([&] { return channel->aiStatus().state.has_value(); }));
  EXPECT_EQ(channel->aiStatus().tokensInFlight, 0);
  EXPECT_EQ(channel->aiStatus().state, app::BrennixAIStatusState::limitReached);
}

TEST_F(CredentialChannel, ASilentAgentBecomesUnresponsiveAndAnyLineAnswers) {
  testsupport::AgentLineServer server(path);
  channel->tick();
  ASSERT_TRUE(channel->isConnected());
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));
  vclock.advance(29s);
  EXPECT_EQ(channel->answerStatus(), app::AgentAnswerStatus::waiting);
  vclock.advance(1s);
  EXPECT_EQ(channel->answerStatus(), app::AgentAnswerStatus::unresponsive);
  const int before = signals;
  ASSERT_TRUE(server.write(0, "not json\n"));
  ASSERT_TRUE(until([&] { return channel->answerStatus() == app::AgentAnswerStatus::answering; }));
  EXPECT_EQ(signals, before + 1);
  // A new question starts the wait again.
  channel->queryPermissions();
  vclock.advance(30s);
  EXPECT_EQ(channel->answerStatus(), app::AgentAnswerStatus::unresponsive);
}

TEST_F(CredentialChannel, AnOversizedUnfinishedLineEndsTheConnectionAndTheNextTickReconnects) {
  testsupport::AgentLineServer server(path);
  channel->start();  // first tick at once
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));
  // Exactly the limit is still waited for.
  ASSERT_TRUE(server.write(0, std::string(agent::AgentCredentialChannel::maxUnfinishedLine, 'x')));
  until([] { return false; }, 100ms);
  EXPECT_TRUE(channel->isConnected());
  ASSERT_TRUE(server.write(0, "y"));
  ASSERT_TRUE(until([&] { return server.closedByPeer(0); }));
  EXPECT_FALSE(channel->isConnected());
  EXPECT_EQ(disconnects, 0);
  timers.advance(2s);
  ASSERT_TRUE(until([&] { return server.connectionCount() == 2; }));
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(channel->isConnected());
  channel->stop();
}

// An agent that stops reading its control connection never holds up the
// host thread: once its socket is full, the next line drops the connection
// at once. (Were the send to wait, the agent reading again a moment later
// would let every line through and keep the connection.)
TEST_F(CredentialChannel, AnAgentThatStopsReadingIsDroppedNotWaitedFor) {
  testsupport::AgentLineServer server(path);
  channel->tick();
  ASSERT_TRUE(channel->isConnected());
  server.pauseReading(true);
  std::thread resume([&server] {
    std::this_thread::sleep_for(2s);
    server.pauseReading(false);
  });
  int sent = 0;
  while (channel->isConnected() && sent < 200'000) {
    channel->sendManualInput("t" + std::to_string(sent), sent);
    ++sent;
  }
  resume.join();
  EXPECT_FALSE(channel->isConnected()) << sent << " lines all waited for";
  EXPECT_EQ(disconnects, 1);
  channel->tick();
  EXPECT_TRUE(channel->isConnected()) << "the next tick connects again";
}

// An agent that writes faster than the host thread works is held up by its
// own socket: while the host thread does nothing, the reader takes no more
// than its backlog's bound beyond what the socket buffers hold; once the
// host thread works, every line is handled and the agent can go on.
TEST_F(CredentialChannel, AnAgentWritingFasterThanTheHostWorksIsHeldUpByItsSocket) {
  testsupport::AgentLineServer server(path);
  int activities = 0;
  channel->onActivity = [&](const std::string&) { ++activities; };
  channel->tick();
  ASSERT_TRUE(until([&] { return server.connectionCount() == 1; }));
  const std::string event = json{{"type", "task.event"}, {"detail", std::string(1000, 'x')}}.dump() + "\n";
  const std::string activity = R"({"type":"agent.activity","task_id":"t1","event":"acting"})" "\n";
  std::string chunk;
  for (int i = 0; i < 63; ++i) chunk += event;
  chunk += activity;
  // Unheld, the reader would take all of it.
  constexpr std::size_t most = 512u << 20;
  const auto sent = server.writeUntilHeldBack(0, chunk, 500ms, most);
  EXPECT_LT(sent, std::size_t(64) << 20) << "the reader kept reading for a host thread that did nothing";
  // Each whole chunk ends with an activity line.
  ASSERT_TRUE(until([&] { return std::size_t(activities) >= sent / chunk.size(); }, 20s));
  EXPECT_TRUE(channel->isConnected());
  // Room again for the agent.
  EXPECT_GT(server.writeUntilHeldBack(0, chunk, 500ms, chunk.size()), 0u);
  channel->stop();
}

// A control line that goes out in part, or not at all, ends the connection
// at once: the agent never reads the rest of a broken line glued to the
// next one, and the next tick runs the loss and connects afresh.
TEST_F(CredentialChannel, AStopThatCannotBeWrittenWholeEndsTheConnection) {
  struct Case {
    const char* name;
    bool closes;  // else it stops reading
  };
  for (const Case c : {Case{"an agent that stops reading", false}, Case{"an agent that closes", true}}) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<testsupport::AgentLineServer>(path);
    channel->tick();
    ASSERT_TRUE(until([&] { return server->connectionCount() == 1 && server->lines(0).size() == 1; }));
    if (c.closes) server->hangUp(0);
    else server->pauseReading(true);
    const json stop = {{"v", 1}, {"type", "agent.stop"}, {"pad", std::string(3000, 's')}};
    int sent = 0;
    while (channel->send(stop) && sent < 100'000) ++sent;
    EXPECT_FALSE(channel->isConnected()) << sent << " stops all written";
    EXPECT_FALSE(channel->send(stop)) << "a line after a broken one";
    server->pauseReading(false);
    ASSERT_TRUE(until([&] { return server->closedByPeer(0); }));
    // Whole lines only, then the end: no line is the remnant of a broken one
    // followed by more.
    for (const auto& line : server->lines(0)) EXPECT_TRUE(json::parse(line, nullptr, false).is_object());
    const int before = disconnects;
    channel->tick();
    EXPECT_EQ(disconnects, before + 1);
    channel->stop();
    server.reset();
  }
}

TEST_F(CredentialChannel, ManualInputIsNotRememberedWhileDisconnected) {
  channel->sendManualInput("t1", 3);
  testsupport::AgentLineServer server(path);
  channel->tick();
  channel->sendManualInput("t2", 4);
  ASSERT_TRUE(until([&] { return server.lines(0).size() == 2; }));
  EXPECT_EQ(json::parse(server.lines(0)[1]),
            (json{{"v", 1}, {"type", "agent.manual_input"}, {"task_id", "t2"}, {"generation", 4}}));
}

}  // namespace
