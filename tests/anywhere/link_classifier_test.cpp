/*
 * Checks how a peer address is sorted into lan or remote, from the interface list up to the final
 * class. The steps are tested apart: which interface names count, which entries become subnets,
 * and how an address is held against those subnets. Later tests join them through classify() and
 * count reads of the list, to show when it is consulted and how long a cached copy serves.
 */
#include "anywhere/link_classifier.hpp"

#include <gtest/gtest.h>

#include "interface_fixtures.hpp"

using anywhere::FixedInterfaceList;
using anywhere::LinkClassifier::Subnet;
using protocol::LinkClass;
namespace LC = anywhere::LinkClassifier;

namespace {

// The rules against given subnets: a literal address as text, a name or
// nothing readable is remote.
LinkClass classifyHost(std::string_view host, const std::vector<Subnet>& subnets) {
  // The overload with an error code does not throw, so a host name ends here as remote without the
  // subnets being asked for.
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return LinkClass::remote;
  protocol::Bytes bytes;
  // The address goes on as 4 or 16 raw bytes. An IPv4 address mapped into IPv6 stays at 16 bytes,
  // so recognising it is left to classifyAddress().
  if (address.is_v4()) {
    const auto raw = address.to_v4().to_bytes();
    bytes.assign(raw.begin(), raw.end());
  } else {
    const auto raw = address.to_v6().to_bytes();
    bytes.assign(raw.begin(), raw.end());
  }
  // The subnets are passed as a function, which lets classifyAddress() ask for them only when it
  // needs them.
  return LC::classifyAddress(bytes, [&subnets] { return subnets; });
}

TEST(InterfaceNameRule, AcceptsOnlyTheMachinesOwnNetworks) {
  struct Case {
    const char* name;
    bool local;
  };
  // Some refused names contain an accepted one: "veth12ab" holds "eth" and "virbr0" holds "br0".
  // The match therefore has to begin at the start of the name, and "En0" shows that case counts.
  const Case cases[] = {{"en0", true},      {"enp3s0", true},   {"eth0", true},       {"wlan0", true},
                        {"wlp2s0", true},   {"br0", true},      {"bridge100", true},  {"lo", false},
                        {"tun0", false},    {"wg0", false},     {"tailscale0", false}, {"docker0", false},
                        {"veth12ab", false}, {"virbr0", false}, {"utun3", false},     {"awdl0", false},
                        {"En0", false},     {"", false}};
  for (const auto& c : cases) EXPECT_EQ(anywhere::isLocalNetworkInterfaceName(c.name), c.local) << c.name;
}

TEST(LocalSubnets, KeepsUpNonLoopbackLocalInterfacesWithMasksInListOrder) {
  auto down = fixtures::ipv4("eth1", {10, 1, 0, 2});
  down.up = false;
  auto noMask = fixtures::ipv4("eth2", {10, 2, 0, 2}, {});
  auto notRunning = fixtures::ipv4("wlan0", {10, 3, 0, 2});
  notRunning.running = false;  // still counts: only up and loopback matter here
  // Eight entries go in and three come out. The loopback, the tunnel, the one that is down, the
  // one without a mask and the link entry are dropped; wlan0 and the two addresses of eth0 stay in
  // that order.
  FixedInterfaceList list(std::vector<anywhere::InterfaceEntry>{
      fixtures::loopback(), fixtures::ipv4("tun0", {10, 8, 0, 1}), down, noMask, notRunning,
      fixtures::link("eth0", {1, 2, 3, 4, 5, 6}), fixtures::ipv4("eth0", {192, 168, 1, 5}),
      fixtures::ipv6("eth0", fixtures::v6({0x20, 0x01, 0x0d, 0xb8}, {5}))});
  auto subnets = LC::localSubnets(list);
  ASSERT_EQ(subnets.size(), 3u);
  EXPECT_EQ(subnets[0], (Subnet{{10, 3, 0, 2}, {255, 255, 255, 0}}));
  EXPECT_EQ(subnets[1], (Subnet{{192, 168, 1, 5}, {255, 255, 255, 0}}));
  EXPECT_EQ(subnets[2].address.size(), 16u);

  // A list that could not be read gives no subnets rather than an error.
  EXPECT_TRUE(LC::localSubnets(FixedInterfaceList(std::nullopt)).empty());
}

TEST(Classification, FollowsTheRulesInOrder) {
  // The IPv6 entry is 2001:db8:0:1::5 with a /64 mask, so 2001:db8:0:1::99 shares its first eight
  // bytes and 2001:db8:0:2::99 does not.
  std::vector<Subnet> en0 = {
      {{192, 168, 1, 5}, {255, 255, 255, 0}},
      {fixtures::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1}, {5}), fixtures::ipv6("x", {}, 64).netmask},
  };
  // A mask of zeros compares no bits, so these two subnets hold every address of their family.
  // Loopback addresses must still come out remote, which proves that their rule is applied before
  // the subnets.
  std::vector<Subnet> wide = {{{127, 0, 0, 0}, {0, 0, 0, 0}}, {fixtures::v6({}), protocol::Bytes(16, 0)}};
  std::vector<Subnet> linkLocalV4 = {{{169, 254, 7, 1}, {255, 255, 0, 0}}};
  struct Case {
    const char* host;
    const std::vector<Subnet>* subnets;
    LinkClass expected;
  };
  const std::vector<Subnet> none;
  const Case cases[] = {
      {"192.168.1.20", &en0, LinkClass::lan},
      {"192.168.2.20", &en0, LinkClass::remote},
      {"192.168.1.20", &none, LinkClass::remote},
      {"::ffff:192.168.1.20", &en0, LinkClass::lan},
      {"::ffff:127.0.0.1", &wide, LinkClass::remote},
      {"127.0.0.1", &wide, LinkClass::remote},
      {"127.8.9.10", &wide, LinkClass::remote},
      {"::1", &wide, LinkClass::remote},
      {"fe80::1", &none, LinkClass::lan},
      {"febf::1", &none, LinkClass::lan},
      {"fec0::1", &none, LinkClass::remote},
      {"2001:db8:0:1::99", &en0, LinkClass::lan},
      {"2001:db8:0:2::99", &en0, LinkClass::remote},
      {"169.254.3.3", &linkLocalV4, LinkClass::lan},
      {"169.254.3.3", &en0, LinkClass::remote},
      {"10.0.0.1", &wide, LinkClass::lan},  // only the v4 subnet with mask 0 holds it
      {"phone.local", &wide, LinkClass::remote},
      {"", &wide, LinkClass::remote},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyHost(c.host, *c.subnets), c.expected) << c.host;
}

