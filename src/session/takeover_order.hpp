#pragma once
// Which control connection of each phone last carried a takeover line to
// the agent, so that a replaced connection's late takeover line cannot undo
// the newer connection's.
#include <map>
#include <string_view>

#include "protocol/uuid.hpp"

namespace session {

struct TakeoverOrder {
  std::map<protocol::Uuid, protocol::Uuid> carried;

  // A JSON object whose string member "type" is "takeover.start" or
  // "takeover.end".
  static bool isTakeoverLine(std::string_view line);
  // The line is a takeover line and the phone's current connection has
  // already carried one.
  bool isLateSuperseded(std::string_view line, const protocol::Uuid& device, const protocol::Uuid& current) const;
  void note(const protocol::Uuid& device, const protocol::Uuid& connection) { carried[device] = connection; }
  void forget(const protocol::Uuid& device) { carried.erase(device); }

  bool operator==(const TakeoverOrder&) const = default;
};

}  // namespace session
