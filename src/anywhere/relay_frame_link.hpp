#pragma once
// The frame protocol over one accepted relay session: a FrameLink like a
// TCP connection, so the session code authenticates a relayed phone as it
// does a local one. The link is handed out before its socket exists and
// connects itself; until the phone has authenticated it refuses frames
// longer than 4,096 bytes. It reads no further while many messages or bytes
// wait unconsumed, counted frame by frame, not relay message by message.
// Outgoing frames leave in order as binary messages of at most 64 KiB.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "anywhere/relay_socket.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "protocol/frame.hpp"
#include "protocol/transport/frame_link.hpp"
#include "protocol/transport/relayed_link.hpp"

namespace anywhere {

// Follows frame boundaries across messages, keeping only the up to four
// bytes of a length field.
struct FrameBoundaryScanner {
  protocol::Bytes header;
  std::uint64_t remaining = 0;
  // False once a frame's length exceeds the limit.
  bool consume(protocol::ByteView bytes, std::uint32_t limit);
};

class RelayFrameLink final : public protocol::FrameLink,
                             public protocol::RelayedLink,
                             public std::enable_shared_from_this<RelayFrameLink> {
 public:
  static constexpr std::uint32_t preAuthFrameLimit = 4096;
  static constexpr std::size_t outgoingPieceBytes = 65'536;
  // Before authentication the reader waits while this many messages, or
  // this many bytes, are still unread by the session; after it, while the
  // transport's own bounds are reached.
  static constexpr std::size_t preAuthQueuedMessages = 64;
  static constexpr std::size_t preAuthQueuedBytes = 64 * 1024;
  // A relay message is parsed in slices of at most this many bytes, the
  // bounds looked at again between them; before authentication a slice
  // holds at most 42 frames.
  static constexpr std::size_t preAuthSliceBytes = 256;
  static constexpr std::size_t sliceBytes = 64 * 1024;

  // The step that opens the accept socket and runs the accept handshake;
  // its error text follows "relay: " in the link's end.
  using Connect = std::function<boost::asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::string>>()>;

  struct Options {
    std::string peerDescription = "relay";
    bool preAuth = true;
    std::string declaredChannel;
    // Told the reason once when the link ends.
    std::function<void(const std::string&)> onEnd;
    // Called once, when the limit is lifted or the link ends, whichever is
    // first: the link no longer waits to be authenticated.
    std::function<void()> onSettled;
  };

  // Starts connecting at once on a strand of `executor`.
  static std::shared_ptr<RelayFrameLink> create(platform::Executor executor, Options options, Connect connect);
  ~RelayFrameLink() override;

  protocol::TransportEventStream events() const override { return events_; }
  protocol::LinkClass linkClass() const override { return protocol::LinkClass::relay; }
  std::string peerDescription() const override { return options_.peerDescription; }
  std::shared_ptr<protocol::SendReceipt> send(const protocol::ProtocolMessage& message) override;
  boost::asio::awaitable<void> close() override;

  std::string declaredChannel() const override { return options_.declaredChannel; }
  void liftPreAuthLimit() override;
  platform::ContinuousClock::time_point createdAt() const { return createdAt_; }

  struct Pending {
    protocol::Bytes frame;
    std::shared_ptr<protocol::SendReceipt> receipt;
  };

  RelayFrameLink(platform::Executor executor, Options options);

 private:
  // The socket to close, or none when the link had ended already.
  std::pair<bool, std::shared_ptr<RelaySocket>> finish(protocol::TransportEvent event, const std::string& reason);
  void settle();
  static boost::asio::awaitable<void> connectAndReceive(std::weak_ptr<RelayFrameLink> weak, Connect connect);
  static boost::asio::awaitable<void> sendLoop(std::weak_ptr<RelayFrameLink> weak,
                                               platform::AsyncQueue<Pending> outbox);

  platform::Strand strand_;
  Options options_;
  platform::ContinuousClock::time_point createdAt_;
  protocol::TransportEventStream events_;
  platform::AsyncQueue<Pending> outbox_;

  mutable std::mutex lock_;
  std::shared_ptr<RelaySocket> socket_;
  bool finished_ = false;
  bool settled_ = false;
  protocol::FrameParser parser_;
  std::optional<std::uint32_t> preAuthLimit_;
  FrameBoundaryScanner scanner_;
  std::uint64_t received_ = 0;
};

}  // namespace anywhere
