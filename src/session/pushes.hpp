#pragma once
// What the Mac pushes to the phones allowed now: its status, its running
// applications and its clipboard (the last two over direct links only).
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"
#include "session/link_book.hpp"

namespace protocol {
struct ProtocolMessage;
}

namespace session {

class PushSources;
class RemoteAccessEnforcement;

class Pushes {
 public:
  struct Needs {
    boost::asio::any_io_executor executor;
    std::shared_ptr<RemoteAccessEnforcement> remoteAccess;
    // Unset: no running applications are pushed.
    std::shared_ptr<PushSources> sources;
  };

  // The routes pushed over are the ones `links` holds at each push.
  Pushes(Needs needs, const LinkBook& links);

  // The last status published, which each newly admitted phone is greeted with.
  const std::optional<protocol::MacStatusPayload>& macStatus() const { return macStatus_; }
  // True when the published status carried another Anywhere report: the
  // caller sends the status on.
  bool replaceAnywhereReport(const std::optional<protocol::MacAnywhereReport>& report);

  // Starts a task that sends one message on a channel and drops its error.
  void push(std::shared_ptr<security::SecureChannel> channel, protocol::ProtocolMessage message);
  std::vector<LinkBook::Route> authorizedRoutes() const;

  void publishStatus(const protocol::MacStatusPayload& status);
  void publishRunningApplications();
  void sendRunningApplications(const protocol::Uuid& device);
  std::optional<protocol::ProtocolMessage> runningApplicationsFor(const protocol::Uuid& device);
  void broadcastClipboard(const std::string& text, bool syncEnabled);

 private:
  Needs needs_;
  const LinkBook& links_;
  std::optional<protocol::MacStatusPayload> macStatus_;
};

}  // namespace session
