#pragma once
// Everything the host sends on a phone's control link goes through one
// channel, which seals each message with the channel's own copy of the
// link's session and hands it to the link.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <variant>

#include "platform/executor.hpp"
#include "protocol/message.hpp"
#include "protocol/transport/frame_link.hpp"
#include "security/secure_session.hpp"

namespace security {

using SecureChannelError = std::variant<SealError, protocol::SendError>;

class SecureChannel {
 public:
  // Releasing the channel does not close the link.
  SecureChannel(platform::Executor executor, std::shared_ptr<protocol::FrameLink> link, SecureSession session);

  // Returns once the sealed frame has left, or with the sealing error
  // (nothing was sent) or the link's error (the counter is used up).
  boost::asio::awaitable<std::expected<void, SecureChannelError>> send(protocol::ProtocolMessage message);

  protocol::FrameLink& link() const { return *link_; }

 private:
  using Handover = std::expected<std::shared_ptr<protocol::SendReceipt>, SealError>;
  // Runs on the strand: sealing and handing over without a suspension in
  // between keeps frames on the link in counter order.
  boost::asio::awaitable<Handover> sealAndHandOver(protocol::ProtocolMessage message);

  platform::Strand strand_;
  std::shared_ptr<protocol::FrameLink> link_;
  SecureSession session_;
};

}  // namespace security
