/*
 * Carries framed protocol messages over a relay socket in both directions. create() starts two
 * tasks on one strand: one connects, then feeds incoming binary data to the frame parser and
 * queues the resulting events; the other writes frames taken from the outbox. Both keep only a
 * weak reference while they wait, so dropping the last owner ends the link. Any other end goes
 * through finish(), where finished_, guarded by lock_, lets one caller alone announce it. Reading
 * pauses while the session is behind, with tighter bounds until liftPreAuthLimit() is called.
 */
#include "anywhere/relay_frame_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <vector>

#include "anywhere/relay_client.hpp"
#include "platform/log.hpp"
#include "protocol/transport/receive_backlog.hpp"

namespace anywhere {

namespace asio = boost::asio;
using protocol::TransportEvent;

// Follows frame boundaries without storing bodies. Its state carries over between calls, so
// headers and bodies may be split anywhere: the header 00 00 01 00 gives length 256, the next 256
// bytes are skipped, and the byte after them starts a new header.
bool FrameBoundaryScanner::consume(protocol::ByteView bytes, std::uint32_t limit) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (remaining > 0) {
      const auto skip = std::min<std::uint64_t>(remaining, bytes.size() - at);
      at += skip;
      remaining -= skip;
      continue;
    }
    header.push_back(bytes[at++]);
    if (header.size() == 4) {
      const std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                   std::uint32_t(header[2]) << 8 | header[3];
      header.clear();
      // A length equal to the limit passes. The verdict falls on the fourth header byte, before
      // any of the body is needed. Length 0 leaves nothing to skip, so the next byte begins
      // another header.
      if (length > limit) return false;
      remaining = length;
    }
  }
  return true;
}

RelayFrameLink::RelayFrameLink(platform::Executor executor, Options options)
    : strand_(platform::makeStrand(executor)),
      options_(std::move(options)),
      createdAt_(platform::ContinuousClock::now()) {
  if (options_.preAuth) preAuthLimit_ = preAuthFrameLimit;
}

std::shared_ptr<RelayFrameLink> RelayFrameLink::create(platform::Executor executor, Options options, Connect connect) {
  auto link = std::make_shared<RelayFrameLink>(executor, std::move(options));
  // The tasks take the link as a weak_ptr, and the send loop gets its own handle on the outbox, so
  // neither keeps the link alive.
  platform::spawnTask(link->strand_, connectAndReceive(link, std::move(connect)));
  platform::spawnTask(link->strand_, sendLoop(link, link->outbox_));
  return link;
}

RelayFrameLink::~RelayFrameLink() {
  // Nobody holds the link any more: it ends without telling anyone.
  events_.close();
  outbox_.close();
  while (auto pending = outbox_.tryPop()) pending->receipt->complete(protocol::SendError{protocol::NotConnected{}});
  // The receiving task holds the socket itself, so it has to be closed here for a pending receive
  // to end. After finish() the socket has already been handed over.
  if (socket_ && !finished_) socket_->close();
}

// The bool is true only for the call that ended the link. The socket is returned rather than
// closed here, so the caller closes it after the final event is queued; it is null if the link had
// already ended or had not yet connected.
std::pair<bool, std::shared_ptr<RelaySocket>> RelayFrameLink::finish(TransportEvent event, const std::string& reason) {
  std::shared_ptr<RelaySocket> socket;
  {
    // The lock is released before the callbacks run and before settle(), which takes lock_ itself.
    std::lock_guard lock(lock_);
    if (finished_) return {false, nullptr};
    finished_ = true;
    socket = socket_;
  }
  if (options_.onEnd) options_.onEnd(reason);
  // The final event must be queued before the queue is closed.
  events_.push(std::move(event));
  events_.close();
  outbox_.close();
  // Frames still queued fail now rather than meet a closed socket.
  while (auto pending = outbox_.tryPop()) pending->receipt->complete(protocol::SendError{protocol::NotConnected{}});
  settle();
  return {true, socket};
}

// Runs onSettled at most once, on whichever comes first: the pre-auth limit being lifted or the
// link ending.
void RelayFrameLink::settle() {
  {
    std::lock_guard lock(lock_);
    if (settled_) return;
    settled_ = true;
  }
  if (options_.onSettled) options_.onSettled();
}

void RelayFrameLink::liftPreAuthLimit() {
  {
    std::lock_guard lock(lock_);
    // Takes effect from the next slice. The parser has been given the same bytes as the scanner
    // all along, so it carries on even in the middle of a frame.
    preAuthLimit_.reset();
  }
  settle();
}

