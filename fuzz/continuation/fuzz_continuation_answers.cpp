// The backend's continuation reply: the first two bytes pick the status, the
// rest is the body. Whatever the reply, the answer is one of the four and a
// refusal's reason is clean enough for a log line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "continuation/task_continuation_control_plane.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = (data[0] << 8 | data[1]) % 600;
  auto body = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), nullptr, false);
  if (!body.is_object()) body = nlohmann::json::object();
  const auto answer = continuation::TaskContinuationControlPlane::readAnswer(status, body);
  if (const auto* refused = std::get_if<continuation::Answer::Refused>(&answer.value)) {
    if (refused->reason.size() > continuation::maxReasonBytes) std::abort();
    for (unsigned char c : refused->reason)
      if (c < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
