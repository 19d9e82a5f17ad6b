// A phone's Live Activity for its task, end to end: the phone sends its
// push token, the fake backend receives the signed pushes in order as the
// task changes, each with a higher timestamp; the host is killed mid-task
// and its agent with it, and when the host comes back the registration it
// saved is closed once the grace after launch has passed, with a timestamp
// still above the last one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_agent_account/agent_account_host.hpp"
#include "support/backend/fake_live_activity.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e_agent_account::AgentAccountHost;

class LiveActivityHost : public AgentAccountHost {
 protected:
  void SetUp() override {
    // Evaluated every second, so that the grace's end shows within a second.
    environment_["MACTAVRIN_LIVE_ACTIVITY_WATCHDOG_SECONDS"] = "1";
    AgentAccountHost::SetUp();
    // The backend trusts the key the host registers, for its account.
    gateway.onRegistered([this](const backend::FakeAgentGateway::Registration& r) {
      pushes.registerAgentOfUser({r.macID, r.publicKey, r.accessToken}, r.userID);
    });
  }

  struct Received {
    std::string event;
    std::int64_t timestamp;
    std::string token;
  };
  std::vector<Received> received() const {
    std::vector<Received> out;
    for (const auto& text : pushes.pushes()) {
      const auto push = nlohmann::json::parse(text);
      out.push_back({push["event"], push["timestamp"], push["token"]});
    }
    return out;
  }

  // The registrations the host saved, as its file holds them ("" before any).
  std::string savedRegistrations() const {
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "data"))
      if (entry.path().filename() == "LiveActivities.json") {
        std::ifstream in(entry.path());
        return {std::istreambuf_iterator<char>(in), {}};
      }
    return {};
  }
  // Whether the host holds what the phone's activity for `taskID` shows:
  // only then is the task's next change one the phone has not seen.
  bool holdsWhatThePhoneShows(const std::string& taskID) const {
    const auto saved = nlohmann::json::parse(savedRegistrations(), nullptr, false);
    if (!saved.is_array()) return false;
    for (const auto& entry : saved)
      if (entry.value("taskID", "") == taskID && entry.contains("state")) return true;
    return false;
  }

  // The phone's Live Activity token for a task, every byte `fill`.
  static protocol::ProtocolMessage tokenFor(const std::string& taskID, std::uint8_t fill) {
    protocol::LiveActivityTokenPayload token;
    token.taskID = taskID;
    token.token = protocol::Bytes(32, fill);
    token.bundleID = "dev.tavrin.phone";
    token.sentAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return protocol::ProtocolMessage::liveActivityToken(token);
  }

  backend::FakeLiveActivityPush pushes{server};
};

TEST_F(LiveActivityHost, PushesFollowTheTaskAndARestoredRegistrationClosesAfterTheGrace) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto phone = connectPhone(3600s);
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(sendTask(*phone, "t1", "sort the invoices"));
  // The phone's activity starts from the agent's first lines for the task.
  ASSERT_TRUE(untilAgentActs(*phone)) << log();
  ASSERT_TRUE(phone->sendSealed(tokenFor("t1", 0xA7)));
  // The phone started its activity with what it shows now.
  ASSERT_TRUE(logShows("live activity followed (1 in all)")) << log();

  // The task changes: a wait for the person, then work again.
  script({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "needs_user"}, {"device_id", phoneAgentID()},
          {"kind", "question"}, {"message", "Which folder?"}});
  ASSERT_TRUE(testsupport::waitFor([&] { return received().size() >= 1; }, 10s)) << log();
  script({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "acting"}, {"device_id", phoneAgentID()},
          {"activity", "working"}, {"detail", "Move the invoices"}});
  ASSERT_TRUE(testsupport::waitFor([&] { return received().size() >= 2; }, 10s)) << log();
  std::this_thread::sleep_for(1500ms);
  const auto before = received();
  std::string tokenText;
  for (int i = 0; i < 32; ++i) tokenText += "a7";
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].event, "update") << i;
    EXPECT_EQ(before[i].token, tokenText) << i;
    if (i > 0) {
      EXPECT_GT(before[i].timestamp, before[i - 1].timestamp) << i;
    }
  }
  phone->close();
  phone.reset();

  // The host dies mid-task with its agent; nothing runs the task any more,
  // and the new runtime must not replay the old one's lines.
  ASSERT_NO_FATAL_FAILURE(killHostAndAgent());
  fs::remove(records / "control-script");
  const auto saved = savedRegistrations();
  ASSERT_FALSE(saved.empty()) << "the registration was saved for the relaunch";
  const auto relaunched = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(startHost());
  EXPECT_TRUE(logShows("live activities from before the relaunch: 1")) << log();

  ASSERT_TRUE(testsupport::waitFor([&] { return received().size() > before.size(); }, 45s))
      << saved << "\n" << log();
  const auto closedAfter = std::chrono::steady_clock::now() - relaunched;
  EXPECT_GE(closedAfter, 20s) << "closed within the grace";
  EXPECT_TRUE(logShows("live activity closed: its task no longer runs on this Mac")) << log();
  std::this_thread::sleep_for(1500ms);
  const auto after = received();
  ASSERT_EQ(after.size(), before.size() + 1) << log();
  EXPECT_EQ(after.back().event, "end");
  EXPECT_EQ(after.back().token, tokenText) << "the restored registration's own token";
  EXPECT_GT(after.back().timestamp, before.back().timestamp) << "timestamps rise across the relaunch";
}

// A host whose input display is missing still hears the phone's token on
// its control link and pushes the task's changes to it.
class LiveActivityWithoutInputDisplay : public LiveActivityHost {
 protected:
  void SetUp() override {
    LiveActivityHost::SetUp();
    environment_.erase("DISPLAY");
  }
};

TEST_F(LiveActivityWithoutInputDisplay, TheTokenIsFollowedAndPushedTo) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_TRUE(logShows("remote input is refused")) << log();
  auto phone = connectPhone(3600s);
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(sendTask(*phone, "t1", "sort the invoices"));
  // No input path reports the agent acting here; the runtime's answer to
  // the phone comes on another connection than its task lines, and may
  // reach the host first.
  bool answered = false;
  for (int i = 0; i < 30 && !answered; ++i) {
    auto message = phone->receiveSealed(500ms);
    const auto* agent = message ? message->payloadAs<protocol::AgentMessagePayload>() : nullptr;
    answered = agent && protocol::toString(agent->json).find("task.event") != std::string::npos;
  }
  ASSERT_TRUE(answered) << log();
  ASSERT_TRUE(phone->sendSealed(tokenFor("t1", 0xB3)));
  ASSERT_TRUE(logShows("live activity followed (1 in all)")) << log();
  // A task the host first finds just after the token is taken as what the
  // phone shows, unpushed; the change below must come after that finding,
  // not be merged into it.
  ASSERT_TRUE(testsupport::waitFor([&] { return holdsWhatThePhoneShows("t1"); }, 10s))
      << savedRegistrations() << "\n" << log();

  script({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "needs_user"}, {"device_id", phoneAgentID()},
          {"kind", "question"}, {"message", "Which folder?"}});
  ASSERT_TRUE(testsupport::waitFor([&] { return received().size() >= 1; }, 10s)) << log();
  std::string tokenText;
  for (int i = 0; i < 32; ++i) tokenText += "b3";
  EXPECT_EQ(received().front().token, tokenText);
  phone->close();
}

}  // namespace