TEST(Classification, NeverComparesAcrossFamilies) {
  // An all-zero IPv6 subnet would hold every IPv6 address, an all-zero IPv4
  // subnet every IPv4 address: each applies only to its own family.
  std::vector<Subnet> v6Only = {{protocol::Bytes(16, 0), protocol::Bytes(16, 0)}};
  std::vector<Subnet> v4Only = {{{0, 0, 0, 0}, {0, 0, 0, 0}}};
  // The address has 4 bytes and the subnet 16, so they are never compared, although the zero mask
  // would accept anything.
  EXPECT_EQ(classifyHost("192.168.1.20", v6Only), LinkClass::remote);
  EXPECT_EQ(classifyHost("2001:db8::1", v4Only), LinkClass::remote);
  EXPECT_EQ(classifyHost("2001:db8::1", v6Only), LinkClass::lan);
  // A subnet whose mask length differs from its address takes no part.
  std::vector<Subnet> broken = {{{192, 168, 1, 0}, {255, 255}}};
  // The address would match on the two mask bytes present, 192.168, but a short mask takes the
  // whole subnet out.
  EXPECT_EQ(classifyHost("192.168.1.20", broken), LinkClass::remote);
  // Raw bytes of other lengths and an unreadable endpoint are remote.
  EXPECT_EQ(LC::classifyAddress(protocol::Bytes{192, 168, 1}, [&] { return v4Only; }), LinkClass::remote);
  EXPECT_EQ(LC::classify(std::nullopt, FixedInterfaceList(std::nullopt)), LinkClass::remote);
}

