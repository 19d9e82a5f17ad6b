// Lines of the agent's control connection as the host dispatches them: the
// channel's reading of each type, and an activity line's way on to the
// Mac's task authority and the phone's activity entry. Any run of lines is
// taken without crashing, and the task authority only ever holds a task
// some line named.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/agent_activity_monitor.hpp"
#include "agent/agent_credential_channel.hpp"
#include "agent/mac_task_authority.hpp"
#include "platform/timers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  boost::asio::io_context io;
  platform::SystemTimers timers;
  const auto phone = protocol::Uuid::random();
  auto monitor = agent::AgentActivityMonitor::make(io.get_executor(), timers);
  agent::MacTaskAuthority authority;
  auto channel = agent::AgentCredentialChannel::make(io.get_executor(), timers, "/nonexistent/agent.sock");
  channel->accountTag = [] { return protocol::Bytes(16, 7); };
  channel->onPermissions = [](const agent::AgentPermissionReport&) {};
  channel->onNeeded = [](const std::string&) {};
  channel->onActivity = [&](const std::string& line) {
    // Lines that name the phone's device belong to it, as the session does it.
    const auto object = nlohmann::json::parse(line, nullptr, false);
    std::optional<protocol::Uuid> owner;
    if (object.is_object() && object.contains("device_id")) owner = phone;
    monitor->noteAgentLine(line, owner);
    if (owner) monitor->update(*owner, "Phone", monitor->agentLineStep(line));
    authority.apply(line, owner);
    if (authority.task && input.find(authority.task->id) == std::string_view::npos) std::abort();
  };
  std::size_t start = 0;
  while (start < input.size()) {
    auto end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    channel->handleLine(std::string(input.substr(start, end - start)));
    start = end + 1;
  }
  (void)channel->aiStatus().effectiveState(platform::WallClock::now(), protocol::Bytes(16, 7));
  return 0;
}
