/*
 * Runs the netlink classes against the machine's real network state instead of fixtures. The
 * interface list must report lo with its IPv4 address and mask, and the path monitor must deliver
 * its first update once the io_context runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"

using namespace std::chrono_literals;

namespace {

TEST(SystemInterfaceList, ReadsLoopbackAsLoopback) {
  platform::netlink::SystemInterfaceList list;
  auto entries = list.read();
  ASSERT_TRUE(entries);
  // Without this flag the test would pass when no lo entry was found at all.
  bool sawLoopback = false;
  for (const auto& e : *entries)
    if (e.name == "lo" && e.family == anywhere::AddressFamily::ipv4) {
      sawLoopback = true;
      EXPECT_TRUE(e.loopback);
      EXPECT_EQ(e.address, (protocol::Bytes{127, 0, 0, 1}));
      EXPECT_EQ(e.netmask, (protocol::Bytes{255, 0, 0, 0}));
    }
  EXPECT_TRUE(sawLoopback);
}

TEST(NetlinkPathMonitor, ReportsTheCurrentPathOnceHoweverOftenStarted) {
  boost::asio::io_context io;
  // An empty list makes the reported path unsatisfied, whatever the machine's own network is.
  anywhere::FixedInterfaceList list(std::vector<anywhere::InterfaceEntry>{});
  platform::netlink::NetlinkPathMonitor monitor(io.get_executor(), list);
  std::atomic<int> updates{0};
  monitor.setUpdateHandler([&](anywhere::NetworkPath path) {
    EXPECT_FALSE(path.satisfied);
    ++updates;
  });
  monitor.start();
  monitor.start();
  io.run_for(200ms);
  EXPECT_EQ(updates.load(), 1);
  monitor.cancel();
  io.run_for(50ms);
}

}  // namespace
