#pragma once
// A FrameLink double: the test plays the phone by pushing events, and reads
// back what the code under test sent.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/transport/frame_link.hpp"

namespace support {

class FakeFrameLink final : public protocol::FrameLink {
 public:
  explicit FakeFrameLink(protocol::LinkClass linkClass = protocol::LinkClass::lan,
                         std::string peer = "127.0.0.1:50000")
      : linkClass_(linkClass), peer_(std::move(peer)) {}

  protocol::TransportEventStream events() const override { return events_; }
  protocol::LinkClass linkClass() const override { return linkClass_; }
  std::string peerDescription() const override { return peer_; }
  // The description up to its last ':'.
  std::string peerAddress() const override { return peer_.substr(0, peer_.rfind(':')); }
  bool hasReceivedData() const override;
  std::shared_ptr<protocol::SendReceipt> send(const protocol::ProtocolMessage& message) override;
  boost::asio::awaitable<void> close() override;

  // What the phone side does.
  void deliver(protocol::ProtocolMessage message);
  // Until something is delivered the link has received nothing (a fake link
  // otherwise counts as one whose phone has spoken).
  void beSilent();
  void report(protocol::TransportEvent event) { events_.push(std::move(event)); }
  // Every later send fails with this error (none: sends succeed).
  void failSends(std::optional<protocol::SendError> error);

  std::vector<protocol::ProtocolMessage> sent() const;
  bool isClosed() const;

 private:
  protocol::TransportEventStream events_;
  protocol::LinkClass linkClass_;
  std::string peer_;
  mutable std::mutex mutex_;
  std::vector<protocol::ProtocolMessage> sent_;
  std::optional<protocol::SendError> sendError_;
  bool closed_ = false;
  bool spoken_ = true;
};

}  // namespace support
