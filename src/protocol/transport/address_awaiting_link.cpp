#include "protocol/transport/address_awaiting_link.hpp"

namespace protocol {

namespace {

boost::asio::awaitable<void> forward(TransportEventStream from, TransportEventStream to) {
  while (auto event = co_await from.pop()) to.push(std::move(*event));
  to.close();
}

}  // namespace

AddressAwaitingLink::AddressAwaitingLink(LinkClass linkClass) : linkClass_(linkClass) {}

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

std::shared_ptr<FrameLink> AddressAwaitingLink::inner() const {
  std::lock_guard guard(lock_);
  return inner_;
}

std::shared_ptr<SendReceipt> AddressAwaitingLink::send(const ProtocolMessage& message) {
  if (auto link = inner()) return link->send(message);
  return SendReceipt::completedWith(SendError{NotConnected{}});
}

std::shared_ptr<SendReceipt> AddressAwaitingLink::sendOwned(ProtocolMessage message) {
  if (auto link = inner()) return link->sendOwned(std::move(message));
  return SendReceipt::completedWith(SendError{NotConnected{}});
}

void AddressAwaitingLink::setTask(platform::TaskHandle task) {
  std::unique_lock guard(lock_);
  if (closed_) {
    guard.unlock();
    task.cancel();
    return;
  }
  task_ = std::move(task);
}

void AddressAwaitingLink::attach(std::shared_ptr<FrameLink> inner, const platform::Executor& executor) {
  std::lock_guard guard(lock_);
  if (closed_ || inner_ || !inner) return;
  inner_ = inner;
  forwarder_ = platform::spawnTask(executor, forward(inner->events(), events_));
}

boost::asio::awaitable<void> AddressAwaitingLink::close() {
  std::shared_ptr<FrameLink> inner;
  platform::TaskHandle task, forwarder;
  {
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

}  // namespace protocol
