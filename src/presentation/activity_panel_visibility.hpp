#pragma once
// Whether the floating activity panel may show the current task. A panel
// the person closed stays hidden for that task of that phone until the task
// asks for the person again; another task or phone brings it back at once.
#include <cstdint>
#include <optional>

#include "agent/agent_activity.hpp"
#include "protocol/uuid.hpp"

namespace presentation {

struct ActivityPanelVisibility {
  struct Moment {
    protocol::Uuid device;
    std::int64_t task = 0;
    std::int64_t userNeeded = 0;
    bool operator==(const Moment&) const = default;
  };

  bool isClosed = false;
  std::optional<Moment> last;  // the task asked about last

  // Records the task as the latest one asked about.
  bool shouldShow(const agent::AgentActivity& activity, const protocol::Uuid& device);
  void close();

  bool operator==(const ActivityPanelVisibility&) const = default;
};

}  // namespace presentation
