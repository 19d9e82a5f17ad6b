// The scan that reads an agent line's "type" without parsing it, over any
// bytes: wherever the line is a JSON object and the scan answers, the answer
// is what a full parse of the line finds, so the host never passes over a
// line it would have acted on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/agent_line_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto scanned = agent::scanAgentLineType(line);
  using Kind = agent::AgentLineType::Kind;
  if (scanned.kind == Kind::text && (scanned.value.data() < line.data() ||
                                     scanned.value.data() + scanned.value.size() > line.data() + line.size()))
    std::abort();
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_object() || scanned.kind == Kind::undecided) return 0;
  const auto type = parsed.find("type");
  const bool text = type != parsed.end() && type->is_string();
  if (scanned.kind == Kind::absent && text) std::abort();
  if (scanned.kind == Kind::text && (!text || type->get<std::string>() != scanned.value)) std::abort();
  return 0;
}