std::shared_ptr<protocol::SendReceipt> RelayFrameLink::send(const protocol::ProtocolMessage& message) {
  {
    std::lock_guard lock(lock_);
    if (finished_) return protocol::SendReceipt::completedWith(protocol::SendError{protocol::NotConnected{}});
  }
  auto frame = message.encodeFrame();
  // An empty frame means the message could not be encoded; it is reported as message_size and the
  // link stays up.
  if (frame.empty())
    return protocol::SendReceipt::completedWith(protocol::SendError{std::make_error_code(std::errc::message_size)});
  auto receipt = std::make_shared<protocol::SendReceipt>();
  // The link may end between the check above and this push. The closed queue then refuses the
  // frame, and the receipt is failed here so that its holder is not left waiting.
  if (!outbox_.push(Pending{std::move(frame), receipt})) receipt->complete(protocol::SendError{protocol::NotConnected{}});
  return receipt;
}

asio::awaitable<void> RelayFrameLink::close() {
  // Closing the socket ends the receiving task; a connect step under way
  // finds the link ended and closes what it opened.
  auto [ended, socket] = finish(TransportEvent::cancelled(), "closed locally");
  if (socket) socket->close();
  (void)ended;
  co_return;
}

asio::awaitable<void> RelayFrameLink::connectAndReceive(std::weak_ptr<RelayFrameLink> weak, Connect connect) {
  auto connected = co_await connect();
  auto self = weak.lock();
  // The link went away while connecting, so this task is the only one that knows the new socket
  // and must close it.
  if (!self) {
    if (connected) (*connected)->close();
    co_return;
  }
  if (!connected) {
    auto [ended, socket] = self->finish(TransportEvent::failed("relay: " + connected.error()),
                                        "relay: " + connected.error());
    if (socket) socket->close();
    co_return;
  }
  auto socket = *connected;
  bool stored = false;
  {
    // Checking finished_ and storing the socket under one lock leaves no gap: either finish() sees
    // the socket and returns it for closing, or this task sees the end and closes it.
    std::lock_guard lock(self->lock_);
    if (!self->finished_) {
      self->socket_ = socket;
      stored = true;
    }
  }
  if (!stored) {
    socket->close();
    co_return;
  }
  // The socket is stored before ready is announced, so a frame sent in response to it finds a
  // socket in the send loop.
  self->events_.push(TransportEvent::ready());
  auto events = self->events_;
  // Keeping this strong reference during the receives below would stop the destructor from running
  // when the last owner lets go.
  self.reset();

  asio::steady_timer backOff(co_await asio::this_coro::executor);
  // Only this task reads, so what waits for the session is its own count.
  protocol::ReceiveBacklog backlog;
  // Waits while the session has too much still to take: false once the
  // link is gone. Before authentication the bound is far lower, so that
  // nobody may make the link hold more than a small backlog.
  auto waitForRoom = [&]() -> asio::awaitable<bool> {
    for (;;) {
      auto link = weak.lock();
      if (!link) co_return false;
      bool limited;
      {
        std::lock_guard lock(link->lock_);
        if (link->finished_) co_return false;
        limited = link->preAuthLimit_.has_value();
      }
      const auto waiting = events.size();
      // Before authentication both bounds must hold, the number of queued events and their bytes;
      // afterwards the backlog alone decides.
      const bool room = limited ? waiting < preAuthQueuedMessages && backlog.waitingBytes(waiting) < preAuthQueuedBytes
                                : backlog.roomFor(waiting);
      if (room) co_return true;
      // Let go before sleeping, so the link can be destroyed meanwhile; the next round then finds
      // it gone.
      link.reset();
      backOff.expires_after(std::chrono::milliseconds(2));
      // as_tuple returns the timer's error as a value, so a cancelled wait just loops and checks
      // again instead of throwing.
      co_await backOff.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  };
  for (;;) {
    // Room is awaited before reading, so a slow session holds up the socket instead of growing the
    // event queue.
    if (!co_await waitForRoom()) co_return;

    auto message = co_await socket->receive();
    auto link = weak.lock();
    if (!link) co_return;
    std::uint64_t count;
    {
      std::lock_guard lock(link->lock_);
      count = ++link->received_;
    }
    if (!message) {
      link->finish(TransportEvent::cancelled(), "receive ended after " + std::to_string(count) +
                                                     " messages: " + message.error().message());
      co_return;
    }
    // Once connected, any text message ends the link. Its "code" becomes the reason if it parses
    // as a control message with a string code; otherwise the reason stays "closed".
    if (message->kind == RelayMessage::Kind::text) {
      std::string reason = "closed";
      if (auto control = RelayClient::parseControl(*message)) {
        if (auto code = control->find("code"); code != control->end() && code->is_string())
          reason = code->get<std::string>();
      }
      // The relay's text goes into the end: keep it short.
      if (reason.size() > 64) reason.resize(64);
      auto [ended, s] = link->finish(TransportEvent::failed("relay closed: " + reason), "relay closed: " + reason);
      if (s) s->close();
      co_return;
    }
    link.reset();
    // One relay message may hold a great many small frames: it is parsed a
    // slice at a time, each only once the session has room for its events.
    const protocol::ByteView whole(reinterpret_cast<const std::uint8_t*>(message->data.data()), message->data.size());
    for (std::size_t at = 0; at < whole.size();) {
      // The first slice is covered by the wait before receive(). Later ones wait again, or a
      // single large message could overrun the bound.
      if (at > 0 && !co_await waitForRoom()) co_return;
      link = weak.lock();
      if (!link) co_return;
      std::optional<std::string> failure;
      protocol::FrameParser::Messages messages;
      std::size_t slice;
      {
        std::lock_guard lock(link->lock_);
        // The limit is read again for each slice, so lifting it halfway through a message changes
        // the size of the slices that follow.
        slice = std::min(whole.size() - at, link->preAuthLimit_ ? preAuthSliceBytes : sliceBytes);
        const auto bytes = whole.subspan(at, slice);
        // The scanner goes first, so an oversized frame is refused at its header, before the
        // parser is given that slice.
        if (link->preAuthLimit_ && !link->scanner_.consume(bytes, *link->preAuthLimit_)) {
          failure = "pre-auth frame too large";
        } else {
          auto parsed = link->parser_.append(bytes);
          if (!parsed) failure = "malformed frame";
          else messages = std::move(*parsed);
        }
      }
      if (failure) {
        auto [ended, s] = link->finish(TransportEvent::failed(*failure), *failure);
        if (ended) platform::Logger::anywhere().notice("relay link ended: %{public}s", *failure);
        if (s) s->close();
        co_return;
      }
      link.reset();
      at += slice;
      backlog.received(slice);
      backlog.handedOn(messages.size());
      for (auto& m : messages) events.push(TransportEvent::messageEvent(std::move(m)));
    }
  }
}

asio::awaitable<void> RelayFrameLink::sendLoop(std::weak_ptr<RelayFrameLink> weak, platform::AsyncQueue<Pending> outbox) {
  for (;;) {
    // Yields nothing once the outbox is closed, by finish() or the destructor, which ends this
    // loop.
    auto pending = co_await outbox.pop();
    if (!pending) co_return;
    std::shared_ptr<RelaySocket> socket;
    if (auto link = weak.lock()) {
      std::lock_guard lock(link->lock_);
      if (!link->finished_) socket = link->socket_;
    }
    // Also the case for frames queued before the connection is up: they fail at once instead of
    // waiting, so senders should hold back until the ready event.
    if (!socket) {
      pending->receipt->complete(protocol::SendError{protocol::NotConnected{}});
      continue;
    }
    std::optional<std::error_code> error;
    auto& frame = pending->frame;
    if (frame.size() <= outgoingPieceBytes) {
      // Most frames are one piece: they go as they are, uncopied.
      auto sent = co_await socket->sendBinary(std::move(frame));
      if (!sent) error = sent.error();
    } else {
      // A frame two and a half pieces long goes out as three messages, the last half full. The
      // next frame is not taken until this one is done, so pieces of different frames do not mix.
      // The first error stops the rest.
      for (std::size_t at = 0; at < frame.size() && !error; at += outgoingPieceBytes) {
        const auto end = std::min(frame.size(), at + outgoingPieceBytes);
        protocol::Bytes piece(frame.begin() + std::ptrdiff_t(at), frame.begin() + std::ptrdiff_t(end));
        auto sent = co_await socket->sendBinary(std::move(piece));
        if (!sent) error = sent.error();
      }
    }
    if (!error) {
      pending->receipt->complete();
      continue;
    }
    // This frame's receipt carries the socket's own error, while finish() fails those still queued
    // with NotConnected.
    pending->receipt->complete(protocol::SendError{*error});
    if (auto link = weak.lock()) {
      auto [ended, s] = link->finish(TransportEvent::failed("send failed"), "send failed");
      if (s) s->close();
    }
  }
}

}  // namespace anywhere
