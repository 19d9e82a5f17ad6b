// The host program with its agent: the real host starts the real launcher,
// which starts the fake runtime; the host probes the runtime's socket, hands
// it the private channel's first line and keeps its authorizations file as
// phones are forgotten; at the end the agent goes with the host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "agent/agent_device_authorizations.hpp"
#include "e2e_agent/host_agent_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::readText;
using e2e_agent::HostAgent;

TEST_F(HostAgent, TheHostRunsItsAgentHandsItTheChannelAndKeepsItsPhonesCurrent) {
  realLauncherWithFakeRuntime();
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity ada;
  ada.name = "Ada's phone";
  phone::TestPhone::Identity bea;
  bea.name = "Bea's phone";
  ASSERT_TRUE(trust(ada));
  ASSERT_TRUE(trust(bea));
  const auto port = listenOnFreePort();
  host_ = startCopy();

  auto runtime = started("python3.12");
  ASSERT_TRUE(runtime) << log();
  EXPECT_EQ((*runtime)["argv"], (std::vector<std::string>{(helper / "Contents/Resources/python/bin/python3.12").string(),
                                                          "-I", "-m", "brennix", "serve"}));
  const auto& env = (*runtime)["env"];
  EXPECT_EQ(env["BRENNIX_HOST_MANAGED"], "1");
  EXPECT_EQ(env["BRENNIX_CONSUMER"], "1");
  EXPECT_EQ(env["BRENNIX_CREDENTIALS"], "stdin");
  std::vector<int> fds;
  for (const auto& fd : (*runtime)["fds"]) fds.push_back(fd["fd"]);
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));

  // The private channel's first line arrives behind the launcher's marker.
  const auto records = root_ / "records";
  const auto pid = pidOf(records, "start-");
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return readText(records / ("stdin-" + pid + ".log")).find("gateway.credential") != std::string::npos; },
      10s));
  EXPECT_EQ(readText(records / ("stdin-" + pid + ".log")), "--channel\n{\"clear\":true,\"type\":\"gateway.credential\"}\n");
  // The host reached the runtime's socket and judged it ready.
  EXPECT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 10s)) << log();
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return readText(records / ("socket-" + pid + ".log")).find("connect") != std::string::npos; }, 5s));

  // Both trusted phones are the agent's.
  const auto adaID = agent::agentDeviceID(ada.key.publicKeyRaw());
  const auto beaID = agent::agentDeviceID(bea.key.publicKeyRaw());
  EXPECT_TRUE(testsupport::waitFor([&] { return authorizedNames().size() == 2; }, 10s));
  EXPECT_EQ(authorizedNames(), (std::map<std::string, std::string>{{adaID, "Ada's phone"}, {beaID, "Bea's phone"}}));
  const auto folder = root_ / "home/Library/Application Support/Brennix";
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "paired-devices.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Ada unpairs herself from the phone: the agent no longer works for her.
  auto phone = connectWhenListening(port, ada);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->authenticateSession(*mac).authenticated()) << log();
  ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::pairingForgotten()));
  EXPECT_TRUE(testsupport::waitFor([&] { return authorizedNames().size() == 1; }, 10s)) << log();
  EXPECT_EQ(authorizedNames(), (std::map<std::string, std::string>{{beaID, "Bea's phone"}}));
  // The phone goes away as an unpaired phone does.
  phone->close();
  phone.reset();
  std::this_thread::sleep_for(300ms);

  // The end of the host ends the launcher, which ends the runtime.
  host_->signal(SIGTERM);
  auto status = host_->wait(10s);
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
  EXPECT_TRUE(testsupport::waitFor([&] { return !fs::exists("/proc/" + pid); }, 5s)) << "the runtime outlived the host";
  host_.reset();
}

TEST_F(HostAgent, ALauncherThatIgnoresSigtermIsKilledWhenTheHostEnds) {
  fakeLauncher();
  environment_["FAKE_AGENT_IGNORE_TERM"] = "1";
  listenOnFreePort();
  host_ = startCopy();
  auto launcher = started("Brennix");
  ASSERT_TRUE(launcher) << log();
  EXPECT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 10s)) << log();
  const auto pid = pidOf(root_ / "records", "start-");

  const auto begun = std::chrono::steady_clock::now();
  host_->signal(SIGTERM);
  auto status = host_->wait(10s);
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 4s) << "the grace was cut short";
  EXPECT_TRUE(testsupport::waitFor([&] { return !fs::exists("/proc/" + pid); }, 3s)) << "the launcher survived";
  host_.reset();
}

