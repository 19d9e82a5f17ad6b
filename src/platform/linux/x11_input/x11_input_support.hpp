#pragma once
// Internal to platform_x11_input: connections that survive protocol errors
// and small text helpers. Includes Xlib, so only this folder's
// .cpp files include it.
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/x11_connect/x11_connection.hpp"
#include "protocol/bytes.hpp"

namespace platform::x11input {

using xconnect::closeDisplay;
using xconnect::openDisplay;
using xconnect::serverLost;

// Waits until the connection (none: only `fd`) or `fd` is readable, at most
// `timeoutMs`.
void waitReadable(Display* display, int fd, int timeoutMs);

using protocol::isValidUTF8;
using protocol::utf8Of;
using protocol::utf8Scalars;

}  // namespace platform::x11input
