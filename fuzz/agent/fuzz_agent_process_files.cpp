// The /proc files the agent's process tree is measured from, as a process
// may shape them (its command name is its own choice): any stat line, io
// file and children list reads without crashing, and a children list gives
// no more processes than asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/agent_supervisor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)agent::procStatTicks(text);
  (void)agent::procIoReadBytes(text);
  const std::size_t limit = data[0] % 70;
  if (agent::procChildren(text, limit).size() > limit) std::abort();
  return 0;
}
