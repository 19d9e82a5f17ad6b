#pragma once
// Whether an X server answers at the default display, without Xlib in the
// caller: the host opens its window only where one does.
namespace platform::xconnect {

bool defaultDisplayReachable();

}  // namespace platform::xconnect
