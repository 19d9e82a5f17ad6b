#pragma once
// A screen locker holds the keyboard when it has grabbed it: our own grab
// attempt then fails with AlreadyGrabbed. Own connection, host thread only.
#include <memory>
#include <optional>
#include <string>

#include "session/lock_screen_typing.hpp"

struct _XDisplay;

namespace platform::lockscreenx11 {

class X11LockerKeyboardProbe final : public session::LockerKeyboardProbe {
 public:
  // The display named like $DISPLAY (none: $DISPLAY itself); none when it
  // cannot be opened.
  static std::unique_ptr<X11LockerKeyboardProbe> open(const std::optional<std::string>& name);
  ~X11LockerKeyboardProbe() override;
  X11LockerKeyboardProbe(const X11LockerKeyboardProbe&) = delete;
  X11LockerKeyboardProbe& operator=(const X11LockerKeyboardProbe&) = delete;

  bool lockerHoldsKeyboard() override;

 private:
  explicit X11LockerKeyboardProbe(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace platform::lockscreenx11
