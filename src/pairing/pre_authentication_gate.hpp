#pragma once
// Bounds how many links that have not authenticated may wait at once, and how
// long each may wait: a link that gets no place is refused at once, and one
// still holding its ticket at the deadline is closed.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/transport/frame_link.hpp"

namespace pairing {

class PreAuthGate : public std::enable_shared_from_this<PreAuthGate> {
 public:
  using Duration = platform::ContinuousClock::duration;

  class Ticket {
   public:
    Ticket(std::shared_ptr<PreAuthGate> gate, platform::TaskHandle deadline)
        : gate_(std::move(gate)), deadline_(std::move(deadline)) {}
    // Gives the place back and stops the deadline; only the first call counts.
    void release();

   private:
    std::shared_ptr<PreAuthGate> gate_;
    platform::TaskHandle deadline_;
    std::mutex lock_;
    bool released_ = false;
  };

  // Deadline tasks run on `executor` and sleep on `timers`, which must
  // outlive every ticket.
  static std::shared_ptr<PreAuthGate> make(int maxPending, Duration deadline, platform::Timers& timers,
                                           platform::Executor executor);

  bool acquire();
  void release();
  // None when no place is free; the link is then not touched.
  std::shared_ptr<Ticket> ticket(std::shared_ptr<protocol::FrameLink> link);

  int maxPending() const { return maxPending_; }
  Duration deadline() const { return deadline_; }
  int pending() const;

  PreAuthGate(int maxPending, Duration deadline, platform::Timers& timers, platform::Executor executor)
      : maxPending_(maxPending), deadline_(deadline), timers_(timers), executor_(std::move(executor)) {}

 private:
  static boost::asio::awaitable<void> expireAtDeadline(platform::Timers& timers, Duration deadline,
                                                       std::shared_ptr<protocol::FrameLink> link);

  const int maxPending_;
  const Duration deadline_;
  platform::Timers& timers_;
  platform::Executor executor_;
  mutable std::mutex lock_;
  int pending_ = 0;
};

// What the host passes: the local-network gate, and the internet gate for
// remote and relayed links.
inline constexpr int lanGateMaxPending = 8;
inline constexpr int internetGateMaxPending = 4;
inline constexpr std::chrono::seconds preAuthDeadline{10};

}  // namespace pairing
