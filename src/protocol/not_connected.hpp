#pragma once
// The error of a send on a link that has no connection (yet): an
// address-awaiting link before it is dialled, a raced or relayed link that
// lost its way.
namespace protocol {

struct NotConnected {
  bool operator==(const NotConnected&) const = default;
  static constexpr const char* description = "The link is not connected.";
};

}  // namespace protocol
