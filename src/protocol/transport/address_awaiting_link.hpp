#pragma once
// A link to a phone whose address is not known yet: it can be handed out at
// once and forwards to the real link once that has been dialled.
#include <memory>
#include <mutex>
#include <string>

#include "platform/executor.hpp"
#include "protocol/transport/frame_link.hpp"

namespace protocol {

// Produces a link on demand.
class FrameLinkDialer {
 public:
  virtual ~FrameLinkDialer() = default;
  virtual LinkClass linkClass() const = 0;
  virtual std::string label() const = 0;
  // Does not suspend; the link reports its own progress through its events.
  virtual std::shared_ptr<FrameLink> dial() = 0;
};

class AddressAwaiting {
 public:
  virtual ~AddressAwaiting() = default;
  // True until a real link has been attached.
  virtual bool isAwaitingAddress() const = 0;
};

class AddressAwaitingLink final : public FrameLink, public AddressAwaiting {
 public:
  explicit AddressAwaitingLink(LinkClass linkClass);
  ~AddressAwaitingLink() override;

  TransportEventStream events() const override { return events_; }
  LinkClass linkClass() const override { return linkClass_; }
  std::string peerDescription() const override;
  std::shared_ptr<SendReceipt> send(const ProtocolMessage& message) override;
  std::shared_ptr<SendReceipt> sendOwned(ProtocolMessage message) override;
  boost::asio::awaitable<void> close() override;
  bool isAwaitingAddress() const override;

  // The task that awaits the address and dials; close cancels it.
  void setTask(platform::TaskHandle task);
  // The dialled link. Its events are forwarded to this link's stream by a
  // task on `executor` (a serial one). Ignored after close.
  void attach(std::shared_ptr<FrameLink> inner, const platform::Executor& executor);

 private:
  TransportEventStream events_;
  LinkClass linkClass_;
  mutable std::mutex lock_;
  std::shared_ptr<FrameLink> inner_;
  bool closed_ = false;
  platform::TaskHandle task_;
  platform::TaskHandle forwarder_;

  std::shared_ptr<FrameLink> inner() const;
};

}  // namespace protocol
