// An agent event's "wait" object: read as a contract and as a hold, and
// the texts made from what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "task/task_text.hpp"
#include "task/wait_contract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto wait = nlohmann::json::parse(text, nullptr, false);
  if (wait.is_discarded()) return 0;
  if (const auto contract = presentation::WaitContract::fromJson(&wait)) {
    const auto count = presentation::characterCount(contract->action);
    if (count < 1 || count > 200) std::abort();
    (void)contract->hint();
    (void)presentation::waitOutcomeText(presentation::WaitOutcome::targetGone, *contract);
  }
  if (const auto hold = presentation::waitReason(&wait)) {
    if (hold->first.empty()) std::abort();
  }
  return 0;
}
