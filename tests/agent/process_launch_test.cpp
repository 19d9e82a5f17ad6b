// The launcher started as a real child: the fake launcher records what it
// was given, and the host's side watches, writes and ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "agent/process_agent_launcher.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fake launcher script is copied into a fresh directory and started as a real child through
// ProcessAgentLauncher. The child runs on its own time and reports through files named by its pid,
// which the tests poll for. The environment map is handed over at each launch, so a test changes
// it first; its FAKE_AGENT entries steer the script. A failed launch gives a null pointer, which
// callers check before going on. The launcher stays in the fixture because it can also wait for
// the children it started.
class ProcessLaunch : public ::testing::Test {
 protected:
  ProcessLaunch() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/agent-launch-XXXXXX";
    root = ::mkdtemp(name);
    fs::copy_file(FAKE_AGENT_SCRIPT, root / "Brennix");
    environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", root.string()}, {"FAKE_AGENT_DIR", root.string()},
                   {"FAKE_AGENT_MODE", "idle"}};
  }
  ~ProcessLaunch() override { fs::remove_all(root); }

  std::shared_ptr<agent::AgentProcess> launch(bool accountMemory = false) {
    launcher = std::make_unique<agent::ProcessAgentLauncher>(accountMemory, environment);
    auto process = launcher->launch(root / "Brennix");
    EXPECT_TRUE(process) << (process ? "" : process.error());
    return process ? *process : nullptr;
  }
  nlohmann::json record(pid_t pid) {
    const auto path = root / ("start-" + std::to_string(pid) + ".json");
    EXPECT_TRUE(testsupport::waitFor([&] { return fs::exists(path); }, 10s));
    std::ifstream in(path);
    // Parsing without exceptions turns a malformed file into a discarded value instead of a throw.
    return nlohmann::json::parse(in, nullptr, false);
  }
  // A file not yet there reads as an empty string, so this can be polled before the child has
  // written.
  std::string stdinLog(pid_t pid) {
    std::ifstream in(root / ("stdin-" + std::to_string(pid) + ".log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root;
  std::map<std::string, std::string> environment;
  std::unique_ptr<agent::ProcessAgentLauncher> launcher;
};

TEST_F(ProcessLaunch, TheChildGetsTheFilteredEnvironmentTheArgumentAndOnlyStdio) {
  // Names to be dropped stand beside near misses that must pass: MYPYTHON only contains PYTHON,
  // and LD_BIND_NOW shares just the LD_ prefix with the dropped ones. BRENNIX_HOST_MANAGED arrives
  // as "0" and must reach the child as "1".
  for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"OPENROUTER_API_KEY", "k"}, {"PYTHONPATH", "/x"}, {"PYTHON", "p"}, {"MYPYTHON", "kept"},
           {"VIRTUAL_ENV", "/venv"}, {"BRENNIX_HOST_MANAGED", "0"}, {"BRENNIX_OTHER", "x"},
           {"LD_PRELOAD", "/evil.so"}, {"LD_LIBRARY_PATH", "/evil"}, {"LD_AUDIT", "/evil.so"},
           {"LD_BIND_NOW", "1"}, {"GITHUB_TOKEN", "kept"}, {"ODD VALUE", "a=b\tc"}})
    environment[name] = value;
  // What the host itself ignores or blocks must not reach the child.
  auto previousTerm = std::signal(SIGTERM, SIG_IGN);
  // Ignored signals and the signal mask both survive exec, so the child starts with the defaults
  // only if the launch resets them.
  sigset_t block, previousMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &previousMask);
  // A descriptor the host holds open without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);

  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "account memory" : "no account memory");
    auto process = launch(memory);
    ASSERT_TRUE(process);
    auto started = record(process->processIdentifier());
    std::vector<std::string> argv = started["argv"];
    std::vector<std::string> expectedArgv{(root / "Brennix").string()};
    if (memory) expectedArgv.push_back("--account-memory");
    EXPECT_EQ(argv, expectedArgv);
    std::map<std::string, std::string> env = started["env"];
    std::map<std::string, std::string> expected = {
        {"PATH", "/usr/bin:/bin"}, {"HOME", root.string()}, {"FAKE_AGENT_DIR", root.string()},
        {"FAKE_AGENT_MODE", "idle"}, {"MYPYTHON", "kept"}, {"LD_BIND_NOW", "1"}, {"GITHUB_TOKEN", "kept"},
        {"ODD VALUE", "a=b\tc"}, {"BRENNIX_HOST_MANAGED", "1"}};
    EXPECT_EQ(env, expected);
    EXPECT_EQ(started["cwd"], fs::current_path().string());
    std::vector<int> fds;
    for (const auto& fd : started["fds"]) fds.push_back(fd["fd"]);
    // The stray descriptor would survive exec, so its absence shows that the launch keeps
    // inherited descriptors out.
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(started["fds"][0]["target"].get<std::string>().rfind("pipe:", 0), 0u);
    EXPECT_EQ(started["signals"]["SigBlk"], "0000000000000000");
    // SigIgn is a hexadecimal mask in which signal n is bit n - 1. SIGTERM is 15, so bit 14
    // (0x4000) must be clear.
    const auto ignored = std::stoull(started["signals"]["SigIgn"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGTERM - 1)), 0u);
    process->terminate(2s);
    EXPECT_TRUE(testsupport::waitFor([&] { return !process->isRunning(); }, 5s));
  }
  ::close(stray);
  // Mask and disposition belong to the test process, so they are put back for the tests that
  // follow.
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  std::signal(SIGTERM, previousTerm);
}

