#pragma once
// Through which connection each held mouse button and special key of a phone
// was pressed, so that the end of one connection lets go of exactly its own
// presses.
#include <map>
#include <set>
#include <utility>

#include "protocol/message.hpp"
#include "protocol/uuid.hpp"

namespace input {

class PressOrigins {
 public:
  struct Pressed {
    std::set<protocol::MouseButton> buttons;
    std::set<protocol::SpecialKey> keys;
    bool operator==(const Pressed&) const = default;
  };

  void note(const protocol::ProtocolMessage& message, const protocol::Uuid& phone, const protocol::Uuid& connection);
  Pressed pressed(const protocol::Uuid& phone, const protocol::Uuid& connection) const;
  void forget(const protocol::Uuid& connection);

  bool operator==(const PressOrigins&) const = default;

  std::map<protocol::Uuid, std::map<protocol::MouseButton, protocol::Uuid>> buttons;
  std::map<protocol::Uuid, std::map<protocol::SpecialKey, protocol::Uuid>> keys;
};

}  // namespace input
