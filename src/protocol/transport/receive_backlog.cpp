/*
 * Keeps event groups oldest first and drops those already taken whenever the waiting bytes are
 * counted.
 */
#include "protocol/transport/receive_backlog.hpp"

namespace protocol {

void ReceiveBacklog::handedOn(std::size_t events) {
  if (events == 0) return;
  groups_.push_back({events, unattributed_});
  unattributed_ = 0;
}

std::size_t ReceiveBacklog::waitingBytes(std::size_t waiting) {
  std::size_t covered = 0;
  std::size_t bytes = 0;
  std::size_t keep = 0;
  // With groups of 3 and then 2 events and 3 waiting, both groups count.
  for (auto it = groups_.rbegin(); it != groups_.rend() && covered < waiting; ++it) {
    covered += it->events;
    bytes += it->bytes;
    ++keep;
  }
  while (groups_.size() > keep) groups_.pop_front();
  return bytes;
}

}  // namespace protocol
