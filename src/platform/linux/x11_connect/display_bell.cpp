/*
 * Rings the bell over a connection opened for that one call; without a server, nothing happens.
 */
#include "platform/linux/x11_connect/display_bell.hpp"

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::xconnect {

void ringBell() {
  Display* display = openDisplay(std::nullopt);
  if (!display) return;
  XBell(display, 0);
  XFlush(display);
  closeDisplay(display);
}

}  // namespace platform::xconnect
