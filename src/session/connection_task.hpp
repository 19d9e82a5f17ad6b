#pragma once
// What starts for each accepted link: authentication, then admission, with
// the link's ticket (none for a relayed link), the link and the relayed link
// (none for a listener connection). Apart from the listeners, so that the
// session manager that makes it needs none of their networking.
#include <functional>
#include <memory>

#include "pairing/pre_authentication_gate.hpp"

namespace protocol {
class FrameLink;
}

namespace session {

using ConnectionTask = std::function<void(std::shared_ptr<pairing::PreAuthGate::Ticket> ticket,
                                          std::shared_ptr<protocol::FrameLink> link,
                                          std::shared_ptr<protocol::FrameLink> relayLink)>;

}  // namespace session
