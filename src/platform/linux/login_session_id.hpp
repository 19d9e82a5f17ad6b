#pragma once
#include <string>

namespace platform {

// This process's logind session: XDG_SESSION_ID when it is a plain session
// name, else "auto" (logind's own choice of the caller's session). Anything
// else in the variable never reaches an object path.
std::string loginSessionID();

}  // namespace platform
