#pragma once
// One queued change of a phone's Live Activity, and the exact bytes of the
// body the backend hands on to the phone's push service.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "task/hud_state.hpp"
#include "task/task_activity_content.hpp"
#include "protocol/payloads/agent.hpp"

namespace live_activity {

// The application's name, the title of every alerting push.
inline constexpr std::string_view alertTitle = "MacTavrin";

struct LiveActivityPush {
  enum class Event { update, end };

  Event event = Event::update;
  presentation::TaskActivityContent content;
  presentation::HUDState state = presentation::HUDState::thinking;
  // Whole seconds since 1970 on the phone's clock; strictly rising per
  // registration.
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> staleDate;
  std::optional<std::int64_t> dismissalDate;
  bool alert = false;

  // The content object first, then the envelope's members sorted by name.
  // Fails only when the content holds a number JSON cannot carry.
  std::expected<std::string, presentation::TaskActivityContentError> body(
      const protocol::LiveActivityTokenPayload& token) const;

  bool operator==(const LiveActivityPush&) const = default;
};

std::string_view rawValue(LiveActivityPush::Event event);
// Lower-case hexadecimal, two digits a byte.
std::string tokenText(protocol::ByteView token);

}  // namespace live_activity
