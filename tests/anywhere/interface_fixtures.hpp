/*
 * Builds interface entries by hand, so tests can describe a machine's networks without reading the
 * real ones. Each builder returns an entry that is up and running, and a test changes single
 * fields afterwards for its special case.
 */
#pragma once
// Interface list entries for tests.
#include <string>

#include "anywhere/network_interfaces.hpp"

namespace fixtures {

// Pass an empty mask for an entry without a netmask; the default is a /24.
inline anywhere::InterfaceEntry ipv4(std::string name, protocol::Bytes address, protocol::Bytes mask = {255, 255, 255, 0},
                                     std::optional<protocol::Bytes> broadcast = std::nullopt) {
  anywhere::InterfaceEntry e;
  e.name = std::move(name);
  e.up = e.running = true;
  e.family = anywhere::AddressFamily::ipv4;
  e.address = std::move(address);
  e.netmask = std::move(mask);
  e.broadcast = std::move(broadcast);
  return e;
}

inline anywhere::InterfaceEntry ipv6(std::string name, protocol::Bytes address, int prefix = 64) {
  anywhere::InterfaceEntry e;
  e.name = std::move(name);
  e.up = e.running = true;
  e.family = anywhere::AddressFamily::ipv6;
  e.address = std::move(address);
  e.netmask.assign(16, 0);
  // Sets the leading bits one by one: bit 9 is byte 1, 0x80 >> 1 = 0x40. The prefix must lie
  // within 0 to 128, or the index leaves the 16 bytes.
  for (int i = 0; i < prefix; ++i) e.netmask[std::size_t(i / 8)] |= std::uint8_t(0x80 >> (i % 8));
  return e;
}

inline anywhere::InterfaceEntry link(std::string name, protocol::Bytes hardware) {
  anywhere::InterfaceEntry e;
  e.name = std::move(name);
  e.up = e.running = true;
  e.family = anywhere::AddressFamily::link;
  e.address = std::move(hardware);
  return e;
}

inline anywhere::InterfaceEntry loopback() {
  auto e = ipv4("lo", {127, 0, 0, 1}, {255, 0, 0, 0});
  e.loopback = true;
  return e;
}

// Fills from both ends and leaves zeros between: {0x20, 0x01, 0x0d, 0xb8} with {5} is 2001:db8::5.
// Neither list may exceed 16 bytes.
inline protocol::Bytes v6(std::initializer_list<std::uint8_t> leading, std::initializer_list<std::uint8_t> trailing = {}) {
  protocol::Bytes b(16, 0);
  std::size_t i = 0;
  for (auto x : leading) b[i++] = x;
  i = 16 - trailing.size();
  for (auto x : trailing) b[i++] = x;
  return b;
}

}  // namespace fixtures
