#pragma once
// Calls to the power helper on the system bus. Before each call the name's
// owner must be the required user (root), and the call then goes to that
// very connection, so a name taken over in between is not trusted. Every
// call has a time limit; calls block, so run them off the host thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/power_helper_peer.hpp"

namespace platform::system_dbus {

enum class PowerHelperError { unconfigured, cannotConnect, notRunning, untrustedPeer, callFailed, badReply };
const char* describe(PowerHelperError error);

struct PowerHelperSessionReply {
  std::int64_t status = 0;
  double secondsLeft = 0;
  bool operator==(const PowerHelperSessionReply&) const = default;
};

class PowerHelperClient {
 public:
  // Object path and interface follow from the bus name: "a.b.c" serves
  // "a.b.c" on "/a/b/c".
  static constexpr const char* requestSessionMethod = "RequestSession";  // (b external display) -> (x, d)

  explicit PowerHelperClient(std::optional<app::PowerHelper::Requirement> requirement = app::PowerHelper::requirement(),
                             std::optional<std::string> systemBus = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The unique name of a trusted owner.
  std::expected<std::string, PowerHelperError> verifiedPeer();
  std::expected<PowerHelperSessionReply, PowerHelperError> requestSession(bool externalDisplay);

 private:
  std::optional<app::PowerHelper::Requirement> requirement_;
  std::optional<std::string> systemBus_;
  std::chrono::milliseconds timeout_;
};

}  // namespace platform::system_dbus
