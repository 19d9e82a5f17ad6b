#pragma once
// Pointer events through XTest on the host thread's connection.
#include "input/pointer_injection.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"

namespace platform::x11input {

class X11PointerSink final : public input::PointerEventSink {
 public:
  // A wheel value beyond this many steps is cut to it: each step is one
  // button click, and a phone must not make the host post millions.
  static constexpr std::int32_t maxWheelSteps = 100;

  explicit X11PointerSink(X11InputDisplay& display) : display_(display) {}

  std::vector<input::DisplayRect> activeDisplayBounds() override;
  std::optional<input::DisplayRect> mainDisplayBounds() override;
  std::optional<protocol::Point> currentLocation() override;
  // X has no click state: a double click is two clicks in quick succession,
  // which the phone sends as two messages.
  void postMouse(input::PointerEventKind kind, protocol::MouseButton button, protocol::Point at,
                 int clickState) override;
  void postScroll(std::int32_t vertical, std::int32_t horizontal) override;

 private:
  X11InputDisplay& display_;
};

}  // namespace platform::x11input
