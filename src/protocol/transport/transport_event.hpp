#pragma once
#include <optional>
#include <string>
#include <utility>

#include "protocol/message.hpp"

namespace protocol {

// What a link reports, in the order it happens. After `failed` or
// `cancelled` a link reports nothing more.
struct TransportEvent {
  enum class Kind { message, failed, ready, cancelled };
  Kind kind = Kind::ready;
  std::optional<ProtocolMessage> message;  // for `message`
  std::string text;                        // for `failed`: why

  bool operator==(const TransportEvent&) const = default;

  static TransportEvent messageEvent(ProtocolMessage m) { return {Kind::message, std::move(m), {}}; }
  static TransportEvent failed(std::string why) { return {Kind::failed, std::nullopt, std::move(why)}; }
  static TransportEvent ready() { return {Kind::ready, std::nullopt, {}}; }
  static TransportEvent cancelled() { return {Kind::cancelled, std::nullopt, {}}; }
};

}  // namespace protocol
