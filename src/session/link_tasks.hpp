#pragma once
// Tasks the session starts on a link and does not wait for.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "protocol/message.hpp"
#include "protocol/transport/frame_link.hpp"
#include "security/secure_channel.hpp"

namespace session {

// Sends one message; a failure is the link's own end, seen elsewhere.
boost::asio::awaitable<void> sendIgnoringFailure(std::shared_ptr<security::SecureChannel> channel,
                                                 protocol::ProtocolMessage message);
boost::asio::awaitable<void> closeLink(std::shared_ptr<protocol::FrameLink> link);

}  // namespace session
