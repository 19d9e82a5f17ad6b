/*
 * Runs the host program as a child process in a temporary home and connects test phones to it.
 * HostChild owns one process from fork to reaping and scans its output for sanitizer reports when
 * it is reaped. HostFixture prepares the folder, environment and keychain that test and host
 * share, so trust given through the fixture is what the host finds on disk. The environment is
 * handed over when the process starts, so a port or variable has to be set before start(). From
 * there a phone connects, authenticates and reads sealed messages until the host's status arrives.
 */
#include "e2e_input/host_fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/loopback_port.hpp"
#include "support/phone/host_keychain.hpp"
#include "support/private_home.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"

namespace e2e_input {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

HostChild::HostChild(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
                     const fs::path& output, const std::optional<testsupport::Account>& account)
    : program_(arguments.empty() ? std::string() : arguments.front()), output_(output) {
  // These strings become the child's whole environment; nothing else is inherited from the test
  // process.
  std::vector<std::string> env;
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Before the parent-death signal, which a change of user clears.
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0))
      ::_exit(126);
    // A test killed on its time limit takes its host along rather than
    // leaving it to load the machine.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between the fork and the prctl call, no death signal would ever come;
    // the parent's pid, taken before the fork, then no longer matches.
    if (::getppid() != parent) ::_exit(127);
    // Opened after the change of user, so the account itself must be able to write here.
    // Truncating means the log holds the latest start alone.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The pointers refer to the strings in `arguments` and `env`, which stay alive until execve
    // replaces the process; both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

// A set status_ means wait() has already reaped the child and reported on it. Otherwise the
// blocking waitpid makes sure the process is gone before its output is read.
HostChild::~HostChild() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reportSanitizerFindings();
  }
}

void HostChild::reportSanitizerFindings() {
  if (auto report = sanitizerReport(testsupport::readText(output_)))
    ADD_FAILURE() << "a sanitizer report of " << program_ << " (pid " << pid_ << "):\n" << *report;
}

// Returns the output from the start of the line holding the earliest mark. In "ok\n==7==ERROR:
// AddressSanitizer" the mark is at 8 and the newline before it at 2, so the result starts at 3,
// with the "==7==" prefix kept.
std::optional<std::string> sanitizerReport(const std::string& output) {
  // npos is the largest size_t, so a mark that is not found never wins the min below.
  std::size_t first = std::string::npos;
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           ": runtime error: ", "SUMMARY: UndefinedBehaviorSanitizer"})
    first = std::min(first, output.find(mark));
  if (first == std::string::npos) return std::nullopt;
  const auto start = output.rfind('\n', first);
  return output.substr(start == std::string::npos ? 0 : start + 1);
}

std::string withSanitizerOption(const std::string& options, const std::string& option) {
  return options.empty() ? option : options + ":" + option;
}

void HostChild::signal(int number) const { ::kill(pid_, number); }

// Polls until the child is reaped or the scaled limit passes. The result is the raw waitpid
// status, to be read with WIFEXITED and the like; empty means still running, and the child is left
// alone. The status is kept, since a process can be reaped just once, and later calls return it at
// once.
std::optional<int> HostChild::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(limit);
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      reportSanitizerFindings();
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

HostFixture::HostFixture() {
  char name[] = "/tmp/e2e-input-XXXXXX";
  root_ = ::mkdtemp(name);
  environment_ = testsupport::privateHomeEnvironment(root_);
  environment_["PATH"] = "/usr/bin:/bin";
  // The host shares its X server with the test's own windows and pictures;
  // it keeps its window closed unless a test opens it.
  environment_["MACTAVRIN_NO_WINDOW"] = "1";
  // A sanitizer run's options hold for the host too (a ThreadSanitizer
  // run's suppressions of reports from libraries among them), so that its
  // reports land where the run looks for them and not only in the host's
  // log, which goes with this fixture's folder. A fixture that adds an
  // option appends it (withSanitizerOption).
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* options = std::getenv(name)) environment_[name] = options;
  fs::create_directories(root_ / "home");
  keychain_ = std::make_shared<security::FileKeychain>(root_ / "data" / "MacTavrin" / "keychain");
}

