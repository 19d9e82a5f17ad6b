// A runtime that floods the host, and one that a killed host left behind,
// through the built host, launcher and fake runtime. Under a flood the
// host's memory stays under a fixed ceiling while a phone's pings keep
// answering, the memory comes back after a burst, and a runtime that keeps
// on flooding is ended and restarted as the supervisor's rules say. A host
// that is killed takes its launcher and runtime with it, and a host started
// beside a launcher left from a killed one ends it first.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent_orphans.hpp"
#include "agent/agent_socket.hpp"
#include "e2e_agent/host_agent_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e_agent::HostAgent;
using testsupport::readText;

// Generous ceilings: an unbounded host grew by gigabytes within a minute.
// AddressSanitizer keeps up to 256 MiB of freed memory in quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr double ceilingMiB = 1024;
constexpr double afterBurstMiB = 512;
#else
constexpr double ceilingMiB = 256;
constexpr double afterBurstMiB = 48;
#endif

double rssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Gone, or ended and waiting to be reaped.
bool gone(pid_t pid) {
  const auto stat = readText("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || agent::procStatState(stat) == 'Z';
}

pid_t parentOf(pid_t pid) {
  return agent::procStatParent(readText("/proc/" + std::to_string(pid) + "/stat")).value_or(-1);
}

class HostAgentFlood : public HostAgent {
 protected:
  fs::path records() const { return root_ / "records"; }
  // The runtimes started so far.
  std::size_t runtimeStarts() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(records())) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path());
      auto record = nlohmann::json::parse(in, nullptr, false);
      count += record.is_object() && record["argv"][0].get<std::string>().ends_with("python3.12");
    }
    return count;
  }
  std::size_t logged(std::string_view text) {
    const auto all = log();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  // Pings the Mac until `done`, each answered within a second, and keeps the
  // host's largest memory meanwhile in `peak`; false when a ping went
  // unanswered or `limit` passed first.
  template <typename Done>
  bool pingUntil(phone::TestPhone& phone, Done done, double& peak, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "never came";
        return false;
      }
      if (!phone.answersPing(token_++, 1s)) {
        ADD_FAILURE() << "a ping went unanswered for a second\n" << log();
        return false;
      }
      peak = std::max(peak, rssMiB(host_->pid()));
    }
    return true;
  }
  void trigger(const std::string& file, const std::string& text) {
    {
      std::ofstream out(records() / (file + ".tmp"));
      out << text;
    }
    fs::rename(records() / (file + ".tmp"), records() / file);
  }

  // Ada's phone, authenticated once the agent asks and answered once; the
  // host's memory at that moment goes to `baseline_`.
  std::unique_ptr<phone::TestPhone> startWithAda(std::string& pid) {
    phone::TestPhone::Identity ada;
    ada.name = "Ada's phone";
    auto phone = startWithAdaOnceTheAgentAsks(ada, pid);
    if (!phone) return nullptr;
    if (!phone->answersPing(token_++, 10s)) {
      ADD_FAILURE() << "no first ping\n" << log();
      return nullptr;
    }
    baseline_ = rssMiB(host_->pid());
    return phone;
  }
  // Ended like any agent that ends after being ready, with one line:
  // restarted after the first back-off, and the new one does not flood.
  void expectEndedOnceAndRestarted(const std::string& pid) {
    EXPECT_TRUE(testsupport::waitFor([&] { return gone(std::stoi(pid)); }, 15s)) << log();
    EXPECT_TRUE(testsupport::waitFor([&] { return logged("Agent ready in") == 2; }, 30s)) << log();
    EXPECT_EQ(runtimeStarts(), 2u);
    EXPECT_EQ(logged(floodLine), 1u) << log();
  }

  static constexpr std::string_view floodLine = "Brennix floods the host with lines; ending it";
  std::uint64_t token_ = 1;
  double baseline_ = 0;
};

TEST_F(HostAgentFlood, ABurstOnTheControlConnectionIsHeldBackAndItsMemoryComesBack) {
  std::string pid;
  auto phone = startWithAda(pid);
  ASSERT_TRUE(phone);
  const double baseline = baseline_;

  // Four seconds: a burst, shorter than any flood.
  trigger("flood-control", "4");
  const auto done = records() / ("flood-done-" + pid + "-control");
  double peak = baseline;
  ASSERT_TRUE(pingUntil(*phone, [&] { return fs::exists(done); }, peak));
  EXPECT_GT(std::stoull(readText(done)), 8u << 20) << "the runtime hardly flooded";
  EXPECT_LT(peak, baseline + ceilingMiB) << "from " << baseline << " MiB";
  EXPECT_TRUE(testsupport::waitFor([&] { return rssMiB(host_->pid()) < baseline + afterBurstMiB; }, 30s))
      << rssMiB(host_->pid()) << " MiB after the burst, " << baseline << " before";
  EXPECT_TRUE(phone->answersPing(token_++, 1s));
  // A burst is no flood: the runtime goes on.
  EXPECT_EQ(runtimeStarts(), 1u);
  EXPECT_EQ(logged("floods the host"), 0u) << log();
  EXPECT_FALSE(gone(std::stoi(pid)));
  phone->close();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostAgentFlood, ARuntimeThatKeepsFloodingItsControlConnectionIsEndedAndRestarted) {
  std::string pid;
  auto phone = startWithAda(pid);
  ASSERT_TRUE(phone);
  const double baseline = baseline_;

  trigger("flood-control", "600");
  double peak = baseline;
  ASSERT_TRUE(pingUntil(*phone, [&] { return logged(floodLine) > 0; }, peak));
  EXPECT_LT(peak, baseline + ceilingMiB) << "from " << baseline << " MiB";
  expectEndedOnceAndRestarted(pid);
  EXPECT_TRUE(phone->answersPing(token_++, 1s));
  phone->close();
  EXPECT_TRUE(stopsCleanly()) << log();
}

