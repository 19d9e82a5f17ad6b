// The backend's answers to the control plane: any status with any body,
// mapped as a function call's answer, and read as a review window status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "anywhere/control_plane.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = (data[0] << 8 | data[1]) % 600;
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto mapped = anywhere::AnywhereControlPlane::mapFunctionAnswer(status, body);
  if (mapped && status != 200 && status != 204) std::abort();
  if (mapped && !mapped->is_object()) std::abort();
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  (void)anywhere::AnywhereControlPlane::ReviewWindowStatus::fromJSON(parsed);
  return 0;
}
