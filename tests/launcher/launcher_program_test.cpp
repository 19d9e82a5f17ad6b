// The launcher program itself, copied into a temporary bundle beside a fake
// runtime: what the runtime is given, what the launcher says, how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "launcher/provider_credentials.hpp"
#include "security/keychain/file_keychain.hpp"
#include "support/wait_for.hpp"
#include "support/text_file.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::readText;

// The launcher as a child: exact environment, a pipe on its stdin, its
// stdout and stderr in files.
class LauncherRun {
 public:
  LauncherRun(const fs::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const fs::path& outputs) : outputs_(outputs) {
    // O_CLOEXEC closes both pipe ends at exec, while the copy that dup2 puts on descriptor 0 stays
    // open. Otherwise the launcher would hold a write end of its own stdin and never see its end.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      // Opened without O_CLOEXEC, so the launcher also inherits these two extra descriptors; the
      // check that the runtime has only 0, 1 and 2 covers them too. O_TRUNC means a later run with
      // the same folder replaces the earlier output.
      int out = ::open((outputs / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((outputs / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> argv{program.string()};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<std::string> envText;
      for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
      // The pointers lead into argv and envText, so both must be complete before this and live
      // until execve, which also needs the closing null. If execve returns, _exit ends the child
      // without running the test program's own exit handlers.
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      for (auto& s : envText) e.push_back(s.data());
      e.push_back(nullptr);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  // Kills and reaps only a child that was not reaped yet; after that its process id may belong to
  // another process.
  ~LauncherRun() {
    closeInput();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // One call must take the whole text. The pipe blocks when it is full, so a long text waits here
  // until the launcher reads.
  void write(const std::string& text) { EXPECT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size())); }
  // Resetting to -1 makes a second call harmless, such as the one from the destructor, when the
  // number may already belong to another file.
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status, or -1 when it did not exit within the limit.
  int wait(std::chrono::milliseconds limit = 10s) {
    // Polls without blocking so that the limit can hold. waitpid reports a child only once, so the
    // status is stored and later polls rely on it.
    testsupport::waitFor([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      return status_.has_value();
    }, limit);
    // A child ended by a signal also gives -1, which the test that kills the launcher relies on.
    if (!status_ || !WIFEXITED(*status_)) return -1;
    return WEXITSTATUS(*status_);
  }
  // This may reap the child itself, so it stores the status for a later wait and for the
  // destructor.
  bool running() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  std::string standardError() const { return readText(outputs_ / "stderr"); }
  std::string standardOutput() const { return readText(outputs_ / "stdout"); }

 private:
  fs::path outputs_;
  pid_t pid_ = -1;
  int input_ = -1;
  // The raw waitpid status, empty until the child was reaped. Once set, neither wait, running nor
  // the destructor may treat the process id as live.
  std::optional<int> status_;
};

class LauncherProgram : public ::testing::Test {
 protected:
  LauncherProgram() {
    char name[] = "/tmp/launcher-XXXXXX";
    root = ::mkdtemp(name);
    bundle = root / "MacTavrin Agent.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(root / "home");
    fs::create_directories(root / "records");
    // A copy: the launcher finds its bundle from its own executable.
    fs::copy_file(BRENNIX_PATH, bundle / "Contents/MacOS/Brennix");
    // This is the launcher's entire environment, as nothing from the test process is added. Tests
    // change it before they call run.
    environment = {{"PATH", "/usr/bin:/bin"},
                   {"HOME", (root / "home").string()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"FAKE_AGENT_DIR", (root / "records").string()},
                   {"FAKE_AGENT_MODE", "idle"}};
  }
  ~LauncherProgram() override { fs::remove_all(root); }

  // Puts the fake runtime at the bundle path where the launcher looks for its own Python.
  void shipped() {
    fs::create_directories(bundle / "Contents/Resources/python/bin");
    fs::copy_file(FAKE_AGENT_SCRIPT, bundle / "Contents/Resources/python/bin/python3.12");
  }
  // Only a path whose file name is exactly "python" gets a fake runtime. Any other, such as
  // missing/python3, is just written to the configuration and so points at nothing.
  void development(const fs::path& python) {
    fs::create_directories(root / "project");
    if (python.filename() == "python") {
      fs::create_directories(python.parent_path());
      fs::copy_file(FAKE_AGENT_SCRIPT, python);
    }
    nlohmann::json info = {{"BrennixDevelopmentPython", python.string()},
                           {"BrennixDevelopmentProject", (root / "project").string()}};
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the launcher starts.
    std::ofstream(bundle / "Contents/Info.json") << info.dump();
  }
  // Opens the file store below XDG_DATA_HOME that the launcher uses too, so a test can plant keys
  // beforehand and see afterwards what was stored.
  security::KeychainStore keychain() {
    return security::KeychainStore("dev.tavrin.brennix.credentials", std::nullopt,
                                   std::make_shared<security::FileKeychain>(root / "data/MacTavrin/keychain"));
  }
  std::unique_ptr<LauncherRun> run(const std::vector<std::string>& args = {}) {
    return std::make_unique<LauncherRun>(bundle / "Contents/MacOS/Brennix", args, environment, root);
  }
  // The runtime's start record, once it is there.
  nlohmann::json runtimeStart() {
    // Waits up to ten seconds and gives null JSON if no record appears, which the tests check
    // first. It takes any start record in the folder, so an old one must be cleared away before a
    // second run.
    std::optional<fs::path> found;
    testsupport::waitFor([&] {
      for (const auto& entry : fs::directory_iterator(root / "records"))
        if (entry.path().filename().string().starts_with("start-") && entry.path().extension() == ".json")
          found = entry.path();
      return found.has_value();
    }, 10s);
    if (!found) return {};
    std::ifstream in(*found);
    return nlohmann::json::parse(in, nullptr, false);
  }

  fs::path root;
  fs::path bundle;
  std::map<std::string, std::string> environment;
  const std::string permissionLine = "Brennix: accessibility=false screen_recording=false post_events=false\n";
};

TEST_F(LauncherProgram, AShippedBuildStartsItsRuntimeAndRelaysTheHostChannel) {
  shipped();
  environment["BRENNIX_HOST_MANAGED"] = "1";
  // This variable and PYTHONPATH are set only to be filtered: neither may reach the runtime.
  environment["OPENROUTER_API_KEY"] = "leak";
  environment["PYTHONPATH"] = "/x";
  environment["FAKE_AGENT_TERM_STATUS"] = "7";
  // A key that must not be handed over, as the empty list in the last stderr line confirms.
  ASSERT_EQ(launcher::storeCredential(keychain(), "ANTHROPIC_API_KEY", protocol::asBytes("never")), 0);
  auto launcher = run({"--account-memory", "--import-credentials"});
  auto start = runtimeStart();
  ASSERT_FALSE(start.is_null()) << launcher->standardError();
  const auto agentFolder = root / "home/Library/Application Support/Brennix";
  EXPECT_EQ(start["argv"], (std::vector<std::string>{(bundle / "Contents/Resources/python/bin/python3.12").string(), "-I",
                                                     "-m", "brennix", "serve", "--account-memory",
                                                     "--import-credentials"}));
  EXPECT_EQ(start["cwd"], agentFolder.string());
  EXPECT_EQ(fs::status(agentFolder).permissions(), fs::perms::owner_all);
  std::map<std::string, std::string> env = start["env"];
  // The runtime must get the launcher's environment less the two filtered names plus the five
  // added ones. Whole maps are compared, so any further variable fails the test.
  auto expected = environment;
  expected.erase("OPENROUTER_API_KEY");
  expected.erase("PYTHONPATH");
  expected.merge(std::map<std::string, std::string>{{"PYTHONDONTWRITEBYTECODE", "1"}, {"BRENNIX_CONSUMER", "1"},
                                                    {"DO_NOT_TRACK", "1"}, {"PYTHONUNBUFFERED", "1"},
                                                    {"BRENNIX_CREDENTIALS", "stdin"}});
  EXPECT_EQ(env, expected);
  std::vector<int> fds;
  for (const auto& fd : start["fds"]) fds.push_back(fd["fd"]);
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
  // The mask of blocked signals survives fork and exec, so a launcher that blocks signals for
  // itself must clear the mask before it starts the runtime, or the runtime would not get SIGTERM.
  EXPECT_EQ(start["signals"]["SigBlk"], "0000000000000000");

  // A consumer build hands no keys; the marker line comes first.
  const auto records = root / "records";
  // The record is named start-<pid>.json; dropping the six characters of "start-" leaves the id
  // that the stdin and eof names use as well.
  std::string pid;
  for (const auto& entry : fs::directory_iterator(records))
    if (entry.path().extension() == ".json") pid = entry.path().stem().string().substr(6);
  launcher->write("{\"type\":\"gateway.credential\",\"clear\":true}\n");
  // A line of 5000 characters is missing from the expected log: it is dropped whole, and the lines
  // after it still get through.
  launcher->write(std::string(5000, 'x') + "\n");
  // "unfinished" has no newline and must not be relayed, not even when the input closes.
  launcher->write("last\nunfinished");
  // Waits for the last full line before closing the input, so that the end-of-file check below is
  // about the closing alone.
  EXPECT_TRUE(testsupport::waitFor([&] { return readText(records / ("stdin-" + pid + ".log")).ends_with("last\n"); }, 10s));
  launcher->closeInput();
  EXPECT_TRUE(testsupport::waitFor([&] { return fs::exists(records / ("eof-" + pid)); }, 10s));
  EXPECT_EQ(readText(records / ("stdin-" + pid + ".log")),
            "--channel\n{\"type\":\"gateway.credential\",\"clear\":true}\nlast\n");
  EXPECT_TRUE(launcher->running()) << "the end of its input does not end the launcher";
  EXPECT_EQ(launcher->standardError(), permissionLine + "Brennix: provider keys handed to the service: \n");

  launcher->signal(SIGTERM);
  EXPECT_EQ(launcher->wait(), 7) << "the child's own status after the forwarded SIGTERM";
}

TEST_F(LauncherProgram, SignalsAreForwardedAndTheChildsStatusBecomesTheLaunchers) {
  shipped();
  environment["FAKE_AGENT_TERM_STATUS"] = "5";
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    // Without this, runtimeStart would find the previous run's record at once and the signal could
    // be sent before the new runtime is up.
    fs::remove_all(root / "records");
    fs::create_directories(root / "records");
    auto launcher = run();
    ASSERT_FALSE(runtimeStart().is_null());
    launcher->signal(number);
    EXPECT_EQ(launcher->wait(), 5);
  }
  // Here the runtime ends by itself. The test still holds the write end of the pipe, so the
  // launcher must notice its child's exit and not wait for the end of its input.
  environment["FAKE_AGENT_MODE"] = "exit:3";
  auto launcher = run();
  EXPECT_EQ(launcher->wait(), 3) << "while the host keeps its pipe open";
}

// The host kills a launcher that does not stop in time; its runtime must not
// live on, not even one that ignores SIGTERM. The test takes in orphans so
// that it sees how the runtime ended.
TEST_F(LauncherProgram, AKilledLauncherTakesItsRuntimeWithIt) {
  // When the launcher dies, its runtime is handed to this process instead of init. Without that
  // the waitpid below could not collect it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  shipped();
  environment["FAKE_AGENT_IGNORE_TERM"] = "1";
  auto launcher = run();
  ASSERT_FALSE(runtimeStart().is_null()) << launcher->standardError();
  pid_t runtime = -1;
  for (const auto& entry : fs::directory_iterator(root / "records"))
    if (entry.path().filename().string().starts_with("start-") && entry.path().extension() == ".json")
      runtime = std::stoi(entry.path().stem().string().substr(6));
  // Guards the calls below: for waitpid and kill an id of 0 or -1 means a whole group of
  // processes, not one.
  ASSERT_GT(runtime, 0);
  launcher->signal(SIGKILL);
  EXPECT_EQ(launcher->wait(), -1) << "killed, not exited";
  std::optional<int> status;
  testsupport::waitFor([&] {
    int s = 0;
    if (::waitpid(runtime, &s, WNOHANG) == runtime) status = s;
    return status.has_value();
  }, 10s);
  // Ends a runtime that is still alive before the assertion fails, so a failed test leaves no
  // process behind.
  if (!status) {
    ::kill(runtime, SIGKILL);
    ::waitpid(runtime, nullptr, 0);
  }
  ASSERT_TRUE(status) << "the runtime outlived its launcher";
  // The runtime ignores SIGTERM, so the test insists that SIGKILL ended it and not an exit of its
  // own.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST_F(LauncherProgram, ADevelopmentBuildHandsItsKeysFirst) {
  development(root / "dev/python");
  // Stored in the opposite order to the one expected on the runtime's input, so the sorting is
  // really tested.
  ASSERT_EQ(launcher::storeCredential(keychain(), "OPENROUTER_API_KEY", protocol::asBytes("or")), 0);
  ASSERT_EQ(launcher::storeCredential(keychain(), "ANTHROPIC_API_KEY", protocol::asBytes("an")), 0);
  auto launcher = run();
  auto start = runtimeStart();
  ASSERT_FALSE(start.is_null()) << launcher->standardError();
  // Unlike the shipped build there is no -I, and the runtime starts in the project folder, not the
  // agent folder.
  EXPECT_EQ(start["argv"], (std::vector<std::string>{(root / "dev/python").string(), "-m", "brennix", "serve"}));
  EXPECT_EQ(start["cwd"], (root / "project").string());
  EXPECT_FALSE(start["env"].contains("BRENNIX_CONSUMER"));
  std::string pid;
  for (const auto& entry : fs::directory_iterator(root / "records"))
    if (entry.path().extension() == ".json") pid = entry.path().stem().string().substr(6);
  // The marker follows the keys, so once it has arrived the log can be compared as a whole.
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return readText(root / "records" / ("stdin-" + pid + ".log")).ends_with("--channel\n"); }, 10s));
  EXPECT_EQ(readText(root / "records" / ("stdin-" + pid + ".log")),
            "ANTHROPIC_API_KEY=an\nOPENROUTER_API_KEY=or\n--channel\n");
  // The message goes through another file than the keys, so its arrival has to be waited for
  // separately.
  EXPECT_TRUE(testsupport::waitFor([&] {
    return launcher->standardError().ends_with("Brennix: provider keys handed to the service: ANTHROPIC_API_KEY, "
                                               "OPENROUTER_API_KEY\n");
  }, 5s)) << launcher->standardError();
}

