/*
 * Keeps an agent process running: launches the helper, waits until the agent serves, watches it
 * until it exits, and launches it again after a growing delay. The run coroutine is that cycle;
 * across waits it holds only a weak reference to the supervisor and then checks isCurrent, so stop
 * and relaunch retire it by raising generation_. When the restart policy gives up, the state turns
 * to failed and a recovery timer, with a generation of its own, later calls relaunch, unless retry
 * does so sooner. The /proc readers reduce a process tree to one number whose change shows
 * activity.
 */
#include "agent/agent_supervisor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/log.hpp"

namespace agent {

namespace asio = boost::asio;

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix", "AgentSupervisor");
  return logger;
}

std::chrono::nanoseconds seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

const char* retryText(AgentSupervisor::RetryReason reason) {
  switch (reason) {
    case AgentSupervisor::RetryReason::iPhoneConnected: return "an iPhone connected";
    case AgentSupervisor::RetryReason::macWoke: return "the Mac woke";
    case AgentSupervisor::RetryReason::networkChanged: return "the network changed";
  }
  return "";
}

std::optional<std::uint64_t> cpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  return procStatTicks(text);
}

std::uint64_t bytesRead(pid_t pid) { return procIoReadBytes(procFileText("/proc/" + std::to_string(pid) + "/io")); }

// The kernel lists children per thread, so each thread's file is read. The threads share one cap
// of 64: after 10 children found, the next file may add 54.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    for (auto child : procChildren(procFileText(task.path() / "children"), 64 - children.size()))
      children.push_back(child);
  }
  return children;
}

}  // namespace

const char* describe(AgentReadinessVerdict verdict) {
  switch (verdict) {
    case AgentReadinessVerdict::ready: return "ready";
    case AgentReadinessVerdict::waiting: return "waiting";
    case AgentReadinessVerdict::exited: return "exited";
    case AgentReadinessVerdict::stalled: return "stalled";
    case AgentReadinessVerdict::timedOut: return "timedOut";
  }
  return "";
}

// User plus system time, in clock ticks. In "7 (a b) S 1 ..." the split leaves "S 1 ...", so the
// state letter is field 3 and the count starts there.
std::optional<std::uint64_t> procStatTicks(std::string_view stat) {
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  // Fields 3..13 come first; utime and stime are 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // Text that ends before field 15 fails the last read, so a half-filled sum is never returned.
  if (!fields) return std::nullopt;
  return utime + stime;
}

std::uint64_t procIoReadBytes(std::string_view io) {
  std::istringstream lines{std::string(io)};
  std::string key;
  std::uint64_t value = 0;
  while (lines >> key >> value)
    if (key == "read_bytes:") return value;
  return 0;
}

std::vector<pid_t> procChildren(std::string_view children, std::size_t limit) {
  std::vector<pid_t> out;
  std::istringstream list{std::string(children)};
  long child = 0;
  while (out.size() < limit && list >> child) out.push_back(static_cast<pid_t>(child));
  return out;
}

// Reads to the end of the stream because files under /proc commonly report a size of zero. A file
// that can't be opened gives an empty string, which the parsers turn into 0 or no children.
std::string procFileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Walks depth first from the root, which comes first in the result, and stops at 64 processes.
// Processes come and go during the walk, so `seen` keeps a pid that turns up twice from being
// counted twice.
std::vector<pid_t> processTree(pid_t root) {
  std::vector<pid_t> stack{root};
  std::set<pid_t> seen;
  std::vector<pid_t> tree;
  while (!stack.empty() && tree.size() < 64) {
    const pid_t pid = stack.back();
    stack.pop_back();
    if (pid <= 0 || !seen.insert(pid).second) continue;
    tree.push_back(pid);
    for (auto child : childrenOf(pid)) stack.push_back(child);
  }
  return tree;
}

// Ticks and bytes are added together, so only a change in the sum means something: 30 ticks and
// 4096 bytes in the root with 5 ticks in a child give 4131. The sum can fall when a child exits.
// None means that no process in the tree could be read.
std::optional<std::uint64_t> processTreeActivity(pid_t root) {
  std::optional<std::uint64_t> sum;
  for (const pid_t pid : processTree(root))
    if (auto ticks = cpuTicks(pid)) sum = sum.value_or(0) + *ticks + bytesRead(pid);
  return sum;
}

