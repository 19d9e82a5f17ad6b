#pragma once
// The FrameLink over one TCP connection. Each transport is serial: on the
// host thread's context (one thread runs it) by that context itself,
// elsewhere by a strand of its own. Receives (up to 64 KiB at a time, a
// large frame's body read into place) feed its frame parser there and events
// are reported from there, a consumer waiting on the same thread taking them
// inside the read; reading pauses while the consumer has many messages, or
// many bytes, still to take. Sends may come from any thread; each frame is appended whole to
// the transport's queue in call order and one writer drains it, so frames
// never interleave.
//
// Destroying the transport closes its connection.
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "protocol/transport/frame_link.hpp"

namespace protocol {

class MessageTransport final : public FrameLink {
 public:
  // Starts at once: reports `ready`, then reads. Sets no-delay on the
  // socket; the peer is asked of the socket unless the caller knows it (an
  // accept returns it).
  static std::shared_ptr<MessageTransport> create(boost::asio::ip::tcp::socket socket, LinkClass linkClass,
                                                  std::optional<boost::asio::ip::tcp::endpoint> peer = std::nullopt);
  ~MessageTransport() override;

  TransportEventStream events() const override;
  LinkClass linkClass() const override;
  std::string peerDescription() const override;
  std::string peerAddress() const override;
  bool hasReceivedData() const override;
  std::shared_ptr<SendReceipt> send(const ProtocolMessage& message) override;
  // A sealed record is written as a small head and the record's own bytes.
  std::shared_ptr<SendReceipt> sendOwned(ProtocolMessage message) override;
  // Written within the call when the transport's executor is free on this
  // thread.
  std::shared_ptr<SendReceipt> sendAlone(const ProtocolMessage& message) override;
  // Ends the stream without an event and closes the connection.
  boost::asio::awaitable<void> close() override;

  struct Impl;
  explicit MessageTransport(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<SendReceipt> sendFrame(Bytes frame, bool alone = false);
  std::shared_ptr<Impl> impl_;
};

}  // namespace protocol
