#pragma once
// The kernel's interface address list, read with getifaddrs on every call.
#include "anywhere/network_interfaces.hpp"

namespace platform::netlink {

class SystemInterfaceList final : public anywhere::InterfaceList {
 public:
  std::optional<std::vector<anywhere::InterfaceEntry>> read() const override;
};

}  // namespace platform::netlink
