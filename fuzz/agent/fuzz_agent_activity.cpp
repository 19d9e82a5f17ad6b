// A phone's agent task as any run of phone and agent lines moves it: the
// request and activity-line readers, the event fold, the task authority
// and the accessibility-name rewriting must take anything without crashing
// and keep their lists bounded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/agent_activity.hpp"
#include "agent/mac_task_authority.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const platform::SystemClock clock;
  agent::AgentActivity activity;
  agent::MacTaskAuthority authority;
  std::size_t start = 0;
  while (start < input.size()) {
    auto end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const auto line = input.substr(start, end - start);
    start = end + 1;
    // The first byte says whose line it is.
    if (!line.empty() && line[0] == 'P') {
      activity.noteRequest(line.substr(1));
    } else {
      activity.applyAgentLine(line, clock);
      authority.apply(line, std::nullopt);
    }
    (void)agent::approvalSummary(line, line);
  }
  (void)activity.summary();
  activity.failIfOpen();
  if (activity.hudEvents.size() > agent::AgentActivity::hudEventLimit + 1 ||
      activity.instructions.size() > agent::AgentActivity::instructionLimit ||
      activity.productChanges.size() > agent::AgentActivity::productChangeLimit)
    __builtin_trap();
  return 0;
}
