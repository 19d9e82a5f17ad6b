/*
 * Builds an app bundle from copied programs, runs the host in it against fake servers, and
 * exchanges sealed messages with it as a phone. The constructor lays out files, SetUp adds the
 * display, sign-in, keys and port, and startHost must succeed before the methods that need a
 * running host. What the runtime does is read back from files under records, found through
 * runtimePid_, which startHost sets and agentLines, killHostAndAgent and TearDown rely on.
 */
#include "e2e_agent_account/agent_account_host.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "agent/agent_device_authorizations.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"

namespace e2e_agent_account {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using testsupport::readText;

// The empty check matters: "/proc/" itself exists, so an empty pid would otherwise count as alive.
bool alive(const std::string& pid) { return !pid.empty() && fs::exists("/proc/" + pid); }

// The parent of a live process; empty when it is gone.
std::string parentOf(const std::string& pid) {
  const auto stat = readText("/proc/" + pid + "/stat");
  // The process name sits in parentheses and may itself hold spaces or a ')', so the last one is
  // taken. In "812 (a) b) S 640" it is at index 9, and reading from index 11 gives state "S" and
  // parent "640".
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 2));
  std::string state, parent;
  rest >> state >> parent;
  return parent;
}

}  // namespace

AgentAccountHost::AgentAccountHost() {
  const auto helper = bundle / "Contents/Helpers/MacTavrin Agent.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(helper / "Contents/MacOS");
  fs::create_directories(helper / "Contents/Resources/python/bin");
  // startHost iterates over this directory, which would throw if it did not exist yet.
  fs::create_directories(records);
  // Copies: both programs find their bundles from their own executables.
  fs::copy_file(MACTAVRIN_PATH, bundle / "Contents/MacOS/mactavrin");
  fs::copy_file(HOST_INFO_PATH, bundle / "Contents/Info.json");
  fs::copy_file(BRENNIX_PATH, helper / "Contents/MacOS/Brennix");
  fs::copy_file(FAKE_AGENT_SCRIPT, helper / "Contents/Resources/python/bin/python3.12");
  environment_["FAKE_AGENT_DIR"] = records.string();
  environment_["FAKE_AGENT_MODE"] = "serve";
  // Lapsing authorizations and grants are looked at every second.
  environment_["MACTAVRIN_ACCESS_SWEEP_SECONDS"] = "1";
  ada.name = "Ada's phone";
}

void AgentAccountHost::SetUp() {
  ASSERT_TRUE(xvfb.running());
  environment_["DISPLAY"] = xvfb.name();
  e2e_account::configureBundle(bundle / "Contents/Info.json", server, assertions, environment_);
  owner = e2e_account::signInOwner(server, keychain_);
  ASSERT_TRUE(owner);
  mac = macIdentity();
  ASSERT_TRUE(mac);
  ASSERT_TRUE(trust(ada));
  port = listenOnFreePort();
}

void AgentAccountHost::TearDown() {
  if (host_) {
    host_->signal(SIGTERM);
    host_->wait(8s);
    host_.reset();
  }
  // The runtime is a process of its own and can outlast the host, so it is killed separately if it
  // is still there.
  if (alive(runtimePid_)) ::kill(std::stoi(runtimePid_), SIGKILL);
}

void AgentAccountHost::startHost() {
  // Start records of earlier runtimes stay in the directory, so the previous pid is remembered and
  // skipped below, as are pids that are no longer alive.
  const auto before = runtimePid_;
  host_ = std::make_unique<e2e_input::HostChild>(
      std::vector<std::string>{(bundle / "Contents/MacOS/mactavrin").string()}, environment_, root_ / "host.log");
  // The runtime this start brought.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        for (const auto& entry : fs::directory_iterator(records)) {
          const auto name = entry.path().filename().string();
          if (!name.starts_with("start-") || entry.path().extension() != ".json") continue;
          // "start-4711.json" has its dot at index 10, so 10 - 6 = 4 characters are taken from
          // index 6: "4711".
          const auto pid = name.substr(6, name.find('.') - 6);
          if (pid == before || !alive(pid)) continue;
          runtimePid_ = pid;
          return true;
        }
        return false;
      },
      30s))
      << log();
  ASSERT_TRUE(logShows("remote access: signed in", 30s)) << log();
  // The control connection is the one that asked for the permissions.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        // agentLines reads the log named after runtimePid_, so the pid must have been found first.
        for (const auto& line : agentLines())
          if (line.value("type", "") == "agent.permissions") return true;
        return false;
      },
      30s))
      << log();
  // The Mac's agent key is registered, so that it can sign.
  ASSERT_TRUE(testsupport::waitFor([&] { return server.requestCount(backend::FakeAgentGateway::tokenPath) > 0; }, 30s))
      << log();
}

