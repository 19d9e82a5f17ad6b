#pragma once
// The X server's bell at its base volume: the desktop's alert sound, for a
// refused code or password.
namespace platform::xconnect {

void ringBell();

}  // namespace platform::xconnect
