#pragma once
// Pointer injection: the operations that post synthetic mouse events for a
// phone, with the little state they keep (held buttons, scroll fractions, the
// posted-pointer history), and the input ledger that carries the applied-input
// count and pointer anchor from the input path to the video streamer.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "input/display_rect.hpp"
#include "input/posted_pointer.hpp"
#include "protocol/geometry.hpp"
#include "protocol/message.hpp"
#include "protocol/payloads/input.hpp"
#include "protocol/uuid.hpp"

namespace input {

// `NormalizedPoint.point`: 1.0 maps onto the last point of the rectangle,
// never onto the neighbouring display.
protocol::Point pointIn(const protocol::NormalizedPoint& point, const DisplayRect& rect);

enum class PointerEventKind { moved, down, up, dragged };

// The platform's event services for the pointer. All calls on the host thread.
class PointerEventSink {
 public:
  virtual ~PointerEventSink() = default;
  // Bounds of the active displays, at most 16; empty on a display-list error.
  virtual std::vector<DisplayRect> activeDisplayBounds() = 0;
  // The main display's bounds; none when there is no display at all.
  virtual std::optional<DisplayRect> mainDisplayBounds() = 0;
  // Where the cursor is now; none when that cannot be read.
  virtual std::optional<protocol::Point> currentLocation() = 0;
  // `clickState` is the click count of a press or release (1 otherwise).
  virtual void postMouse(PointerEventKind kind, protocol::MouseButton button, protocol::Point at,
                         int clickState) = 0;
  // Wheel steps: vertical positive scrolls up, horizontal positive scrolls left.
  virtual void postScroll(std::int32_t vertical, std::int32_t horizontal) = 0;
};

using UptimeSource = std::function<std::uint64_t()>;  // uptime ns

class PointerInjector {
 public:
  // The phone scrolls in pixels; an X wheel step scrolls about three lines
  // in the common toolkits (some 40 to 60 pixels of content). At 40 pixels a
  // step, a swipe scrolls about as far as the same swipe on a touchpad and a
  // 120-pixel swipe is three steps. What is left over waits, in pixels, for
  // the next scroll.
  static constexpr float pixelsPerWheelStep = 40.0f;

  PointerInjector(PointerEventSink& sink, UptimeSource uptime) : sink_(sink), uptime_(std::move(uptime)) {}

  std::vector<DisplayRect> activeDisplayBounds() { return sink_.activeDisplayBounds(); }

  void postMouseMove(std::optional<DisplayRect> display, double x, double y);
  void postMouseDown(std::optional<DisplayRect> display, protocol::MouseButton button, double x, double y);
  void postMouseUp(std::optional<DisplayRect> display, protocol::MouseButton button, double x, double y);
  void postMouseDrag(std::optional<DisplayRect> display, protocol::MouseButton button, double x, double y);
  void postClick(protocol::MouseButton button, std::uint8_t clickCount, protocol::Point point);
  void postMouseButtonAtCurrentLocation(protocol::MouseButton button, bool isDown);
  void postRelativeMouseMove(float deltaX, float deltaY);
  void postScroll(float deltaX, float deltaY);
  void releasePressedMouseButtons();

  // The `mouseClick` and `mouseClickCurrent` rows of the message mapping,
  // with their posted-pointer bookkeeping.
  void clickAt(std::optional<DisplayRect> display, const protocol::NormalizedPoint& position,
               protocol::MouseButton button, std::uint8_t clickCount);
  void clickAtCurrentLocation(protocol::MouseButton button, std::uint8_t clickCount);

  const std::set<protocol::MouseButton>& pressedMouseButtons() const { return pressed_; }
  // In pixels, always less than a wheel step.
  struct ScrollRemainder {
    float x = 0;
    float y = 0;
    bool operator==(const ScrollRemainder&) const = default;
  };
  ScrollRemainder scrollRemainder() const { return remainder_; }
  const PostedPointerHistory& postedPointers() const { return posted_; }
  // The newest history entry, for `InputLedger::setAnchor`.
  std::optional<PostedPointer> newestPostedPointer() const;

 private:
  DisplayRect targetRect(std::optional<DisplayRect> display);
  // The current location, kept on a display and resolved against the history.
  std::optional<protocol::Point> resolvedCurrentLocation(const std::vector<DisplayRect>& displays);
  void postButton(std::optional<DisplayRect> display, protocol::MouseButton button, bool down, double x, double y);

  PointerEventSink& sink_;
  UptimeSource uptime_;
  std::set<protocol::MouseButton> pressed_;
  ScrollRemainder remainder_;
  PostedPointerHistory posted_;
};

// Applies an admitted pointer message (input category, `inputTarget` aside)
// as the message-to-operation mapping says. False for any other message.
bool applyPointerMessage(PointerInjector& injector, const protocol::ProtocolMessage& message,
                         std::optional<DisplayRect> display);

// The send stamp that sets a phone's pointer anchor: `mouseClick`, `scroll`,
// `mouseMoveRelative`, `mouseClickCurrent` and `mouseButtonCurrent` only.
std::optional<std::uint64_t> anchorStamp(const protocol::ProtocolMessage& message);

// Per phone, the count of applied inputs and the anchor of the last applied
// stamped input. Written by the input path, read by the video streamer.
class InputLedger {
 public:
  static InputLedger& shared();

  void reset(const protocol::Uuid& phone);
  void noteApplied(const protocol::Uuid& phone);
  void setAnchor(const protocol::Uuid& phone, std::optional<std::uint64_t> stamp,
                 std::optional<PostedPointer> newest);
  std::optional<PointerAnchor> anchor(const protocol::Uuid& phone) const;
  std::uint64_t appliedCount(const protocol::Uuid& phone) const;

 private:
  mutable std::mutex lock_;
  std::map<protocol::Uuid, std::uint64_t> applied_;
  std::map<protocol::Uuid, PointerAnchor> anchors_;
};

}  // namespace input
