#pragma once
// Which agent task acts on the Mac now, and which phone asked for it, from
// the agent's task-activity lines.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/uuid.hpp"

namespace agent {

struct MacTaskAuthority {
  struct Task {
    std::string id;                      // the agent's "task_id", exactly as sent
    std::optional<protocol::Uuid> owner;  // none when the line named no known phone
    bool operator==(const Task&) const = default;
  };

  std::optional<Task> task;

  // One "agent.activity" line: "completed", "failed" and "cancelled" end
  // the current task when they name it; any other event makes the line's
  // task the current one, owned by `owner`. A line it cannot use leaves the
  // authority as it was.
  void apply(std::string_view line, const std::optional<protocol::Uuid>& owner);

  bool operator==(const MacTaskAuthority&) const = default;
};

}  // namespace agent