// The host must be gone before its home is removed, or it could still be writing there. One that
// outlasts the wait is killed by HostChild's destructor.
HostFixture::~HostFixture() {
  if (host_) {
    host_->signal(SIGTERM);
    host_->wait(5s);
    host_.reset();
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string HostFixture::log() const { return testsupport::readText(root_ / "host.log"); }

// True for an exit with code 0 within the limit; a death by signal or a timeout gives false. The
// host is released either way, so a second call returns false.
bool HostFixture::stopsCleanly() {
  if (!host_) return false;
  host_->signal(SIGTERM);
  const auto status = host_->wait(6s);
  host_.reset();
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::optional<phone::KnownMac> HostFixture::macIdentity() { return phone::macIdentityIn(keychain_); }

bool HostFixture::trust(const phone::TestPhone::Identity& phone) { return phone::trustIn(keychain_, phone); }

std::uint16_t HostFixture::listenOnFreePort() {
  const auto port = testsupport::freeLoopbackPort();
  environment_["MACTAVRIN_LISTEN_PORT"] = std::to_string(port);
  return port;
}

// The caller owns the returned process: it is not stored in host_, and dropping it kills a host
// that still runs.
std::unique_ptr<HostChild> HostFixture::start(const std::vector<std::string>& extra) {
  std::vector<std::string> arguments{hostProgram_};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  if (!hostAccount_) return std::make_unique<HostChild>(arguments, environment_, root_ / "host.log");
  handOver(root_, *hostAccount_);
  // The run's report folder is not the account's to write: reports go to
  // the host's output, where HostChild looks for them.
  auto environment = environment_;
  // Appended last, so that it overrides a log_path given earlier: "log_path=/x" becomes
  // "log_path=/x:log_path=stderr".
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (environment.contains(name)) environment[name] = withSanitizerOption(environment[name], "log_path=stderr");
  return std::make_unique<HostChild>(arguments, environment, root_ / "host.log", hostAccount_);
}

// Connecting fails until the host has bound its port, hence the retries; null once the deadline
// passes.
std::unique_ptr<phone::TestPhone> HostFixture::connectWhenListening(std::uint16_t port,
                                                                    const phone::TestPhone::Identity& identity) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(10s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto phone = phone::TestPhone::connect(port, identity)) return phone;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// On a failure after the start, host_ stays set, so the log can still be read and the destructor
// ends the process.
std::unique_ptr<phone::TestPhone> HostFixture::startAndAuthenticate() {
  const auto mac = macIdentity();
  if (!mac) return nullptr;
  phone::TestPhone::Identity phoneIdentity;
  if (!trust(phoneIdentity)) return nullptr;
  const auto port = listenOnFreePort();
  host_ = start();

  auto phone = connectWhenListening(port, phoneIdentity);
  if (!phone) return nullptr;
  if (!phone->authenticateSession(*mac).authenticated()) return nullptr;
  // The control link is admitted once the first status arrives.
  for (int i = 0; i < 20; ++i) {
    auto message = phone->receiveSealed(5s);
    if (!message) return nullptr;
    // Records the status message too: if it comes third, three kinds are added.
    firstKinds_.push_back(message->kind);
    if (message->kind == protocol::MessageKind::macStatus) {
      firstStatus_ = *message->payloadAs<protocol::MacStatusPayload>();
      return phone;
    }
  }
  return nullptr;
}

// Opens a further link under the control phone's identity, which is already trusted. It tries to
// connect once, as the host is expected to be listening by now, and needs the port that
// listenOnFreePort() stored: at() throws without it.
std::unique_ptr<phone::TestPhone> HostFixture::openLink(const phone::TestPhone& control,
                                                         protocol::ChannelPurpose purpose) {
  const auto mac = macIdentity();
  if (!mac) return nullptr;
  const auto port = std::atoi(environment_.at("MACTAVRIN_LISTEN_PORT").c_str());
  auto phone = phone::TestPhone::connect(static_cast<std::uint16_t>(port), control.identity());
  if (!phone) return nullptr;
  phone::TestPhone::SessionOptions options;
  options.purpose = purpose;
  if (!phone->authenticateSession(*mac, options).authenticated()) return nullptr;
  return phone;
}

}  // namespace e2e_input
