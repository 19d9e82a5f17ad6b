/*
 * Plays a link in memory: sends are recorded and answered with an already completed receipt, and
 * delivered messages go into the event stream. One mutex guards the record, the send error and
 * both flags.
 */
#include "support/fake_frame_link.hpp"

namespace support {

std::shared_ptr<protocol::SendReceipt> FakeFrameLink::send(const protocol::ProtocolMessage& message) {
  std::lock_guard lock(mutex_);
  if (closed_) return protocol::SendReceipt::completedWith(protocol::SendError{protocol::NotConnected{}});
  // Recorded even when failSends has set an error, so sent() includes failed attempts, but none
  // made after close().
  sent_.push_back(message);
  return protocol::SendReceipt::completedWith(sendError_);
}

boost::asio::awaitable<void> FakeFrameLink::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  events_.close();
  co_return;
}

void FakeFrameLink::failSends(std::optional<protocol::SendError> error) {
  std::lock_guard lock(mutex_);
  sendError_ = std::move(error);
}

std::vector<protocol::ProtocolMessage> FakeFrameLink::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeFrameLink::deliver(protocol::ProtocolMessage message) {
  {
    std::lock_guard lock(mutex_);
    // Set before the push, so whoever takes the event already finds hasReceivedData() true.
    spoken_ = true;
  }
  events_.push(protocol::TransportEvent::messageEvent(std::move(message)));
}

void FakeFrameLink::beSilent() {
  std::lock_guard lock(mutex_);
  spoken_ = false;
}

bool FakeFrameLink::hasReceivedData() const {
  std::lock_guard lock(mutex_);
  return spoken_;
}

bool FakeFrameLink::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace support