void AgentAccountHost::killHostAndAgent() {
  // Read before anything is killed: the launcher is known only as the runtime's parent, and that
  // is lost once the runtime is gone. Needs a host started by startHost, as host_ is used
  // unchecked.
  const auto launcher = alive(runtimePid_) ? parentOf(runtimePid_) : std::string();
  host_->signal(SIGKILL);
  host_->wait(5s);
  host_.reset();
  if (alive(launcher)) ::kill(std::stoi(launcher), SIGKILL);
  if (alive(runtimePid_)) ::kill(std::stoi(runtimePid_), SIGKILL);
  // runtimePid_ keeps its old value, which the next startHost uses to tell the new runtime from
  // this one.
  testsupport::waitFor([&] { return !alive(runtimePid_); }, 5s);
}

bool AgentAccountHost::logShows(const std::string& text, std::chrono::milliseconds limit) {
  return testsupport::waitFor([&] { return log().find(text) != std::string::npos; }, limit);
}

// Null if the connection, the authentication or the wait for the first status fails. Messages of
// other kinds that arrive before that status are read and dropped.
std::unique_ptr<phone::TestPhone> AgentAccountHost::connectPhone(std::chrono::seconds lifetime) {
  auto phone = connectWhenListening(port, ada);
  if (!phone) return nullptr;
  phone::TestPhone::SessionOptions options;
  options.claimAccountTag = owner->tag;
  // The lifetime runs from here, so authentication and the wait for the status use some of it up:
  // with 20s and a status after 2s, about 18s are left on return.
  options.accountAssertion =
      assertions.issue(owner->tag, ada.key.publicKeyRaw(), std::chrono::system_clock::now(), lifetime);
  if (!phone->authenticateSession(*mac, options).authenticated()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(10s);
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = phone->receiveSealed(500ms);
    if (message && message->kind == protocol::MessageKind::macStatus) return phone;
  }
  return nullptr;
}

// Reads and discards messages until the wanted one, so a test can't look for those afterwards.
bool AgentAccountHost::untilAgentActs(phone::TestPhone& phone) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(15s);
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = phone.receiveSealed(500ms);
    const auto* authority = message ? message->payloadAs<protocol::InputAuthorityPayload>() : nullptr;
    if (authority && authority->state == protocol::InputAuthorityPayload::State::agentActing) return true;
  }
  return false;
}

// True tells only that the message was sent, not that the agent took up the task.
bool AgentAccountHost::sendTask(phone::TestPhone& phone, const std::string& task, const std::string& goal) {
  const auto text = nlohmann::json{{"type", "task.create"}, {"task_id", task}, {"goal", goal}}.dump();
  return phone.sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(text.begin(), text.end())}));
}

void AgentAccountHost::script(const nlohmann::json& line) {
  // Appending keeps earlier lines, and dump() without indentation puts each message on a single
  // line.
  std::ofstream out(records / "control-script", std::ios::app);
  out << line.dump() << "\n";
}

std::vector<nlohmann::json> AgentAccountHost::agentLines() const {
  std::vector<nlohmann::json> lines;
  std::istringstream log(readText(records / ("socket-" + runtimePid_ + ".log")));
  for (std::string line; std::getline(log, line);) {
    if (!line.starts_with("line ")) continue;
    // Parsing without exceptions turns a malformed or half-written line into a discarded value,
    // which is not an object and so is left out.
    auto json = nlohmann::json::parse(line.substr(5), nullptr, false);
    if (json.is_object()) lines.push_back(std::move(json));
  }
  return lines;
}

// Derived from the same public key that connectPhone has the assertion issued for.
std::string AgentAccountHost::phoneAgentID() const { return agent::agentDeviceID(ada.key.publicKeyRaw()); }

}  // namespace e2e_agent_account
