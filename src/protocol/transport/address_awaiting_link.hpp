#pragma once
// A link to a phone whose address is not known yet: it can be handed out at
// once and forwards to the real link once that has been dialled. Beside it,
// a dialer that waits until a nearby phone has been seen, and a holder of
// senders suspended until a hold lifts.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // task on `executor` (a serial one). Refused (false) after close or
  // once one is attached; the caller then still owns `inner`.
  bool attach(std::shared_ptr<FrameLink> inner, const platform::Executor& executor);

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

// Dials a nearby phone once it has been seen on the local network: each
// dial hands out an address-awaiting link at once, whose task waits for the
// phone's endpoint (only the first time: later dials reuse it) and then
// dials that endpoint.
class NearbyWhenSeenDialer final : public FrameLinkDialer,
                                   public std::enable_shared_from_this<NearbyWhenSeenDialer> {
 public:
  using Endpoint = boost::asio::ip::tcp::endpoint;
  // The phone's endpoint once it has been seen, or none when it is not.
  using AwaitAddress = std::function<boost::asio::awaitable<std::optional<Endpoint>>()>;
  using DialEndpoint = std::function<std::shared_ptr<FrameLinkDialer>(const Endpoint&)>;

  // The waiting and the dialling run on `executor`, a serial one.
  static std::shared_ptr<NearbyWhenSeenDialer> make(LinkClass linkClass, std::string label, AwaitAddress address,
                                                    DialEndpoint dial, platform::Executor executor);
  NearbyWhenSeenDialer(LinkClass linkClass, std::string label, AwaitAddress address, DialEndpoint dial,
                       platform::Executor executor);

  LinkClass linkClass() const override { return linkClass_; }
  std::string label() const override { return label_; }
  std::shared_ptr<FrameLink> dial() override;
  std::optional<Endpoint> found() const;

 private:
  static boost::asio::awaitable<void> awaitAndDial(std::shared_ptr<NearbyWhenSeenDialer> self,
                                                   std::weak_ptr<AddressAwaitingLink> weak);

  const LinkClass linkClass_;
  const std::string label_;
  const AwaitAddress address_;
  const DialEndpoint dial_;
  const platform::Executor executor_;
  mutable std::mutex lock_;
  std::optional<Endpoint> found_;
};

// Senders suspended while a hold is on. It has no lock of its own: its
// owner calls it from one serial executor. Waiters resume on their own
// executors, never inside release().
class SendHold {
 public:
  SendHold() = default;
  // The hold goes with its owner: whoever still waits goes on.
  ~SendHold();
  SendHold(const SendHold&) = delete;
  SendHold& operator=(const SendHold&) = delete;

  void hold() { isHolding_ = true; }
  // Lifts the hold and resumes every waiter, in the order they came.
  void release();
  bool isHolding() const { return isHolding_; }
  // Returns at once without a hold; otherwise once it is released.
  boost::asio::awaitable<void> wait();

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> resume;
  };
  std::vector<Waiter> waiting_;
  bool isHolding_ = false;
};

}  // namespace protocol
