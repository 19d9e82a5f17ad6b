#pragma once
// Everything the host sends on a phone's control link goes through one
// channel, which seals each message with the channel's own copy of the
// link's session and hands it to the link.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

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
  // The messages in order, sealed and handed to the link together so that
  // it can write them at once, and so that what the caller hands over next
  // in the same turn can leave in the same write. Awaiting `finished`
  // returns when all have left, or with the first error (a message that
  // could not be sealed and those after it are not sent).
  struct Batch {
    std::vector<std::shared_ptr<protocol::SendReceipt>> receipts;
    std::optional<SealError> sealing;  // the message that failed and those after it were not sent
  };
  Batch handOverAll(std::vector<protocol::ProtocolMessage> messages);
  // One message sealed and handed over at once: the receipt of its write.
  std::expected<std::shared_ptr<protocol::SendReceipt>, SealError> handOver(protocol::ProtocolMessage message) {
    return sealAndHandOver(std::move(message));
  }
  static boost::asio::awaitable<std::expected<void, SecureChannelError>> finished(Batch batch);

  protocol::FrameLink& link() const { return *link_; }

 private:
  using Handover = std::expected<std::shared_ptr<protocol::SendReceipt>, SealError>;
  // Sealing and handing over under one lock, with no suspension in between,
  // keeps frames on the link in counter order whichever thread sends.
  Handover sealAndHandOver(protocol::ProtocolMessage message);

  std::mutex lock_;
  std::shared_ptr<protocol::FrameLink> link_;
  SecureSession session_;
};

}  // namespace security
