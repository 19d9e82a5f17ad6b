#pragma once
#include "platform/log.hpp"

namespace live_activity {

// Shared by the pusher, its senders, the control plane and the file.
inline const platform::Logger& pushLog() {
  static const platform::Logger log("dev.tavrin.brennix.host", "liveactivity-push");
  return log;
}

}  // namespace live_activity
