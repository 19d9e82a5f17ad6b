/*
 * Parses a line without exceptions, checks its type and both string fields, and only then clears
 * or overwrites the one task slot.
 */
#include "agent/mac_task_authority.hpp"

#include <nlohmann/json.hpp>

namespace agent {

void MacTaskAuthority::apply(std::string_view line, const std::optional<protocol::Uuid>& owner) {
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return;
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "agent.activity") return;
  const auto id = object.find("task_id");
  const auto event = object.find("event");
  if (id == object.end() || !id->is_string() || event == object.end() || !event->is_string()) return;
  const auto& word = event->get_ref<const std::string&>();
  const auto& taskID = id->get_ref<const std::string&>();
  if (word == "completed" || word == "failed" || word == "cancelled") {
    // An end that names another task is ignored, so a late end cannot clear the task that replaced
    // it.
    if (task && task->id == taskID) task.reset();
    return;
  }
  // An unfinished task is replaced too, together with its owner.
  task = Task{taskID, owner};
}

}  // namespace agent
