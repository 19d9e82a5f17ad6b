// Live Activity content as a registration file or the phone may hand it
// back: decoded, and what decodes is written again and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presentation/task/task_activity_content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto content = presentation::TaskActivityContent::decode(text);
  if (!content) {
    if (content.error().message().empty()) std::abort();
    return 0;
  }
  auto written = content->encode();
  if (!written) std::abort();  // every decoded number is finite
  auto again = presentation::TaskActivityContent::decode(*written);
  if (!again || *again != *content || again->hash() != content->hash()) std::abort();
  return 0;
}
