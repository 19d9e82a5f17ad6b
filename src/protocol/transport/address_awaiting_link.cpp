/*
 * Hands out a link before its phone can be reached and fills in the real one later. Dialling
 * spawns a task that waits for the endpoint, dials it and attaches the result; from then on sends
 * go straight to the inner link, while a second task copies its events into the stream the caller
 * already holds. The attached link and the closed flag change under one mutex, so attaching and
 * closing cannot miss each other. The hold at the end parks coroutines as stored handlers until it
 * is released.
 */
#include "protocol/transport/address_awaiting_link.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace protocol {

namespace {

boost::asio::awaitable<void> forward(TransportEventStream from, TransportEventStream to) {
  while (auto event = co_await from.pop()) to.push(std::move(*event));
  // The end of the inner stream becomes the end of the outer one, so a consumer is not left
  // waiting on a link that has finished.
  to.close();
}

}  // namespace

AddressAwaitingLink::AddressAwaitingLink(LinkClass linkClass) : linkClass_(linkClass) {}

// A destructor cannot await the inner link's close, so it only drops its reference. The forwarder
// holds the two streams and not this link, so it has to be cancelled here.
AddressAwaitingLink::~AddressAwaitingLink() {
  task_.cancel();
  forwarder_.cancel();
  events_.close();
}

std::string AddressAwaitingLink::peerDescription() const {
  std::lock_guard guard(lock_);
  if (inner_) return inner_->peerDescription();
  return "nearby (waiting for Bonjour)";
}

bool AddressAwaitingLink::isAwaitingAddress() const {
  std::lock_guard guard(lock_);
  return !inner_;
}

// Copies the pointer under the lock, so callers use the link with the lock released and it stays
// alive even if close() takes it out meanwhile.
std::shared_ptr<FrameLink> AddressAwaitingLink::inner() const {
  std::lock_guard guard(lock_);
  return inner_;
}

std::shared_ptr<SendReceipt> AddressAwaitingLink::send(const ProtocolMessage& message) {
  if (auto link = inner()) return link->send(message);
  // Nothing is queued for later: before attach and after close the message is dropped and its
  // receipt is already completed with the error.
  return SendReceipt::completedWith(SendError{NotConnected{}});
}

std::shared_ptr<SendReceipt> AddressAwaitingLink::sendOwned(ProtocolMessage message) {
  if (auto link = inner()) return link->sendOwned(std::move(message));
  return SendReceipt::completedWith(SendError{NotConnected{}});
}

void AddressAwaitingLink::setTask(platform::TaskHandle task) {
  std::unique_lock guard(lock_);
  if (closed_) {
    // close() has already taken the handles it cancels, so a late task is cancelled here, outside
    // the lock, instead of being stored.
    guard.unlock();
    task.cancel();
    return;
  }
  task_ = std::move(task);
}

bool AddressAwaitingLink::attach(std::shared_ptr<FrameLink> inner, const platform::Executor& executor) {
  std::lock_guard guard(lock_);
  if (closed_ || inner_ || !inner) return false;
  inner_ = inner;
  forwarder_ = platform::spawnTask(executor, forward(inner->events(), events_));
  return true;
}

boost::asio::awaitable<void> AddressAwaitingLink::close() {
  std::shared_ptr<FrameLink> inner;
  platform::TaskHandle task, forwarder;
  {
    // Everything is taken out under the lock and ended after it, since a mutex must not be held
    // across co_await. A second close finds no inner link.
    std::lock_guard guard(lock_);
    closed_ = true;
    inner = std::move(inner_);
    inner_.reset();
    task = std::move(task_);
    forwarder = std::move(forwarder_);
  }
  task.cancel();
  forwarder.cancel();
  events_.close();
  if (inner) co_await inner->close();
}

std::shared_ptr<NearbyWhenSeenDialer> NearbyWhenSeenDialer::make(LinkClass linkClass, std::string label,
                                                                 AwaitAddress address, DialEndpoint dial,
                                                                 platform::Executor executor) {
  return std::make_shared<NearbyWhenSeenDialer>(linkClass, std::move(label), std::move(address), std::move(dial),
                                                std::move(executor));
}

NearbyWhenSeenDialer::NearbyWhenSeenDialer(LinkClass linkClass, std::string label, AwaitAddress address,
                                           DialEndpoint dial, platform::Executor executor)
    : linkClass_(linkClass),
      label_(std::move(label)),
      address_(std::move(address)),
      dial_(std::move(dial)),
      executor_(std::move(executor)) {}

std::optional<NearbyWhenSeenDialer::Endpoint> NearbyWhenSeenDialer::found() const {
  std::lock_guard guard(lock_);
  return found_;
}

std::shared_ptr<FrameLink> NearbyWhenSeenDialer::dial() {
  auto link = std::make_shared<AddressAwaitingLink>(linkClass_);
  // The task holds the link weakly, so a link nobody keeps goes and cancels it.
  link->setTask(platform::spawnTask(executor_, awaitAndDial(shared_from_this(), link)));
  return link;
}

boost::asio::awaitable<void> NearbyWhenSeenDialer::awaitAndDial(std::shared_ptr<NearbyWhenSeenDialer> self,
                                                                std::weak_ptr<AddressAwaitingLink> weak) {
  auto endpoint = self->found();
  if (!endpoint) {
    if (!self->address_) co_return;
    // No lock is held during the wait, so dials started before the first sighting each wait for
    // themselves and the last to finish sets found_.
    endpoint = co_await self->address_();
    // A phone that was never seen leaves the link answering for itself.
    if (!endpoint || co_await platform::isCancelled()) co_return;
    std::lock_guard guard(self->lock_);
    self->found_ = endpoint;
  }
  // Locked only after the wait: if the link has gone by now, nothing is dialled.
  auto link = weak.lock();
  auto dialer = link && self->dial_ ? self->dial_(*endpoint) : nullptr;
  if (!dialer) co_return;
  auto inner = dialer->dial();
  // Closed while it was dialled: the new link is not left open.
  if (inner && !link->attach(inner, self->executor_)) co_await inner->close();
}

SendHold::~SendHold() { release(); }

void SendHold::release() {
  isHolding_ = false;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& waiter : waiting)
    boost::asio::post(waiter.executor, [resume = std::move(waiter.resume)]() mutable { std::move(resume)(); });
}

boost::asio::awaitable<void> SendHold::wait() {
  if (!isHolding_) co_return;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this](auto handler) {
        // Read before the handler is moved from on the next line.
        auto executor = boost::asio::get_associated_executor(handler);
        waiting_.push_back({std::move(executor), std::move(handler)});
      },
      boost::asio::use_awaitable);
}

}  // namespace protocol
