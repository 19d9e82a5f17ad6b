#pragma once
// Which agent task acts on the Mac now, and which phone asked for it.
#include <optional>
#include <string>

#include "protocol/uuid.hpp"

namespace agent {

struct MacTaskAuthority {
  struct Task {
    std::string id;                      // the agent's "task_id", exactly as sent
    std::optional<protocol::Uuid> owner;  // none when the line named no known phone
    bool operator==(const Task&) const = default;
  };

  std::optional<Task> task;

  bool operator==(const MacTaskAuthority&) const = default;
};

}  // namespace agent
