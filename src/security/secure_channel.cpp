#include "security/secure_channel.hpp"

namespace security {

SecureChannel::SecureChannel(platform::Executor executor, std::shared_ptr<protocol::FrameLink> link,
                             SecureSession session)
    : strand_(platform::makeStrand(executor)), link_(std::move(link)), session_(std::move(session)) {}

boost::asio::awaitable<SecureChannel::Handover> SecureChannel::sealAndHandOver(protocol::ProtocolMessage message) {
  auto sealed = session_.sealInPlace(message.encodedBody(SecureSession::sealRoom, crypto::gcmTagLength));
  if (!sealed) co_return std::unexpected(sealed.error());
  co_return link_->sendOwned(protocol::ProtocolMessage::secureEnvelope(std::move(*sealed)));
}

boost::asio::awaitable<std::expected<void, SecureChannelError>> SecureChannel::send(protocol::ProtocolMessage message) {
  // Built outside the co_await expressions: g++ 12 can destroy temporaries
  // of a co_await operand twice.
  auto handover = platform::runOn(strand_, sealAndHandOver(std::move(message)));
  Handover receipt = co_await std::move(handover);
  if (!receipt) co_return std::unexpected(SecureChannelError(receipt.error()));
  auto wait = (*receipt)->wait();
  protocol::SendOutcome outcome = co_await std::move(wait);
  if (!outcome) co_return std::unexpected(SecureChannelError(outcome.error()));
  co_return std::expected<void, SecureChannelError>{};
}

}  // namespace security
