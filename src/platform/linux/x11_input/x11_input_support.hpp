#pragma once
// Internal to platform_x11_input: connections that survive protocol errors
// and small text helpers. Includes Xlib, so only this folder's
// .cpp files include it.
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::x11input {

using xconnect::closeDisplay;
using xconnect::openDisplay;

// Waits until the connection or `fd` is readable, at most `timeoutMs`.
void waitReadable(Display* display, int fd, int timeoutMs);

bool isValidUTF8(std::string_view text);
// The scalars of valid UTF-8.
std::u32string utf8Scalars(std::string_view text);
std::string utf8Of(char32_t scalar);

}  // namespace platform::x11input
