#pragma once
// The privileged power helper, outside this system: who it must be for the
// host to talk to it, and what its session answers mean. It is reached on
// the system bus under the helper identifier; the peer is accepted only when
// that name is owned by root.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct PowerHelper {
  // The helper identifier; also its system-bus name. A build may set another
  // (or none, which refuses every call) with HOST_POWER_HELPER_IDENTIFIER.
  static std::string_view helperIdentifier();

  struct Requirement {
    std::string busName;
    uid_t ownerUid = 0;
    bool operator==(const Requirement&) const = default;
  };
  // Built once, thread-safe; none when the build left the helper unconfigured
  // or its identifier is no valid bus name.
  static const std::optional<Requirement>& requirement();
  static bool isValidBusName(std::string_view name);

  enum class Answer : std::int64_t { active = 0, refusedBattery = 1, refusedHeat = 2, failed = 3, refusedCap = 4 };
  static std::optional<Answer> answer(std::int64_t raw);
  static std::string_view name(Answer answer);
  // The case name for a status code, "failed" for one with no case.
  static std::string_view statusName(std::int64_t raw);
};

}  // namespace app
