#pragma once
// Anything that carries frames to a phone: a TCP connection of the local
// network or a link relayed through the backend. Events come in on one
// stream; whole messages go out, each with a receipt that tells when its
// bytes have left.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/async_queue.hpp"
#include "protocol/link_class.hpp"
#include "protocol/message.hpp"
#include "protocol/transport/send_receipt.hpp"
#include "protocol/transport/transport_event.hpp"

namespace protocol {

// One consumer reads it, from a serial executor; it ends after `failed`,
// `cancelled` or close. To race it against a timer use waitForItem() and
// tryPop() (see platform/async_queue.hpp).
using TransportEventStream = platform::AsyncQueue<TransportEvent>;

class FrameLink {
 public:
  virtual ~FrameLink() = default;
  // The same stream on every call.
  virtual TransportEventStream events() const = 0;
  virtual LinkClass linkClass() const = 0;
  // The far end, for log lines.
  virtual std::string peerDescription() const = 0;
  // The far end's address without its port, for limits per source; empty
  // when the link has none of its own.
  virtual std::string peerAddress() const { return {}; }
  // Whether any byte has arrived from the far end yet. Links that cannot
  // tell answer true.
  virtual bool hasReceivedData() const { return true; }
  // From any thread; never blocks and never fails at once: a failure comes
  // through the receipt.
  virtual std::shared_ptr<SendReceipt> send(const ProtocolMessage& message) = 0;
  // The same for a message the caller gives up: a link may then write its
  // bytes where they lie instead of copying them into a frame.
  virtual std::shared_ptr<SendReceipt> sendOwned(ProtocolMessage message) { return send(message); }
  // The same for a message whose receipt the caller waits for at once, so
  // nothing it sends would join it in a write: a link may write it within
  // the call. The receipt never resumes a waiter inside the call.
  virtual std::shared_ptr<SendReceipt> sendAlone(const ProtocolMessage& message) { return send(message); }
  // Ends the link.
  virtual boost::asio::awaitable<void> close() = 0;

  // Sends and returns once the bytes have left, or with the send's error.
  boost::asio::awaitable<SendOutcome> sendAndWait(ProtocolMessage message) {
    auto receipt = sendAlone(message);
    co_return co_await receipt->wait();
  }
};

}  // namespace protocol