// Failures in quick succession wait 1, 2, 4 and 8 seconds, and the fifth within 300 seconds gives
// up. Starts that never got ready are also counted without that window, so five in a row give up
// however far apart they are. An uptime of 120 seconds clears the older failures before this one
// is added, which brings the delay back to 1 second.
AgentRestartPolicy::Decision AgentRestartPolicy::record(bool ready, double uptime, double now) {
  neverReady = ready ? 0 : neverReady + 1;
  if (uptime >= 120) failures.clear();
  failures.push_back(now);
  std::erase_if(failures, [&](double at) { return at < now - 300; });
  if (failures.size() > 4 || neverReady > 4) return {true, 0};
  return {false, std::min(std::pow(2.0, double(failures.size()) - 1), 60.0)};
}

std::optional<std::filesystem::path> AgentSupervisor::bundledHelper(const std::filesystem::path& bundle) {
  auto path = bundle / "Contents/Helpers/MacTavrin Agent.app/Contents/MacOS/Brennix";
  struct stat info{};
  // A directory can pass the execute test too, hence the check for a regular file.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return std::nullopt;
  return path;
}

std::shared_ptr<AgentSupervisor> AgentSupervisor::make(Dependencies dependencies) {
  return std::shared_ptr<AgentSupervisor>(new AgentSupervisor(std::move(dependencies)));
}

AgentSupervisor::AgentSupervisor(Dependencies dependencies) : deps_(std::move(dependencies)) {}

AgentSupervisor::~AgentSupervisor() {
  lifecycle_.cancel();
  recoveryTimer_.cancel();
  // Never leave a launched agent behind.
  if (process_) {
    process_->terminate(terminationGrace);
    if (auto pipe = process_->hostPipe()) pipe->close();
  }
}

double AgentSupervisor::now() const {
  return std::chrono::duration<double>(deps_.timers.clock().uptimeNow().time_since_epoch()).count();
}

// An equal state is dropped without a callback. The callback runs inside this call, with the new
// state already stored.
void AgentSupervisor::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  if (onStateChange) onStateChange();
}

void AgentSupervisor::start() {
  // A lifecycle still held makes a second start do nothing, so whoever ends one must also clear
  // lifecycle_, as recordEnd does on giving up.
  if (lifecycle_) return;
  if (!deps_.helper) {
    setState(State::of(State::Kind::notInstalled));
    return;
  }
  stopping_ = false;
  const auto generation = ++generation_;
  lifecycle_ = platform::spawnTask(deps_.executor, run(weak_from_this(), generation, *deps_.helper));
}

// process_ is cleared before onExited runs, so the callback finds no process. onExited is also
// called when there was none to end.
void AgentSupervisor::endProcess(bool terminate) {
  if (process_) {
    if (terminate) process_->terminate(terminationGrace);
    if (auto pipe = process_->hostPipe()) pipe->close();
  }
  process_.reset();
  if (onExited) onExited();
}

// The restart policy starts afresh, but recovery_ is kept, so the next give-up still waits longer
// than the last until the 600-second step is reached.
void AgentSupervisor::relaunch() {
  recoveryTimer_.cancel();
  recoveryTimer_ = {};
  ++recoveryGeneration_;
  policy_ = {};
  lifecycle_.cancel();
  lifecycle_ = {};
  ++generation_;
  // The cancelled lifecycle leaves its process to whoever ends it: a
  // running agent is not left without supervision.
  if (process_) endProcess(true);
  start();
}

void AgentSupervisor::retry(RetryReason reason) {
  if (state_.kind != State::Kind::failed || stopping_) return;
  // After a give-up at 100 seconds, a retry at 130 is ignored and the recovery timer stays armed;
  // one at 170 relaunches and cancels that timer.
  if (recovery_.lastGiveUp && now() - *recovery_.lastGiveUp < 60) return;
  log().notice("Retrying Brennix: %{public}s", retryText(reason));
  relaunch();
}

