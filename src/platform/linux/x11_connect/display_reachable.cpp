/*
 * Tests the default display by opening a connection and closing it at once; an unset or empty
 * DISPLAY fails without trying.
 */
#include "platform/linux/x11_connect/display_reachable.hpp"

#include <cstdlib>

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::xconnect {

bool defaultDisplayReachable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = openDisplay(std::nullopt);
  if (!display) return false;
  closeDisplay(display);
  return true;
}

}  // namespace platform::xconnect
