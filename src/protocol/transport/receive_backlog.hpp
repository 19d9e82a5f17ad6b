#pragma once
// How many received bytes still wait for a link's consumer. The consumer
// takes events in the order they were queued, so the events still waiting
// are always the newest ones: the link notes the bytes behind each group of
// events it hands on and, told how many events wait, adds up the newest
// groups that cover them. A group partly taken counts whole.
//
// Links stop reading while too much waits, counting bytes as well as
// events: a few dozen large frames are a great deal of memory.
#include <cstddef>
#include <deque>

namespace protocol {

// Reading pauses while this many events, or this many bytes, wait.
inline constexpr std::size_t maxWaitingEvents = 64;
inline constexpr std::size_t maxWaitingBytes = 8u << 20;

class ReceiveBacklog {
 public:
  // Bytes read that belong to events not yet handed on.
  void received(std::size_t bytes) { unattributed_ += bytes; }
  // `events` events were queued, carrying what was received since the last.
  void handedOn(std::size_t events);
  // The bytes behind the `waiting` newest events; older groups are dropped.
  std::size_t waitingBytes(std::size_t waiting);
  // Whether a link should read on while `waiting` events are queued.
  bool roomFor(std::size_t waiting) { return waiting < maxWaitingEvents && waitingBytes(waiting) < maxWaitingBytes; }

 private:
  struct Group {
    std::size_t events = 0;
    std::size_t bytes = 0;
  };
  std::deque<Group> groups_;
  std::size_t unattributed_ = 0;
};

}  // namespace protocol
