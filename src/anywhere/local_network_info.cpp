/*
 * Turns raw interface entries into text: the primary interface's addresses, the mesh-VPN
 * addresses, and the numeric and hardware address forms both rest on. Each query reads the
 * interface list once and works on that copy. Text taken from fixed C buffers is cut at the first
 * zero and made valid UTF-8 before it is returned.
 */
#include "anywhere/local_network_info.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace anywhere {

namespace {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length; 0 marks a byte that can't start one, such as a
    // stray continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    if (valid && length > 1) {
      for (std::size_t k = 1; k < length && valid; ++k) valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
      if (valid) {
        // Well-formed continuation bytes are not enough. C0 and C1, E0 before a byte under A0, and
        // F0 before one under 90 are overlong forms; ED before A0 or more is a surrogate; F4
        // before 90 or more, or a higher lead, lies past U+10FFFF.
        auto c1 = static_cast<unsigned char>(bytes[i + 1]);
        if (length == 2) valid = c >= 0xC2;
        if (length == 3) valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        if (length == 4) valid = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so valid text right after a broken sequence survives: E2 82 41
      // gives two replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

bool isMeshVPNAddress(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    auto piece = text.substr(start, end - start);
    if (!piece.empty()) {
      int value = 0;
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && ptr == piece.data() + piece.size() && value >= 0 && value <= 255)
        numbers.push_back(value);
    }
    start = end + 1;
  }
  return numbers.size() == 4 && numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
}

std::string stringFromFixedCString(protocol::ByteView buffer) {
  auto zero = std::find(buffer.begin(), buffer.end(), 0);
  return repaired(std::string_view(reinterpret_cast<const char*>(buffer.data()), std::size_t(zero - buffer.begin())));
}

}  // namespace anywhere

namespace anywhere::LocalNetworkInfo {

std::optional<std::string> numericHost(protocol::ByteView address) {
  int family = address.size() == 4 ? AF_INET : address.size() == 16 ? AF_INET6 : -1;
  if (family < 0) return std::nullopt;
  // The buffer is zeroed and inet_ntop is told of one byte less, so the last byte stays zero and
  // the search for the end finds one.
  std::array<std::uint8_t, INET6_ADDRSTRLEN + 1> buffer{};
  if (!::inet_ntop(family, address.data(), reinterpret_cast<char*>(buffer.data()), socklen_t(buffer.size() - 1)))
    return std::nullopt;
  return stringFromFixedCString(buffer);
}

std::optional<std::string> macAddressString(const std::optional<protocol::Bytes>& hardwareAddress) {
  if (!hardwareAddress || hardwareAddress->size() != 6) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    // Two hex digits and the terminating zero.
    char piece[3];
    std::snprintf(piece, sizeof piece, "%02x", unsigned((*hardwareAddress)[i]));
    if (i) text += ':';
    text += piece;
  }
  return text;
}

std::optional<InterfaceDetails> primaryInterface(const InterfaceList& interfaces) {
  auto entries = interfaces.read();
  if (!entries || entries->empty()) return std::nullopt;
  // The list has one entry per address, so an interface can appear several times; the IPv4 entry
  // is the one wanted here.
  auto chosen = std::find_if(entries->begin(), entries->end(), [](const InterfaceEntry& e) {
    return e.up && e.running && !e.loopback && e.family == AddressFamily::ipv4 && isLocalNetworkInterfaceName(e.name);
  });
  if (chosen == entries->end()) return std::nullopt;
  auto ipv4 = chosen->address.size() == 4 ? numericHost(chosen->address) : std::nullopt;
  if (!ipv4) return std::nullopt;
  InterfaceDetails details{chosen->name, *ipv4, std::nullopt, std::nullopt};
  // A missing or odd-sized broadcast address leaves that field empty and does not reject the
  // interface.
  if (chosen->broadcast && chosen->broadcast->size() == 4) details.broadcastAddress = numericHost(*chosen->broadcast);
  // The hardware address sits in a separate link entry of the same name, which may come before or
  // after the IPv4 one, so the whole list is searched again.
  auto link = std::find_if(entries->begin(), entries->end(), [&](const InterfaceEntry& e) {
    return e.name == chosen->name && e.family == AddressFamily::link;
  });
  if (link != entries->end()) details.macAddress = macAddressString(link->address);
  return details;
}

std::vector<std::string> meshVPNAddresses(const InterfaceList& interfaces) {
  std::vector<std::string> addresses;
  auto entries = interfaces.read();
  if (!entries) return addresses;
  for (const auto& entry : *entries) {
    if (!entry.up || entry.loopback || entry.family != AddressFamily::ipv4 || entry.address.size() != 4) continue;
    auto text = numericHost(entry.address);
    if (!text || !isMeshVPNAddress(*text)) continue;
    // The linear search drops repeats and keeps list order, which sorting would lose.
    if (std::find(addresses.begin(), addresses.end(), *text) == addresses.end()) addresses.push_back(*text);
  }
  return addresses;
}

}  // namespace anywhere::LocalNetworkInfo