TEST_F(ProcessLaunch, ClosingThePipeEndsTheChildsInputAndWritingAfterItsEndFailsQuietly) {
  auto process = launch();
  ASSERT_TRUE(process);
  const auto pid = process->processIdentifier();
  ASSERT_TRUE(process->hostPipe()->write({{"type", std::string("gateway.credential")}, {"clear", true}}));
  EXPECT_TRUE(testsupport::waitFor([&] { return stdinLog(pid).size() > 0; }, 10s));
  // The keys come out sorted, clear before type, though they were passed the other way round.
  EXPECT_EQ(stdinLog(pid), "{\"clear\":true,\"type\":\"gateway.credential\"}\n");
  // A reader sees the end of input only when every copy of the write end is closed, so this also
  // shows that the child holds none itself.
  process->hostPipe()->close();
  EXPECT_TRUE(testsupport::waitFor([&] { return fs::exists(root / ("eof-" + std::to_string(pid))); }, 10s))
      << "the child never saw the end of its input";

  auto exiting = launch();
  ASSERT_TRUE(exiting);
  exiting->terminate(2s);
  ASSERT_TRUE(testsupport::waitFor([&] { return !exiting->isRunning(); }, 5s));
  // Under the default disposition a SIGPIPE would end the test process, so the write has to report
  // failure without raising one.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  EXPECT_FALSE(exiting->hostPipe()->write({{"type", std::string("x")}}));
  std::signal(SIGPIPE, previous);
  process->terminate(2s);
}

TEST_F(ProcessLaunch, ExitedResumesEveryWaiterOnceAndAtOnceAfterTheEnd) {
  auto process = launch();
  ASSERT_TRUE(process);
  boost::asio::io_context io;
  int resumed = 0;
  for (int i = 0; i < 2; ++i)
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
      co_await process->exited();
      ++resumed;
    }, boost::asio::detached);
  io.run_for(100ms);
  EXPECT_EQ(resumed, 0);
  process->terminate(2s);
  // restart() clears a stopped state, in which poll() would return without running anything.
  io.restart();
  EXPECT_TRUE(testsupport::waitFor([&] {
    io.poll();
    return resumed == 2;
  }, 5s));
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    co_await process->exited();
    ++resumed;
  }, boost::asio::detached);
  io.restart();
  io.poll();
  // A waiter that comes after the end finishes within a single poll, with no further event to wake
  // it.
  EXPECT_EQ(resumed, 3);
}

TEST_F(ProcessLaunch, AChildThatIgnoresSigtermIsKilledAfterTheGraceAndOneThatObeysIsNot) {
  struct Case {
    const char* name;
    bool ignores;
  };
  for (const auto& c : {Case{"obeys", false}, Case{"ignores", true}}) {
    SCOPED_TRACE(c.name);
    environment["FAKE_AGENT_IGNORE_TERM"] = c.ignores ? "1" : "0";
    // Status 9 is also the number of SIGKILL, so the two expected ends below differ only in their
    // first field.
    environment["FAKE_AGENT_TERM_STATUS"] = "9";
    auto process = launch();
    ASSERT_TRUE(process);
    record(process->processIdentifier());  // its handler is in place
    // The way a child ended is not part of the AgentProcess interface, hence the cast to the
    // concrete type.
    auto* running = dynamic_cast<agent::RunningAgent*>(process.get());
    ASSERT_TRUE(running);
    const auto begun = std::chrono::steady_clock::now();
    process->terminate(600ms);
    ASSERT_TRUE(running->child().waitForEnd(5s));
    const auto took = std::chrono::steady_clock::now() - begun;
    auto end = running->child().end();
    ASSERT_TRUE(end);
    if (c.ignores) {
      EXPECT_EQ(*end, (platform::ChildEnd{false, SIGKILL}));
      EXPECT_GE(took, 600ms);
    } else {
      EXPECT_EQ(*end, (platform::ChildEnd{true, 9}));
      EXPECT_LT(took, 600ms);
    }
  }
}

TEST_F(ProcessLaunch, ALaunchThatCannotExecuteFailsAndClosesItsPipe) {
  // The file can be read but not executed, so the launch fails with EACCES even though the path
  // exists.
  fs::permissions(root / "Brennix", fs::perms::owner_read);
  // Iterating opens a descriptor of its own, which is counted in both calls and so cancels out.
  auto countFds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = countFds();
  agent::ProcessAgentLauncher launcher(false, environment);
  auto process = launcher.launch(root / "Brennix");
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error(), std::strerror(EACCES));
  EXPECT_EQ(countFds(), before);
  EXPECT_FALSE(launcher.launch(root / "missing"));
}

TEST_F(ProcessLaunch, AtTheEndOfTheHostEveryChildEndsWithinTheGrace) {
  environment["FAKE_AGENT_IGNORE_TERM"] = "1";
  auto process = launch();
  ASSERT_TRUE(process);
  record(process->processIdentifier());
  process->terminate(1h);  // its own kill would come far too late
  const auto begun = std::chrono::steady_clock::now();
  // The 500 ms given here must override the hour still pending from terminate.
  launcher->waitForChildren(500ms);
  EXPECT_FALSE(process->isRunning());
  // The bound allows for a slow machine yet stays far below the hour.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
}

}  // namespace
