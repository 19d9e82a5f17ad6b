// Live Activity content as a registration file or the phone may hand it
// back: read, and what reads is written again and reads back equal.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "task/task_activity_content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  auto content = presentation::TaskActivityContent::fromJson(json);
  if (!content) return 0;
  auto written = content->encode();
  if (!written) std::abort();  // every number read is finite
  auto again = presentation::TaskActivityContent::fromJson(nlohmann::json::parse(*written, nullptr, false));
  if (!again || *again != *content) std::abort();
  return 0;
}
