#pragma once
// A network namespace of the calling thread's own (root only) with a
// local-network address, so that a phone dialling from it reaches the host on
// a link the host classes as local. Children started afterwards share it.
#include <sched.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {

// The phone's address on success.
inline std::optional<std::string> enterLocalNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return std::nullopt;
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"ip", "link", "set", "lo", "up"},
           {"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "veth1"},
           {"ip", "addr", "add", "10.99.0.1/24", "broadcast", "10.99.0.255", "dev", "eth0"},
           {"ip", "link", "set", "eth0", "up"},
           {"ip", "link", "set", "veth1", "up"}})
    if (run(command) != 0) return std::nullopt;
  return "10.99.0.1";
}

}  // namespace testsupport