TEST_F(HostAgent, APhonesTaskReachesTheAgentAndItsAnswerComesBack) {
  phone::TestPhone::Identity ada;
  ada.name = "Ada's phone";
  std::string pid;
  auto phone = startWithAdaOnceTheAgentAsks(ada, pid);
  ASSERT_TRUE(phone);
  const auto records = root_ / "records";
  auto send = [&](const std::string& text) {
    return phone->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(text.begin(), text.end())}));
  };
  ASSERT_TRUE(send(R"({"type":"agent.stop","task_id":"t0"})"));
  ASSERT_TRUE(send(R"({"type":"task.create","task_id":"t1","goal":"tidy the desk","device_id":"svl:forged"})"));

  std::vector<nlohmann::json> answers;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (answers.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    auto message = phone->receiveSealed(1s);
    if (!message || message->kind != protocol::MessageKind::agentMessage) continue;
    const auto& json = message->payloadAs<protocol::AgentMessagePayload>()->json;
    answers.push_back(nlohmann::json::parse(json.begin(), json.end()));
  }
  ASSERT_EQ(answers.size(), 3u) << log();
  const auto adaID = agent::agentDeviceID(ada.key.publicKeyRaw());
  EXPECT_EQ(answers[0], (nlohmann::json{{"v", 1}, {"type", "error"}, {"code", "forbidden"},
                                        {"message", "Not allowed from the phone."}, {"task_id", "t0"}}));
  EXPECT_EQ(answers[1]["type"], "task.event");
  EXPECT_EQ(answers[1]["device_id"], adaID);
  EXPECT_EQ(answers[1]["seen_relay_received_ms"], true);
  EXPECT_EQ(answers[2], (nlohmann::json{{"type", "task.answer"}, {"task_id", "t1"}, {"text", "done: tidy the desk"}}));
  // The forbidden line never reached the agent.
  EXPECT_EQ(readText(records / ("socket-" + pid + ".log")).find("agent.stop"), std::string::npos);
  phone->close();
  phone.reset();
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s)) << log();
  host_.reset();
}

// What the agent says about a phone's task decides what the input gate
// lets through for that phone: the agent acting holds the phone's input
// back, a wait for the person gives it back, the end of the task frees it.
TEST_F(HostAgent, TheAgentsTaskEventsDecideWhetherThePhonesInputIsLetThrough) {
  testsupport::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
  environment_["DISPLAY"] = xvfb.name();
  phone::TestPhone::Identity ada;
  ada.name = "Ada's phone";
  std::string pid;
  auto phone = startWithAdaOnceTheAgentAsks(ada, pid);
  ASSERT_TRUE(phone);
  const auto records = root_ / "records";
  using State = protocol::InputAuthorityPayload::State;
  // The authority the phone is told next, and any refusal on the way.
  std::vector<protocol::InputRefusedPayload::Reason> refusals;
  auto nextAuthority = [&]() -> std::optional<State> {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = phone->receiveSealed(1s);
      if (!message) continue;
      if (const auto* refused = message->payloadAs<protocol::InputRefusedPayload>()) refusals.push_back(refused->reason);
      if (const auto* authority = message->payloadAs<protocol::InputAuthorityPayload>()) return authority->state;
    }
    return std::nullopt;
  };
  auto script = [&](const nlohmann::json& line) {
    std::ofstream out(records / "control-script", std::ios::app);
    out << line.dump() << "\n";
  };
  const auto adaID = agent::agentDeviceID(ada.key.publicKeyRaw());
  // Admitted with nothing acting.
  ASSERT_EQ(nextAuthority(), State::allowed) << log();
  const std::string task = R"({"type":"task.create","task_id":"t1","goal":"tidy the downloads"})";
  ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(task.begin(), task.end())})));

  // "received" then "acting" for Ada's task: the agent has the Mac.
  EXPECT_EQ(nextAuthority(), State::agentActing) << log();
  ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  // The click is refused before the agent's next line can change the answer.
  const auto refusedBy = std::chrono::steady_clock::now() + 10s;
  while (refusals.empty() && std::chrono::steady_clock::now() < refusedBy) {
    auto message = phone->receiveSealed(1s);
    if (!message) continue;
    if (const auto* refused = message->payloadAs<protocol::InputRefusedPayload>()) refusals.push_back(refused->reason);
  }
  // The agent waits for the person at the Mac: the phone may act.
  script({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "needs_user"}, {"device_id", adaID},
          {"kind", "takeover"}, {"wait", {{"kind", "authentication"}, {"action", "Sign in to the site"}}}});
  EXPECT_EQ(nextAuthority(), State::allowed) << log();
  EXPECT_EQ(refusals, (std::vector{protocol::InputRefusedPayload::Reason::agentActing}));
  // Acting again, for another phone's task: Ada's input meets another's task.
  script({{"type", "agent.activity"}, {"task_id", "t2"}, {"event", "acting"}, {"device_id", "svl:someone-else"}});
  EXPECT_EQ(nextAuthority(), State::otherDeviceTask) << log();
  // The task ends: nothing acts on the Mac.
  script({{"type", "agent.activity"}, {"task_id", "t2"}, {"event", "completed"}});
  EXPECT_EQ(nextAuthority(), State::allowed) << log();

  phone->close();
  phone.reset();
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s)) << log();
  host_.reset();
}

}  // namespace