TEST_F(LauncherProgram, WithoutARuntimeOrWhenItCannotStartTheLauncherSaysSoAndEnds) {
  // Neither shipped() nor development() was called, so the bundle holds just the launcher.
  auto none = run();
  EXPECT_EQ(none->wait(), 78);
  EXPECT_EQ(none->standardError(),
            permissionLine + "Brennix: this app has no agent runtime (Contents/Resources/python)\n");

  // The file name is not "python", so only the configuration is written and starting the runtime
  // fails with the system's own error text.
  development(root / "missing/python3");
  auto broken = run();
  EXPECT_EQ(broken->wait(), 1);
  EXPECT_EQ(broken->standardError(), permissionLine + "Brennix: could not start " + (root / "missing/python3").string() +
                                         ": No such file or directory\n");
}

TEST_F(LauncherProgram, ImportModeStoresKeysOrRefusesInAShippedBuild) {
  development(root / "dev/python");
  auto importing = run({"--import-credentials"});
  importing->write("ELEVENLABS_API_KEY=el\n# note\n");
  // Import reads up to the end of its input, so the pipe must be closed before waiting.
  importing->closeInput();
  EXPECT_EQ(importing->wait(), 0);
  EXPECT_EQ(importing->standardOutput(), "Brennix: stored in the Keychain: ELEVENLABS_API_KEY\n");
  EXPECT_EQ(importing->standardError(), "") << "no permission probe in import mode";
  EXPECT_EQ(launcher::readCredential(keychain(), "ELEVENLABS_API_KEY"), protocol::toBytes("el"));

  auto nothing = run({"--import-credentials"});
  nothing->closeInput();
  EXPECT_EQ(nothing->wait(), 1);
  EXPECT_EQ(nothing->standardOutput(), "Brennix: stored in the Keychain: \n");

  // One byte over the limit: refused whole, nothing stored.
  auto tooLong = run({"--import-credentials"});
  std::string longInput = "OPENROUTER_API_KEY=long\n";
  // The first line takes 24 bytes and "#" fills the rest up to 65,537. That line alone would be a
  // valid import, so finding no key afterwards shows that nothing was taken from the input before
  // it was refused.
  longInput.resize(launcher::maxImportBytes + 1, '#');
  tooLong->write(longInput);
  tooLong->closeInput();
  EXPECT_EQ(tooLong->wait(), 1);
  EXPECT_EQ(tooLong->standardError(), "Brennix: the input is longer than 65536 bytes\n");
  EXPECT_FALSE(launcher::readCredential(keychain(), "OPENROUTER_API_KEY"));

  // The development configuration is still in the bundle; with the shipped runtime beside it the
  // bundle must count as shipped.
  shipped();
  // The input is neither written nor closed, so a launcher that tried to read it would hang until
  // the wait gives up with -1.
  auto refused = run({"--import-credentials"});
  EXPECT_EQ(refused->wait(), 64) << "without reading its input";
  EXPECT_EQ(refused->standardError(),
            "Brennix: this app uses MacTavrin's account access; provider keys are not imported\n");
}

}  // namespace
