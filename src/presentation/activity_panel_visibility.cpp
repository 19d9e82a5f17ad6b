/*
 * Compares the current moment with the last recorded one to decide on showing; closing does
 * nothing until a first question has recorded a moment.
 */
#include "presentation/activity_panel_visibility.hpp"

namespace presentation {

bool ActivityPanelVisibility::shouldShow(const agent::AgentActivity& activity, const protocol::Uuid& device) {
  const Moment now{device, activity.taskNumber, activity.userNeeded};
  bool answer = true;
  if (isClosed) {
    if (!last) {
      answer = false;
    } else if (last->device == now.device && last->task == now.task) {
      // Compared with the previous question, not with the moment of closing.
      answer = last->userNeeded < now.userNeeded;
      if (answer) isClosed = false;
    } else {
      isClosed = false;
    }
  }
  // Recorded on a no as well: counts 2, 1, 2 reopen at the last.
  last = now;
  return answer;
}

void ActivityPanelVisibility::close() {
  if (last) isClosed = true;
}

}  // namespace presentation
