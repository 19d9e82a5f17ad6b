/*
 * Seals outgoing messages with the session and passes the resulting envelopes to the link. Each
 * path runs through sealAndHandOver, which does both steps under the lock and returns a receipt;
 * send and finished then wait on receipts without holding it.
 */
#include "security/secure_channel.hpp"

namespace security {

SecureChannel::SecureChannel(platform::Executor, std::shared_ptr<protocol::FrameLink> link, SecureSession session)
    : link_(std::move(link)), session_(std::move(session)) {}

SecureChannel::Handover SecureChannel::sealAndHandOver(protocol::ProtocolMessage message) {
  std::lock_guard guard(lock_);
  // The arguments match sealInPlace, which expects sealRoom bytes ahead of the text and grows the
  // buffer by one tag.
  auto sealed = session_.sealInPlace(message.encodedBody(SecureSession::sealRoom, crypto::gcmTagLength));
  if (!sealed) return std::unexpected(sealed.error());
  return link_->sendOwned(protocol::ProtocolMessage::secureEnvelope(std::move(*sealed)));
}

boost::asio::awaitable<std::expected<void, SecureChannelError>> SecureChannel::send(protocol::ProtocolMessage message) {
  Handover receipt = sealAndHandOver(std::move(message));
  if (!receipt) co_return std::unexpected(SecureChannelError(receipt.error()));
  // Built outside the co_await expression: g++ 12 can destroy temporaries
  // of a co_await operand twice.
  auto wait = (*receipt)->wait();
  protocol::SendOutcome outcome = co_await std::move(wait);
  if (!outcome) co_return std::unexpected(SecureChannelError(outcome.error()));
  co_return std::expected<void, SecureChannelError>{};
}

SecureChannel::Batch SecureChannel::handOverAll(std::vector<protocol::ProtocolMessage> messages) {
  Batch batch;
  batch.receipts.reserve(messages.size());
  // The lock is taken per message, so another thread's message may land between two of this batch;
  // counters still follow link order.
  for (auto& message : messages) {
    Handover receipt = sealAndHandOver(std::move(message));
    if (!receipt) {
      batch.sealing = receipt.error();
      break;
    }
    batch.receipts.push_back(std::move(*receipt));
  }
  return batch;
}

boost::asio::awaitable<std::expected<void, SecureChannelError>> SecureChannel::finished(Batch batch) {
  std::optional<protocol::SendError> sending;
  for (auto& receipt : batch.receipts) {
    auto wait = receipt->wait();
    protocol::SendOutcome outcome = co_await std::move(wait);
    // Keeps the first link error but goes on waiting for the remaining receipts.
    if (!outcome && !sending) sending = outcome.error();
  }
  // A link error wins over the sealing error because the messages handed over came before the one
  // that failed to seal.
  if (sending) co_return std::unexpected(SecureChannelError(*sending));
  if (batch.sealing) co_return std::unexpected(SecureChannelError(*batch.sealing));
  co_return std::expected<void, SecureChannelError>{};
}

}  // namespace security
