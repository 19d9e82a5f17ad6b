/*
 * Checks how interface entries become the local address details, the mesh VPN addresses and the
 * network path. The tests build entries with the fixtures, pass them in a FixedInterfaceList or a
 * plain vector, and compare the whole result, so the order of entries matters. The helpers that
 * turn bytes into text and judge address text are checked without a list.
 */
#include "anywhere/local_network_info.hpp"

#include <gtest/gtest.h>

#include "interface_fixtures.hpp"

namespace LNI = anywhere::LocalNetworkInfo;
using anywhere::FixedInterfaceList;
using anywhere::InterfaceEntry;

namespace {

const protocol::Bytes hardware = {0xA4, 0x83, 0xE7, 0x01, 0x02, 0x0F};

// Loopback, the tailscale0 address, the eth0 that is not running and the IPv6 entry are passed
// over, so wlan0 wins and the later eth1 is ignored. The hardware address is matched by interface
// name: wlan0's link entry comes last, after eth1's.
TEST(PrimaryInterface, FirstQualifyingEntryDecides) {
  auto unplugged = fixtures::ipv4("eth0", {10, 0, 0, 9});
  unplugged.running = false;
  FixedInterfaceList list(std::vector<InterfaceEntry>{
      fixtures::loopback(), fixtures::ipv4("tailscale0", {100, 64, 0, 1}), unplugged,
      fixtures::ipv6("wlan0", fixtures::v6({0xfe, 0x80}, {1})), fixtures::ipv4("wlan0", {192, 168, 1, 5}, {255, 255, 255, 0}, protocol::Bytes{192, 168, 1, 255}),
      fixtures::ipv4("eth1", {192, 168, 7, 2}), fixtures::link("eth1", {1, 1, 1, 1, 1, 1}), fixtures::link("wlan0", hardware)});
  auto primary = LNI::primaryInterface(list);
  ASSERT_TRUE(primary);
  EXPECT_EQ(*primary, (LNI::InterfaceDetails{"wlan0", "192.168.1.5", "192.168.1.255", "a4:83:e7:01:02:0f"}));
}

TEST(PrimaryInterface, OptionalPartsAndAbsence) {
  // No broadcast address, a hardware address of the wrong length.
  FixedInterfaceList partial(std::vector<InterfaceEntry>{fixtures::ipv4("eth0", {10, 0, 0, 2}),
                                                         fixtures::link("eth0", {1, 2, 3, 4, 5, 6, 7, 8})});
  EXPECT_EQ(LNI::primaryInterface(partial), (LNI::InterfaceDetails{"eth0", "10.0.0.2", std::nullopt, std::nullopt}));

  FixedInterfaceList noLocal(std::vector<InterfaceEntry>{fixtures::loopback(), fixtures::ipv4("wg0", {10, 9, 0, 1}),
                                                         fixtures::ipv6("eth0", fixtures::v6({0x20, 0x01}, {1}))});
  EXPECT_EQ(LNI::primaryInterface(noLocal), std::nullopt);
  EXPECT_EQ(LNI::primaryInterface(FixedInterfaceList(std::nullopt)), std::nullopt);
  EXPECT_EQ(LNI::primaryInterface(FixedInterfaceList()), std::nullopt);
}

TEST(MeshVPNAddresses, InRangeOnUpInterfacesOnceInListOrder) {
  auto down = fixtures::ipv4("tailscale1", {100, 70, 0, 1});
  down.up = false;
  auto notRunning = fixtures::ipv4("tailscale2", {100, 71, 0, 1});
  notRunning.running = false;
  FixedInterfaceList list(std::vector<InterfaceEntry>{
      fixtures::loopback(), fixtures::ipv4("tailscale0", {100, 100, 1, 2}), fixtures::ipv4("eth0", {100, 128, 0, 1}),
      fixtures::ipv4("eth0", {10, 0, 0, 5}), down, notRunning, fixtures::ipv4("utun4", {100, 64, 0, 1}),
      fixtures::ipv4("wg0", {100, 100, 1, 2})});
  EXPECT_EQ(LNI::meshVPNAddresses(list), (std::vector<std::string>{"100.100.1.2", "100.71.0.1", "100.64.0.1"}));
  EXPECT_TRUE(LNI::meshVPNAddresses(FixedInterfaceList(std::nullopt)).empty());
}

TEST(MeshVPNAddresses, TextRule) {
  struct Case {
    const char* text;
    bool mesh;
  };
  // Pieces that are empty or not numeric do not count, so "100.64..0.1" and "100.64.x.0.1" still
  // give four numbers and pass, while five numbers or three fail. The second number must lie in 64
  // to 127.
  const Case cases[] = {{"100.64.0.1", true},     {"100.127.255.254", true}, {"100.63.255.255", false},
                        {"100.128.0.1", false},   {"10.0.0.1", false},       {"100.64.0", false},
                        {"100.64..0.1", true},    {"100.64.0.1.5", false},   {"100.64.x.0.1", true},
                        {"100.64.0.256", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(anywhere::isMeshVPNAddress(c.text), c.mesh) << c.text;
}

TEST(Rendering, HardwareAndNumericAddressesAndFixedBuffers) {
  EXPECT_EQ(LNI::macAddressString(hardware), "a4:83:e7:01:02:0f");
  EXPECT_EQ(LNI::macAddressString(protocol::Bytes{1, 2, 3}), std::nullopt);
  EXPECT_EQ(LNI::macAddressString(std::nullopt), std::nullopt);
  EXPECT_EQ(LNI::numericHost(protocol::Bytes{192, 168, 0, 1}), "192.168.0.1");
  EXPECT_EQ(LNI::numericHost(fixtures::v6({0xfe, 0x80}, {1})), "fe80::1");
  EXPECT_EQ(LNI::numericHost(protocol::Bytes{1, 2}), std::nullopt);

  const protocol::Bytes zeroFilled = {'e', 'n', '0', 0, 'x', 0};
  EXPECT_EQ(anywhere::stringFromFixedCString(zeroFilled), "en0");
  // 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The expected literal is
  // split because "\xBDb" would read the b as another hex digit.
  const protocol::Bytes noZero = {'a', 0xFF, 'b'};
  EXPECT_EQ(anywhere::stringFromFixedCString(noZero), "a\xEF\xBF\xBD" "b");
}

TEST(NetworkPath, SatisfiedByARoutableAddressOnAUsableInterface) {
  auto down = fixtures::ipv4("eth1", {10, 0, 1, 1});
  down.up = false;
  std::vector<InterfaceEntry> linkLocalOnly = {fixtures::loopback(), down, fixtures::link("eth0", hardware),
                                               fixtures::ipv6("eth0", fixtures::v6({0xfe, 0x80}, {1}))};
  EXPECT_EQ(anywhere::networkPathFrom(linkLocalOnly), (anywhere::NetworkPath{false, {"eth0"}}));
  auto routable = linkLocalOnly;
  routable.push_back(fixtures::ipv4("wlan0", {192, 168, 1, 4}));
  routable.push_back(fixtures::ipv4("eth0", {10, 0, 0, 4}));
  // eth0 occurs in several entries but is named once.
  EXPECT_EQ(anywhere::networkPathFrom(routable), (anywhere::NetworkPath{true, {"eth0", "wlan0"}}));
  EXPECT_EQ(anywhere::networkPathFrom({}), anywhere::NetworkPath{});
}

}  // namespace
