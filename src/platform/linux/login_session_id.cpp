/*
 * Returns XDG_SESSION_ID when it is 1 to 64 ASCII letters, digits or underscores; an unset, empty
 * or other value, such as "c-2", gives "auto".
 */
#include "platform/linux/login_session_id.hpp"

#include <algorithm>
#include <cstdlib>

namespace platform {

std::string loginSessionID() {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (!id || !*id) return "auto";
  const std::string s(id);
  const bool plain = s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                     });
  return plain ? s : "auto";
}

}  // namespace platform
