/*
 * Adapts the agent activity monitor to the interface the input gate asks, keeping no state of its
 * own: reads and phone input alike go straight to the monitor.
 */
#pragma once
// The activity monitor as the input gate reads it.
#include <memory>

#include "agent/agent_activity_monitor.hpp"
#include "session/input_effects.hpp"

namespace session {

class MonitorActivitySource final : public AgentActivitySource {
 public:
  // The monitor must not be null, as the methods use it unchecked.
  explicit MonitorActivitySource(std::shared_ptr<agent::AgentActivityMonitor> monitor) : monitor_(std::move(monitor)) {}
  agent::MacTaskAuthority macTaskAuthority() const override { return monitor_->macTask(); }
  std::map<protocol::Uuid, agent::AgentActivity> activities() const override {
    // A new map on each call, holding only the activity part of the monitor's entries.
    std::map<protocol::Uuid, agent::AgentActivity> out;
    for (const auto& [phone, entry] : monitor_->entries()) out.emplace(phone, entry.activity);
    return out;
  }
  void notePhoneInput(const protocol::Uuid& device) override { monitor_->noteRemoteInput(device); }

 private:
  std::shared_ptr<agent::AgentActivityMonitor> monitor_;
};

}  // namespace session