void AgentSupervisor::stop() {
  // Set before endProcess, so that a retry made from onExited is refused.
  stopping_ = true;
  recoveryTimer_.cancel();
  recoveryTimer_ = {};
  ++recoveryGeneration_;
  lifecycle_.cancel();
  lifecycle_ = {};
  ++generation_;
  endProcess(true);
  setState(State::of(State::Kind::stopped));
}

// Only asks the process to end; its exit then wakes run, which records it and restarts as after
// any other exit. runaway_ remembers the process, so further calls for it do nothing.
void AgentSupervisor::endRunaway() {
  if (!process_ || state_.kind != State::Kind::running || runaway_.lock() == process_) return;
  runaway_ = process_;
  log().error("Brennix floods the host with lines; ending it");
  process_->terminate(terminationGrace);
}

asio::awaitable<void> AgentSupervisor::run(std::weak_ptr<AgentSupervisor> weak, std::uint64_t generation,
                                           std::filesystem::path helper) {
  for (;;) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) co_return;
    platform::Timers& timers = self->deps_.timers;

    // Checked on every round, so an agent started elsewhere is watched instead of joined by a
    // second one. process_ stays empty meanwhile, and stop therefore leaves that agent running.
    if (self->deps_.isServing()) {
      log().notice("Brennix already serving (not started by this copy of Tavrin); watching it");
      self->setState(State::of(State::Kind::external));
      for (;;) {
        self.reset();
        co_await timers.sleepFor(externalPoll);
        self = weak.lock();
        if (!self || !self->isCurrent(generation)) co_return;
        if (!self->deps_.isServing()) break;
      }
      log().notice("the other Brennix stopped; starting this app's own");
    }

    const auto failures = self->policy_.failures.size();
    self->setState(failures == 0 ? State::of(State::Kind::starting) : State::restarting(int(failures)));
    const double launchedAt = self->now();
    auto launched = self->deps_.launcher->launch(helper);
    bool mustEnd = false;
    if (!launched) {
      log().error("Couldn't start the agent: %{public}s", launched.error());
      self.reset();
      mustEnd = co_await recordEnd(weak, generation, false, "launch", 0);
    } else {
      auto process = *launched;
      // Stored before the first wait, so that stop, relaunch and the destructor can end a process
      // that isn't ready yet.
      self->process_ = process;
      if (self->onLaunched) self->onLaunched(process->hostPipe());
      self.reset();
      const bool ready = co_await waitUntilReady(weak, generation, process);
      self = weak.lock();
      if (!self || !self->isCurrent(generation)) co_return;
      if (ready) {
        self->setState(State::of(State::Kind::running));
        const double readyAt = self->now();
        log().notice("Agent ready in %{public}ld ms", long(std::floor((readyAt - launchedAt) * 1000)));
        self.reset();
        co_await process->exited();
        self = weak.lock();
        // A stop or relaunch meanwhile has ended the process itself.
        if (!self || !self->isCurrent(generation)) co_return;
        // Counted from readiness, not launch: launched at 10, ready at 14 and gone at 140 gives
        // 126 seconds, enough to clear older failures.
        const double uptime = self->now() - readyAt;
        self->endProcess(false);
        // onExited or a state callback may have called stop or relaunch, so the generation is
        // checked again after each such step.
        if (!self->isCurrent(generation)) co_return;
        self.reset();
        mustEnd = co_await recordEnd(weak, generation, true, "exit", uptime);
      } else {
        self->endProcess(true);
        if (!self->isCurrent(generation)) co_return;
        self.reset();
        mustEnd = co_await recordEnd(weak, generation, false, "start", 0);
      }
    }
    if (mustEnd) co_return;
  }
}

