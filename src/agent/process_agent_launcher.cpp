#include "agent/process_agent_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace agent {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::map<std::string, std::string> agentEnvironment(const std::map<std::string, std::string>& host) {
  std::map<std::string, std::string> result;
  for (const auto& [name, value] : host) {
    if (endsWith(name, "_API_KEY") || startsWith(name, "PYTHON") || name == "VIRTUAL_ENV" ||
        startsWith(name, "BRENNIX_"))
      continue;
    // Code injection into the agent, which receives the host's secrets.
    if (name == "LD_PRELOAD" || name == "LD_LIBRARY_PATH" || name == "LD_AUDIT") continue;
    result.emplace(name, value);
  }
  result["BRENNIX_HOST_MANAGED"] = "1";
  return result;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return result;
}

RunningAgent::RunningAgent(std::shared_ptr<platform::ChildProcess> process, std::shared_ptr<AgentHostPipe> pipe)
    : process_(std::move(process)), pipe_(std::move(pipe)) {
  // The latch alone crosses to the watch thread, so a late end touches
  // nothing of a running agent that is gone.
  process_->onEnd([latch = std::weak_ptr<EndLatch>(ended_)](platform::ChildEnd) {
    if (auto ended = latch.lock()) ended->set();
  });
}

boost::asio::awaitable<void> RunningAgent::exited() {
  auto latch = ended_;
  co_await latch->wait();
}

void RunningAgent::terminate(std::chrono::nanoseconds grace) { process_->terminate(grace); }

std::expected<std::shared_ptr<AgentProcess>, std::string> ProcessAgentLauncher::launch(
    const std::filesystem::path& executable) {
  auto pipe = platform::makePipe();
  if (!pipe) return std::unexpected(pipe.error().description());
  // The host's end: a duplicate that is close-on-exec and non-blocking, so
  // a full pipe fails a write rather than stalling the host thread.
  const int hostEnd = ::fcntl(pipe->write, F_DUPFD_CLOEXEC, 3);
  if (hostEnd < 0) {
    const int error = errno;
    ::close(pipe->read);
    ::close(pipe->write);
    return std::unexpected(platform::SpawnError{error}.description());
  }
  if (int flags = ::fcntl(hostEnd, F_GETFL); flags >= 0) ::fcntl(hostEnd, F_SETFL, flags | O_NONBLOCK);
  auto hostPipe = std::make_shared<AgentHostPipe>(hostEnd);

  platform::SpawnRequest request;
  request.executable = executable;
  if (accountMemory_) request.arguments = {"--account-memory"};
  request.environment = agentEnvironment(hostEnvironment_);
  request.standardInput = pipe->read;
  // A host that is killed leaves no launcher behind: the launcher hears
  // SIGTERM as at the host's own end, and passes it on. The supervisor's
  // thread, which starts every launch, is the host thread, which lives as
  // long as the host; should it end first, this is the SIGTERM of the end
  // once more.
  request.parentDeathSignal = SIGTERM;
  auto child = platform::ChildProcess::spawn(request);
  ::close(pipe->read);
  ::close(pipe->write);
  if (!child) {
    hostPipe->close();
    return std::unexpected(child.error().description());
  }
  {
    std::lock_guard guard(lock_);
    std::erase_if(children_, [](const auto& child) { return !child->isRunning(); });
    children_.push_back(*child);
  }
  return std::make_shared<RunningAgent>(*child, std::move(hostPipe));
}

void ProcessAgentLauncher::waitForChildren(std::chrono::nanoseconds grace) {
  std::vector<std::shared_ptr<platform::ChildProcess>> children;
  {
    std::lock_guard guard(lock_);
    children = children_;
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& child : children) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (child->waitForEnd(std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero()))) continue;
    child->signal(SIGKILL);
    (void)child->waitForEnd(std::chrono::seconds(1));
  }
}

}  // namespace agent
