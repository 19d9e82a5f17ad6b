/*
 * Turns pointer messages into mouse and wheel events on the sink. Absolute input is mapped from
 * fractions to a display rectangle, while relative input starts from the resolved current location
 * and does nothing without one. Posted positions are recorded so that later relative input can
 * take them into account, and the set of pressed buttons decides between moves and drags. A
 * separate ledger, guarded by a lock, keeps a count and a pointer anchor for each phone.
 */
#include "input/pointer_injection.hpp"

#include <cmath>
#include <limits>

#include "protocol/small_payloads.hpp"

namespace input {
namespace {

// Maps a fraction to a pixel offset that stays on the display. For a length of 1920, 0.5 gives 960
// and 1.0 gives 1919, because 1920 would already lie outside. A length below 1 or NaN gives the
// origin.
double mapAxis(double fraction, double origin, double length) {
  if (!(length >= 1)) return origin;
  const double d = fraction * length;
  if (d <= 0) return origin;
  if (d > length - 1) return origin + length - 1;
  return origin + d;
}

}  // namespace

protocol::Point pointIn(const protocol::NormalizedPoint& point, const DisplayRect& rect) {
  // A NaN fails every comparison in mapAxis and so stays NaN.
  return {rect.x + mapAxis(point.x, 0, rect.width), rect.y + mapAxis(point.y, 0, rect.height)};
}

DisplayRect PointerInjector::targetRect(std::optional<DisplayRect> display) {
  if (display) return *display;
  return sink_.mainDisplayBounds().value_or(DisplayRect{});
}

// The system's location can differ from what was just posted, so it is first clamped to the
// displays and then resolved against the recorded positions at the present time.
std::optional<protocol::Point> PointerInjector::resolvedCurrentLocation(const std::vector<DisplayRect>& displays) {
  auto location = sink_.currentLocation();
  if (!location) return std::nullopt;
  auto p = clampToDisplays(displays, *location, *location);
  return resolvePostedPointer(posted_, uptime_(), p);
}

std::optional<PostedPointer> PointerInjector::newestPostedPointer() const {
  if (posted_.empty()) return std::nullopt;
  return posted_.back();
}

void PointerInjector::postMouseMove(std::optional<DisplayRect> display, double x, double y) {
  const auto p = pointIn({x, y}, targetRect(display));
  sink_.postMouse(PointerEventKind::moved, protocol::MouseButton::left, p, 1);
  // Absolute input passes no starting point to the record; input at the current location passes
  // the point it started from.
  recordPostedPointer(posted_, std::nullopt, uptime_(), p);
}

void PointerInjector::postButton(std::optional<DisplayRect> display, protocol::MouseButton button, bool down,
                                 double x, double y) {
  // Absolute presses update the set without checking it, so a repeated down is posted again,
  // unlike the current-location variant below.
  if (down)
    pressed_.insert(button);
  else
    pressed_.erase(button);
  const auto p = pointIn({x, y}, targetRect(display));
  sink_.postMouse(down ? PointerEventKind::down : PointerEventKind::up, button, p, 1);
  recordPostedPointer(posted_, std::nullopt, uptime_(), p);
}

void PointerInjector::postMouseDown(std::optional<DisplayRect> display, protocol::MouseButton button, double x,
                                    double y) {
  postButton(display, button, true, x, y);
}

void PointerInjector::postMouseUp(std::optional<DisplayRect> display, protocol::MouseButton button, double x,
                                  double y) {
  postButton(display, button, false, x, y);
}

// Leaves the pressed set alone: the button comes from the message, not from what is recorded as
// held.
void PointerInjector::postMouseDrag(std::optional<DisplayRect> display, protocol::MouseButton button, double x,
                                    double y) {
  const auto p = pointIn({x, y}, targetRect(display));
  sink_.postMouse(PointerEventKind::dragged, button, p, 1);
  recordPostedPointer(posted_, std::nullopt, uptime_(), p);
}

void PointerInjector::postClick(protocol::MouseButton button, std::uint8_t clickCount, protocol::Point point) {
  // The click ends with a button-up, so the button no longer counts as held and a later relative
  // move will not drag with it.
  pressed_.erase(button);
  // The count is passed as the click state of a single down and up pair: 2 posts one pair with
  // state 2. A count of 0 is treated as 1.
  const int state = clickCount > 1 ? clickCount : 1;
  sink_.postMouse(PointerEventKind::down, button, point, state);
  sink_.postMouse(PointerEventKind::up, button, point, state);
}

void PointerInjector::postMouseButtonAtCurrentLocation(protocol::MouseButton button, bool isDown) {
  // Resolved before the set is touched, so with no location the recorded button state stays as it
  // was.
  auto p = resolvedCurrentLocation(sink_.activeDisplayBounds());
  if (!p) return;
  if (pressed_.contains(button) == isDown) return;  // a repeated press or an unmatched release
  if (isDown)
    pressed_.insert(button);
  else
    pressed_.erase(button);
  sink_.postMouse(isDown ? PointerEventKind::down : PointerEventKind::up, button, *p, 1);
  recordPostedPointer(posted_, *p, uptime_(), *p);
}

void PointerInjector::postRelativeMouseMove(float deltaX, float deltaY) {
  const auto displays = sink_.activeDisplayBounds();
  auto start = resolvedCurrentLocation(displays);
  if (!start) return;
  // Clamped so the pointer stays within the displays; the starting point is handed over as the
  // reference for that.
  const auto target = clampToDisplays(displays, {start->x + deltaX, start->y + deltaY}, *start);
  // A held button turns the move into a drag, with left taking precedence over right. With neither
  // held, a plain move is posted, even if some other button is down.
  if (pressed_.contains(protocol::MouseButton::left))
    sink_.postMouse(PointerEventKind::dragged, protocol::MouseButton::left, target, 1);
  else if (pressed_.contains(protocol::MouseButton::right))
    sink_.postMouse(PointerEventKind::dragged, protocol::MouseButton::right, target, 1);
  else
    sink_.postMouse(PointerEventKind::moved, protocol::MouseButton::left, target, 1);
  recordPostedPointer(posted_, *start, uptime_(), target);
}

void PointerInjector::postScroll(float deltaX, float deltaY) {
  // Adds what earlier scrolls left over, so small movements add up instead of being lost. If a
  // step were 10 pixels, a delta of 7 would post nothing and keep 7, and a second 7 would make 14,
  // post one step and keep 4.
  const float sx = deltaX + remainder_.x;
  const float sy = deltaY + remainder_.y;
  // Truncation rounds toward zero, so both directions need the same distance for a step.
  const float tx = std::trunc(sx / pixelsPerWheelStep);
  const float ty = std::trunc(sy / pixelsPerWheelStep);
  // A value the wheel cannot carry (not finite, beyond 32 bits, or a vertical
  // one that cannot be negated) posts nothing and must not stay behind.
  constexpr float limit = 2147483520.0f;  // the largest float below 2^31
  if (!std::isfinite(tx) || !std::isfinite(ty) || std::abs(tx) > limit || std::abs(ty) > limit) {
    // A NaN or infinity kept here would spoil every later sum.
    remainder_ = {};
    return;
  }
  // Saved before the early return below, which is what lets partial steps accumulate.
  remainder_ = {sx - tx * pixelsPerWheelStep, sy - ty * pixelsPerWheelStep};
  if (tx == 0 && ty == 0) return;
  // The vertical amount goes first and with its sign reversed; the horizontal one keeps its sign.
  sink_.postScroll(-static_cast<std::int32_t>(ty), static_cast<std::int32_t>(tx));
}

void PointerInjector::releasePressedMouseButtons() {
  // The loop erases from the set, so it walks a copy; erasing while iterating over the set itself
  // would invalidate the iterator.
  const auto snapshot = pressed_;
  for (auto button : snapshot) {
    auto p = resolvedCurrentLocation(sink_.activeDisplayBounds());
    if (!p) continue;
    // Skips a button that has left the set since the copy was made, so it gets no second
    // button-up.
    if (!pressed_.contains(button)) continue;
    pressed_.erase(button);
    sink_.postMouse(PointerEventKind::up, button, *p, 1);
    recordPostedPointer(posted_, *p, uptime_(), *p);
  }
  // Buttons, scroll remainder and recorded positions are dropped together, so later input starts
  // without leftovers from before the release.
  pressed_.clear();
  remainder_ = {};
  posted_.clear();
}

void PointerInjector::clickAt(std::optional<DisplayRect> display, const protocol::NormalizedPoint& position,
                              protocol::MouseButton button, std::uint8_t clickCount) {
  const auto p = pointIn(position, targetRect(display));
  postClick(button, clickCount, p);
  recordPostedPointer(posted_, std::nullopt, uptime_(), p);
}

// The click does not move the pointer, so the same point is recorded as start and end.
void PointerInjector::clickAtCurrentLocation(protocol::MouseButton button, std::uint8_t clickCount) {
  auto p = resolvedCurrentLocation(sink_.activeDisplayBounds());
  if (!p) return;
  postClick(button, clickCount, *p);
  recordPostedPointer(posted_, *p, uptime_(), *p);
}

// True means the message was of a pointer kind with a matching payload, not that an event was
// posted: a repeated press at the current location posts nothing and still returns true. A kind
// whose payload has another type returns false.
bool applyPointerMessage(PointerInjector& injector, const protocol::ProtocolMessage& message,
                         std::optional<DisplayRect> display) {
  using protocol::MessageKind;
  switch (message.kind) {
    case MessageKind::mouseMove:
      if (auto* p = message.payloadAs<protocol::MouseMovePayload>()) {
        injector.postMouseMove(display, p->position.x, p->position.y);
        return true;
      }
      break;
    case MessageKind::mouseButton:
      if (auto* p = message.payloadAs<protocol::MouseButtonPayload>()) {
        if (p->isDown)
          injector.postMouseDown(display, p->button, p->position.x, p->position.y);
        else
          injector.postMouseUp(display, p->button, p->position.x, p->position.y);
        return true;
      }
      break;
    case MessageKind::mouseClick:
      if (auto* p = message.payloadAs<protocol::MouseClickPayload>()) {
        injector.clickAt(display, p->position, p->button, p->clickCount);
        return true;
      }
      break;
    case MessageKind::mouseDragged:
      if (auto* p = message.payloadAs<protocol::MouseDraggedPayload>()) {
        injector.postMouseDrag(display, p->button, p->position.x, p->position.y);
        return true;
      }
      break;
    case MessageKind::scroll:
      if (auto* p = message.payloadAs<protocol::ScrollPayload>()) {
        injector.postScroll(p->deltaX, p->deltaY);
        return true;
      }
      break;
    case MessageKind::mouseMoveRelative:
      if (auto* p = message.payloadAs<protocol::MouseMoveRelativePayload>()) {
        injector.postRelativeMouseMove(p->deltaX, p->deltaY);
        return true;
      }
      break;
    case MessageKind::mouseClickCurrent:
      if (auto* p = message.payloadAs<protocol::MouseClickCurrentPayload>()) {
        injector.clickAtCurrentLocation(p->button, p->clickCount);
        return true;
      }
      break;
    case MessageKind::mouseButtonCurrent:
      if (auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>()) {
        injector.postMouseButtonAtCurrentLocation(p->button, p->isDown);
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// Gives the sender's time for the payloads that carry one here. Absolute moves, buttons and drags
// yield none, so passing their result to setAnchor counts the message but leaves the anchor
// unchanged.
std::optional<std::uint64_t> anchorStamp(const protocol::ProtocolMessage& message) {
  if (auto* p = message.payloadAs<protocol::MouseClickPayload>()) return p->sentNanos;
  if (auto* p = message.payloadAs<protocol::ScrollPayload>()) return p->sentNanos;
  if (auto* p = message.payloadAs<protocol::MouseMoveRelativePayload>()) return p->sentNanos;
  if (auto* p = message.payloadAs<protocol::MouseClickCurrentPayload>()) return p->sentNanos;
  if (auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>()) return p->sentNanos;
  return std::nullopt;
}

InputLedger& InputLedger::shared() {
  // Created on the first call and shared by the whole process; the language makes this
  // initialisation thread-safe.
  static InputLedger ledger;
  return ledger;
}

void InputLedger::reset(const protocol::Uuid& phone) {
  // One lock covers both maps, so no other ledger call sees the count gone and the anchor still
  // there.
  std::lock_guard guard(lock_);
  applied_.erase(phone);
  anchors_.erase(phone);
}

void InputLedger::noteApplied(const protocol::Uuid& phone) {
  std::lock_guard guard(lock_);
  // A phone not seen before starts from 0, so its first message makes the count 1.
  ++applied_[phone];
}

void InputLedger::setAnchor(const protocol::Uuid& phone, std::optional<std::uint64_t> stamp,
                            std::optional<PostedPointer> newest) {
  std::lock_guard guard(lock_);
  // Counts the message itself, so calling noteApplied for the same message as well would count it
  // twice.
  ++applied_[phone];
  if (!stamp) return;
  // Without a posted pointer the anchor still holds the stamp, with no position and a time of 0.
  // Check the position before using that time.
  PointerAnchor anchor{*stamp, std::nullopt, 0};
  if (newest) {
    anchor.posted = protocol::Point{newest->x, newest->y};
    anchor.postedAt = newest->at;
  }
  anchors_[phone] = anchor;
}

std::optional<PointerAnchor> InputLedger::anchor(const protocol::Uuid& phone) const {
  std::lock_guard guard(lock_);
  auto it = anchors_.find(phone);
  if (it == anchors_.end()) return std::nullopt;
  // Returned by value, so the caller can use it after the lock is released, even if the entry is
  // replaced or reset.
  return it->second;
}

std::uint64_t InputLedger::appliedCount(const protocol::Uuid& phone) const {
  std::lock_guard guard(lock_);
  // Uses find so that asking about an unknown phone gives 0 without adding an entry.
  auto it = applied_.find(phone);
  return it == applied_.end() ? 0 : it->second;
}

}  // namespace input