// True once the agent serves. False means that it exited, stalled or ran out of time, or that this
// lifecycle was retired; run tells the last case apart with its own isCurrent check.
asio::awaitable<bool> AgentSupervisor::waitUntilReady(std::weak_ptr<AgentSupervisor> weak, std::uint64_t generation,
                                                      std::shared_ptr<AgentProcess> process) {
  auto self = weak.lock();
  if (!self || !self->isCurrent(generation)) co_return false;
  platform::Timers& timers = self->deps_.timers;
  const double start = self->now();
  double lastChange = start;
  std::optional<std::uint64_t> remembered;
  bool previousHadSample = false;
  bool first = true;
  AgentReadinessVerdict verdict = AgentReadinessVerdict::waiting;
  for (;;) {
    const double now = self->now();
    const bool running = process->isRunning();
    const bool serving = self->deps_.isServing();
    const auto sample = self->deps_.activity ? self->deps_.activity(process->processIdentifier()) : std::nullopt;
    // Tested before `serving`, because another process may be answering on the socket after this
    // one has died.
    if (!running) {
      verdict = AgentReadinessVerdict::exited;
      break;
    }
    if (serving) co_return true;
    if (first) {
      lastChange = sample ? now : start;
      remembered = sample;
      first = false;
    } else if (sample && (!previousHadSample || sample != remembered)) {
      remembered = sample;
      lastChange = now;
    }
    previousHadSample = sample.has_value();
    // Measured from the start whatever the activity, so an agent that stays busy but never serves
    // is still ended.
    if (now - start >= readinessLimit) {
      verdict = AgentReadinessVerdict::timedOut;
      break;
    }
    if (now - lastChange >= stallLimit) {
      verdict = AgentReadinessVerdict::stalled;
      break;
    }
    self.reset();
    co_await timers.sleepFor(readinessPoll);
    self = weak.lock();
    if (!self || !self->isCurrent(generation)) co_return false;
  }
  log().error("Agent not ready (%{public}s) after %{public}ld s", describe(verdict),
              long(std::floor(self->now() - start)));
  co_return false;
}

// True tells run to finish: the lifecycle was retired or the policy gave up. Otherwise it sleeps
// for the policy's delay first and returns false for another round.
asio::awaitable<bool> AgentSupervisor::recordEnd(std::weak_ptr<AgentSupervisor> weak, std::uint64_t generation,
                                                 bool ready, std::string label, double uptime) {
  auto self = weak.lock();
  if (!self || !self->isCurrent(generation)) co_return true;
  // A long enough run also forgets past give-ups, so the next one waits 120 seconds again.
  if (uptime >= 120) self->recovery_ = {};
  const auto decision = self->policy_.record(ready, uptime, self->now());
  if (decision.giveUp) {
    self->setState(State::failed("agent " + label + " failed 5 times"));
    // This lifecycle ends here; a later start may begin a new one.
    self->lifecycle_ = {};
    self->scheduleRecovery();
    co_return true;
  }
  self->setState(State::restarting(int(self->policy_.failures.size())));
  platform::Timers& timers = self->deps_.timers;
  self.reset();
  co_await timers.sleepFor(seconds(decision.delay));
  self = weak.lock();
  co_return !self || !self->isCurrent(generation);
}

void AgentSupervisor::scheduleRecovery() {
  recovery_.giveUps += 1;
  recovery_.lastGiveUp = now();
  static constexpr long delays[] = {120, 300, 600};
  // The first give-up waits 120 seconds, the second 300; from the third on the index stays at 2,
  // which is 600.
  const long delay = delays[std::min(recovery_.giveUps, 3) - 1];
  log().error("Agent stopped after repeated failures; trying again in %{public}ld s", delay);
  recoveryTimer_.cancel();
  const auto generation = ++recoveryGeneration_;
  std::weak_ptr<AgentSupervisor> weak = weak_from_this();
  platform::Timers& timers = deps_.timers;
  // The values go in as parameters, not captures: parameters are kept in the coroutine's frame,
  // while captures would vanish with the temporary lambda at its first wait.
  recoveryTimer_ = platform::spawnTask(
      deps_.executor, [](std::weak_ptr<AgentSupervisor> weak, platform::Timers& timers, long delay,
                         std::uint64_t generation) -> asio::awaitable<void> {
        auto slept = co_await timers.sleepFor(std::chrono::seconds(delay));
        auto self = weak.lock();
        if (slept != platform::SleepResult::elapsed || !self || self->recoveryGeneration_ != generation) co_return;
        if (self->state_.kind != State::Kind::failed || self->stopping_) co_return;
        log().notice("Retrying Brennix on its recovery timer");
        self->relaunch();
      }(weak, timers, delay, generation));
}

}  // namespace agent
