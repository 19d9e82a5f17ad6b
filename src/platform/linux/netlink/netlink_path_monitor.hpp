#pragma once
// The network path monitor over rtnetlink: every batch of address or link
// notifications re-reads the interface list and reports the path.
#include <memory>

#include "anywhere/network_interfaces.hpp"
#include "platform/executor.hpp"

namespace platform::netlink {

class NetlinkPathMonitor final : public anywhere::NetworkPathMonitor {
 public:
  // Reports on a strand of `executor`; `interfaces` must outlive the monitor.
  NetlinkPathMonitor(Executor executor, const anywhere::InterfaceList& interfaces);
  ~NetlinkPathMonitor() override;

  void setUpdateHandler(UpdateHandler handler) override;
  // When the netlink socket can't be opened, reports the current path once
  // and nothing after.
  void start() override;
  void cancel() override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::netlink