// One phone's task connection flooded: while that phone takes nothing the
// agent is held up and the host stays small; once it reads, the flood is
// the agent's and ends it. Another phone's pings answer throughout.
TEST_F(HostAgentFlood, ARuntimeFloodingAPhonesTaskIsHeldUpByThatPhoneThenEndedAndRestarted) {
  phone::TestPhone::Identity bea;
  bea.name = "Bea's phone";
  ASSERT_TRUE(trust(bea));
  std::string pid;
  auto flooded = startWithAda(pid);
  ASSERT_TRUE(flooded);
  const double baseline = baseline_;
  const auto mac = macIdentity();
  auto pinger = connectWhenListening(std::stoi(environment_["MACTAVRIN_LISTEN_PORT"]), bea);
  ASSERT_TRUE(pinger && pinger->authenticateSession(*mac).authenticated()) << log();
  ASSERT_TRUE(pinger->answersPing(token_++, 10s)) << log();

  const std::string task = R"({"type":"task.create","task_id":"t1","goal":"flood:600"})";
  ASSERT_TRUE(flooded->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(task.begin(), task.end())})));
  double peak = baseline;
  int pings = 0;
  ASSERT_TRUE(pingUntil(*pinger, [&] { return ++pings > 40; }, peak));
  EXPECT_LT(peak, baseline + ceilingMiB) << "from " << baseline << " MiB, with a phone that takes nothing";
  EXPECT_EQ(logged("floods the host"), 0u) << "a phone that takes nothing is not the agent's flood\n" << log();

  std::atomic<std::size_t> received = 0;
  // Stopped and joined however the test ends.
  std::jthread reader([&](std::stop_token stop) {
    // Its own pings now and then keep its link from falling silent.
    auto lastPing = std::chrono::steady_clock::now();
    for (std::uint64_t token = 1u << 30; !stop.stop_requested();) {
      if (std::chrono::steady_clock::now() - lastPing > 1s) {
        (void)flooded->sendSealed(protocol::ProtocolMessage::ping(token++));
        lastPing = std::chrono::steady_clock::now();
      }
      if (auto message = flooded->receiveSealed(200ms); message && message->kind == protocol::MessageKind::agentMessage)
        ++received;
    }
  });
  ASSERT_TRUE(pingUntil(*pinger, [&] { return logged(floodLine) > 0; }, peak));
  EXPECT_LT(peak, baseline + ceilingMiB) << "from " << baseline << " MiB";
  EXPECT_GT(received.load(), 1000u) << "the phone hardly read";
  expectEndedOnceAndRestarted(pid);
  reader.request_stop();
  reader.join();
  flooded->close();
  EXPECT_TRUE(pinger->answersPing(token_++, 1s));
  pinger->close();
  EXPECT_TRUE(stopsCleanly()) << log();
}

// Killed, the host leaves neither its launcher nor the runtime behind, even
// a runtime that ignores SIGTERM.
class KilledHost : public HostAgentFlood, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledHost, LeavesNoLauncherOrRuntime) {
  if (GetParam()) environment_["FAKE_AGENT_IGNORE_TERM"] = "1";
  realLauncherWithFakeRuntime();
  listenOnFreePort();
  host_ = startCopy();
  ASSERT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 15s)) << log();
  const pid_t runtime = std::stoi(pidOf(records(), "start-"));
  const pid_t launcher = parentOf(runtime);
  ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(launcher) + "/exe"),
            fs::canonical(helper / "Contents/MacOS/Brennix"));

  host_->signal(SIGKILL);
  ASSERT_TRUE(host_->wait(10s));
  host_.reset();
  EXPECT_TRUE(testsupport::waitFor([&] { return gone(launcher) && gone(runtime); }, 20s))
      << "launcher " << (gone(launcher) ? "gone" : "left") << ", runtime " << (gone(runtime) ? "gone" : "left");
}

INSTANTIATE_TEST_SUITE_P(Runtimes, KilledHost, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ARuntimeThatIgnoresSigterm" : "ARuntimeThatEndsOnSigterm");
});

// A launcher with its runtime, left running by a host that was killed before
// it could end them (as one without a parent-death signal was): the next
// host ends both before it starts its own, and adopts nothing.
TEST_F(HostAgentFlood, AHostStartedBesideAnOrphanedLauncherEndsIt) {
  realLauncherWithFakeRuntime();
  auto environment = environment_;
  environment["BRENNIX_HOST_MANAGED"] = "1";
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = (helper / "Contents/MacOS/Brennix").string();
  char* argv[] = {program.data(), nullptr};
  // Twice forked, so that its parent is gone as a killed host is.
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::waitpid(middle, nullptr, 0);
  const auto socket = (root_ / "home/Library/Application Support/Brennix/agent.sock").string();
  ASSERT_TRUE(testsupport::waitFor([&] { return agent::agentSocketAcceptsConnections(socket); }, 15s));
  const pid_t runtime = std::stoi(pidOf(records(), "start-"));
  const pid_t launcher = parentOf(runtime);
  ASSERT_NE(launcher, ::getpid());

  listenOnFreePort();
  host_ = startCopy();
  EXPECT_TRUE(testsupport::waitFor([&] { return gone(launcher) && gone(runtime); }, 20s)) << log();
  EXPECT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 20s)) << log();
  EXPECT_EQ(log().find("already serving"), std::string::npos) << log();
  EXPECT_NE(log().find("Ending a Brennix left running by a copy of Tavrin that is gone"), std::string::npos) << log();
  EXPECT_EQ(runtimeStarts(), 2u);
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
