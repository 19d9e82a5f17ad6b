#pragma once
// The input gate: decides for every input message of a phone whether it may
// act on the Mac now, and says so through effects that the session manager
// executes in order. No clock, no threads, no platform calls: the caller hands
// in the facts and the monotonic uptime with every call.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_activity.hpp"
#include "agent/mac_task_authority.hpp"
#include "input/display_rect.hpp"
#include "protocol/message.hpp"
#include "protocol/uuid.hpp"

namespace input {

using DeviceID = protocol::Uuid;
using Instant = std::uint64_t;  // ns of the monotonic uptime clock
using AuthorityState = protocol::InputAuthorityPayload::State;
using RefusalReason = protocol::InputRefusedPayload::Reason;

// The main display and the bounds of the active displays.
struct DisplayLayout {
  std::uint32_t mainDisplay = 0;
  std::map<std::uint32_t, DisplayRect> bounds;
  bool operator==(const DisplayLayout&) const = default;
};

// Bounds of a display (none given: the main display); none when the display
// is not active or its rectangle is null or empty.
using DisplayBoundsFunction = std::function<std::optional<DisplayRect>(std::optional<std::uint32_t>)>;

// Input a phone sent while it waits to take over from the agent, in arrival
// order with the instant the gate received each message.
struct HeldInput {
  static constexpr std::size_t capacity = 256;
  static constexpr Instant expiry = 2'000'000'000;

  std::vector<std::pair<protocol::ProtocolMessage, Instant>> items;

  // Every message with its keep flag. When any item is older than two
  // seconds only the releases are kept, so that a late replay cannot press
  // or move anything, yet nothing stays pressed. Leaves `items` empty.
  std::vector<std::pair<protocol::ProtocolMessage, bool>> drain(Instant now);

  bool operator==(const HeldInput&) const = default;
};

class HostInputGate {
 public:
  struct Facts {
    agent::MacTaskAuthority task;
    std::map<DeviceID, agent::AgentActivity> activities;
    bool screenLocked = false;
    bool operator==(const Facts&) const = default;
  };

  // The eight effects, in their declared order.
  struct Apply {
    DeviceID device;
    protocol::ProtocolMessage message;
    std::optional<DisplayRect> display;  // where absolute positions map; none for other messages
    bool operator==(const Apply&) const = default;
  };
  struct Refused {
    DeviceID device;
    RefusalReason reason;
    bool operator==(const Refused&) const = default;
  };
  struct Unapplied {  // a refused keyboardInput, to be acknowledged as refused
    DeviceID device;
    protocol::ProtocolMessage message;
    RefusalReason reason;
    bool operator==(const Unapplied&) const = default;
  };
  struct NotifyRefused {
    DeviceID device;
    RefusalReason reason;
    bool operator==(const NotifyRefused&) const = default;
  };
  struct Publish {
    DeviceID device;
    AuthorityState state;
    bool operator==(const Publish&) const = default;
  };
  struct Release {  // buttons and keys in ascending wire order
    DeviceID device;
    std::vector<protocol::MouseButton> buttons;
    std::vector<protocol::SpecialKey> keys;
    bool operator==(const Release&) const = default;
  };
  struct ReportManualInput {
    std::string taskID;
    std::int64_t generation = 0;
    bool operator==(const ReportManualInput&) const = default;
  };
  struct ScheduleManualInputReport {
    Instant instant = 0;
    bool operator==(const ScheduleManualInputReport&) const = default;
  };
  using Effect = std::variant<Apply, Refused, Unapplied, NotifyRefused, Publish, Release, ReportManualInput,
                              ScheduleManualInputReport>;
  using Effects = std::vector<Effect>;

  // The capture run that one video link of a phone streams.
  struct Run {
    std::uint32_t display = 0;
    std::uint32_t generation = 0;
    bool operator==(const Run&) const = default;
  };

  struct PendingReport {
    std::string taskID;
    std::int64_t generation = 0;
    Instant due = 0;
    bool operator==(const PendingReport&) const = default;
  };

  static constexpr Instant refusalNoticeInterval = 1'000'000'000;
  static constexpr Instant manualInputReportDelay = 250'000'000;

  HostInputGate() = default;

  Effects admit(const protocol::ProtocolMessage& message, const DeviceID& phone, const Facts& facts, Instant now,
                const DisplayLayout& layout);
  AuthorityState authorityState(const DeviceID& phone, const Facts& facts) const;

  void noteRun(const DeviceID& phone, const protocol::Uuid& videoLink, std::uint32_t display,
               std::uint32_t generation);
  void forget(const DeviceID& phone, const protocol::Uuid& videoLink);

  // Phones are evaluated in the text order of their identifiers.
  Effects reevaluate(const std::vector<DeviceID>& phones, const Facts& facts, Instant now,
                     const DisplayBoundsFunction& displayBounds);
  Effects releaseEffects(const DeviceID& phone);
  Effects release(const DeviceID& phone, const std::set<protocol::MouseButton>& buttons,
                  const std::set<protocol::SpecialKey>& keys);
  Effects releaseAll(const DeviceID& phone, Instant now);

  // With a due instant: only the report that instant was scheduled for.
  Effects takePendingReport(std::optional<Instant> due);

  bool holdsButton(const DeviceID& phone) const { return heldButtons.contains(phone); }

  bool operator==(const HostInputGate&) const = default;

  // The gate's memory, per phone. A per-phone entry whose inner map or set
  // would become empty is removed.
  std::map<DeviceID, protocol::InputTargetPayload> targets;
  std::map<DeviceID, std::map<protocol::Uuid, Run>> runs;
  std::map<DeviceID, AuthorityState> published;
  std::map<DeviceID, HeldInput> held;
  std::map<DeviceID, std::set<protocol::MouseButton>> heldButtons;
  std::map<DeviceID, std::set<protocol::SpecialKey>> heldKeys;
  std::map<DeviceID, Instant> lastRefusalNotice;
  std::map<std::string, std::int64_t> manualInputGenerations;
  std::optional<PendingReport> pendingReport;

 private:
  using BoundsLookup = std::function<std::optional<DisplayRect>(std::optional<std::uint32_t>)>;

  Effects decide(const protocol::ProtocolMessage& message, const DeviceID& phone, AuthorityState state,
                 const Facts& facts, Instant now, const BoundsLookup& bounds);
  std::optional<DisplayRect> displayCheck(const DeviceID& phone, const BoundsLookup& bounds) const;
  Effects refuse(RefusalReason reason, const DeviceID& phone, Instant now, const protocol::ProtocolMessage* message);
  Effects releasePassThrough(const protocol::ProtocolMessage& message, const DeviceID& phone);
  void takeTarget(const DeviceID& phone, const protocol::InputTargetPayload& target);
  void noteHeld(const protocol::ProtocolMessage& message, const DeviceID& phone);
  void appendManualInputEffects(Effects& effects, const DeviceID& phone, const Facts& facts, Instant now);
  Effects replayHeld(const DeviceID& phone, AuthorityState state, const Facts& facts, Instant now,
                     const BoundsLookup& bounds);
};

// True when every coordinate and delta the message carries is finite.
bool hasFiniteGeometry(const protocol::ProtocolMessage& message);

}  // namespace input
