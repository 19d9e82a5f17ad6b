// The /proc files the agent's process tree is measured from, and those a
// left-over launcher is told by, as a process may shape them (its command
// name and its environment are its own choice): any stat line, io file,
// children list and environment block reads without crashing, a children
// list gives no more processes than asked for, and a variable's value is
// part of the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/agent_orphans.hpp"
#include "agent/agent_supervisor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)agent::procStatTicks(text);
  (void)agent::procIoReadBytes(text);
  const std::size_t limit = data[0] % 70;
  if (agent::procChildren(text, limit).size() > limit) std::abort();
  (void)agent::procStatParent(text);
  (void)agent::procStatState(text);
  if (auto home = agent::environValue(text, "HOME"); home && text.find(*home) == std::string_view::npos) std::abort();
  return 0;
}