// Counts its reads, so a test sees when the list was looked at.
class CountingList final : public anywhere::InterfaceList {
 public:
  explicit CountingList(std::vector<anywhere::InterfaceEntry> entries) : entries_(std::move(entries)) {}
  std::optional<std::vector<anywhere::InterfaceEntry>> read() const override {
    ++reads;
    return entries_;
  }
  void set(std::vector<anywhere::InterfaceEntry> entries) { entries_ = std::move(entries); }
  // Mutable because read() is const. Tests also set it back to 0 between steps.
  mutable int reads = 0;

 private:
  std::vector<anywhere::InterfaceEntry> entries_;
};

// The port is arbitrary. Unlike classifyHost(), this throws on text that is not an address, so it
// is meant for literals only.
boost::asio::ip::tcp::endpoint at(const char* address) { return {boost::asio::ip::make_address(address), 5000}; }

// Loopback and link-local peers are settled by their address; only an
// address whose class depends on the local subnets reads the list.
TEST(Classification, ReadsTheInterfacesOnlyWhenTheAddressNeedsThem) {
  CountingList list({fixtures::ipv4("eth0", {192, 168, 1, 5})});
  struct Case {
    const char* address;
    LinkClass expected;
    int reads;
  };
  // Each public or private address costs exactly one read, even when the answer is remote, as for
  // 8.8.8.8. The mapped loopback address costs none, so it is unwrapped before the list is
  // touched.
  const Case cases[] = {{"127.0.0.1", LinkClass::remote, 0}, {"::1", LinkClass::remote, 0},
                        {"::ffff:127.0.0.9", LinkClass::remote, 0}, {"fe80::1", LinkClass::lan, 0},
                        {"192.168.1.77", LinkClass::lan, 1},       {"::ffff:192.168.1.9", LinkClass::lan, 1},
                        {"8.8.8.8", LinkClass::remote, 1}};
  for (const auto& c : cases) {
    list.reads = 0;
    EXPECT_EQ(LC::classify(at(c.address), list), c.expected) << c.address;
    // This check must come before the next lines, which read the list again and would raise the
    // count.
    EXPECT_EQ(list.reads, c.reads) << c.address;
    const auto subnets = LC::localSubnets(list);
    // Classifying from the list and classifying from subnets worked out beforehand must agree, so
    // reading late changes when the list is read but not the result.
    EXPECT_EQ(LC::classify(at(c.address), list), classifyHost(c.address, subnets)) << c.address;
  }
  EXPECT_EQ(LC::classify(std::nullopt, list), LinkClass::remote);
}

// The kept list is read once, again after a change notice, and again once
// it is older than its limit.
TEST(CachedInterfaceList, KeepsTheListUntilToldOrTooOld) {
  CountingList source({fixtures::ipv4("eth0", {192, 168, 1, 5})});
  // An hour is far longer than the test runs, so here the kept list can be replaced only through
  // changed().
  anywhere::CachedInterfaceList kept(source, std::chrono::hours(1));
  EXPECT_EQ(kept.read(), source.read());
  // The comparison above read the source directly as well as through the cache, so the count
  // starts afresh here.
  source.reads = 0;
  for (int i = 0; i < 5; ++i) kept.read();
  EXPECT_EQ(source.reads, 0);

  source.set({fixtures::ipv4("eth0", {10, 0, 0, 2})});
  EXPECT_EQ(LC::classify(at("10.0.0.9"), kept), LinkClass::remote);  // not told yet
  kept.changed();
  EXPECT_EQ(LC::classify(at("10.0.0.9"), kept), LinkClass::lan);
  // The notice and the lookup after it cost one read between them; the lookup before it was served
  // from the kept list.
  EXPECT_EQ(source.reads, 1);

  // With a limit of zero a kept list is too old at once, so both reads go to the source: 1 + 2 =
  // 3.
  anywhere::CachedInterfaceList stale(source, std::chrono::steady_clock::duration::zero());
  stale.read();
  stale.read();
  EXPECT_EQ(source.reads, 3);
}

}  // namespace

