#pragma once
// Bounds how many links that have not authenticated may wait at once, and how
// long each may wait: a link still holding its ticket at the deadline is
// closed.
//
// Idle links must not be able to keep a phone out: when every place is taken,
// a new link takes the place of the oldest waiting link that has not yet
// delivered a complete hello (the oldest that has sent nothing at all, if
// any), which is closed; the new link is refused only
// when every waiting link has delivered its hello. A link that has sent no
// byte at all within `silenceLimit` of its admission is closed. A link past
// its hello is never displaced, and a link in a pairing holds no ticket. The
// gate may also cap the places one source address holds; a source at its cap
// displaces its own oldest link in the same way.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/transport/frame_link.hpp"

namespace pairing {

class PreAuthGate : public std::enable_shared_from_this<PreAuthGate> {
 public:
  using Duration = platform::ContinuousClock::duration;

  class Ticket {
   public:
    Ticket(std::shared_ptr<PreAuthGate> gate, std::uint64_t id) : gate_(std::move(gate)), id_(id) {}
    // Gives the place back and stops the deadline; only the first call counts.
    // A ticket whose link was displaced has no place left to give.
    void release();
    // The link delivered a complete hello: it is no longer displaced.
    void helloDelivered();

   private:
    std::shared_ptr<PreAuthGate> gate_;
    std::uint64_t id_;
    std::mutex lock_;
    bool released_ = false;
  };

  struct Limits {
    int maxPending = 0;
    Duration deadline{};
    // Most places one source address may hold; 0: no cap.
    int maxPerSource = 0;
    Duration silenceLimit = std::chrono::seconds(2);
  };

  // One task on `executor` watches every waiting link's deadline, sleeping
  // on `timers`, which must outlive the gate: it runs while links wait, so
  // links that come and go leave no task or timer of their own behind. The
  // first form closes no link for its silence.
  static std::shared_ptr<PreAuthGate> make(int maxPending, Duration deadline, platform::Timers& timers,
                                           platform::Executor executor);
  static std::shared_ptr<PreAuthGate> make(Limits limits, platform::Timers& timers, platform::Executor executor);

  // Places without tickets (and without displacement).
  bool acquire();
  void release();
  // None when no place is free and none can be taken over; the link is then
  // not touched. The source is the link's peer address.
  std::shared_ptr<Ticket> ticket(std::shared_ptr<protocol::FrameLink> link);

  // How many links were displaced since the gate was made.
  std::uint64_t displaced() const;

  int maxPending() const { return limits_.maxPending; }
  Duration deadline() const { return limits_.deadline; }
  int pending() const;

  PreAuthGate(Limits limits, platform::Timers& timers, platform::Executor executor)
      : limits_(limits), timers_(timers), executor_(std::move(executor)) {}
  ~PreAuthGate();

 private:
  struct Waiting {
    std::uint64_t id;
    std::string source;
    std::weak_ptr<protocol::FrameLink> link;
    platform::ContinuousClock::time_point admitted;
    bool helloDelivered = false;
    bool silenceLooked = false;  // its silence was looked at (or needs no look)
    bool closed = false;         // closed for its silence or at its deadline
  };

  static boost::asio::awaitable<void> watchDeadlines(std::weak_ptr<PreAuthGate> gate, platform::Timers& timers);
  // Takes the links now due to close into `due`; how long until the next
  // falls due, or none when no waiting link has anything left to fall due
  // (the watch then ends).
  std::optional<Duration> takeDue(std::vector<std::shared_ptr<protocol::FrameLink>>& due);
  // Under lock_: the waiting link (of `source`, when given) to displace,
  // taken out of the list.
  std::optional<Waiting> takeDisplaceable(const std::string* source);
  void releaseTicket(std::uint64_t id);
  void markHello(std::uint64_t id);
  void displace(Waiting waiting);
  bool checksSilence() const;

  const Limits limits_;
  platform::Timers& timers_;
  platform::Executor executor_;
  mutable std::mutex lock_;
  int pending_ = 0;
  std::list<Waiting> waiting_;  // in admission order
  bool watching_ = false;       // the deadline watch is running
  platform::TaskHandle watch_;
  std::uint64_t nextID_ = 1;
  std::uint64_t displaced_ = 0;
};

// What the host passes: the local-network gate, and the internet gate for
// remote and relayed links. One address of the local network holds at most
// half the local places: enough for a phone's control, video and file links.
inline constexpr int lanGateMaxPending = 8;
inline constexpr int lanGateMaxPerSource = 4;
inline constexpr int internetGateMaxPending = 4;
inline constexpr std::chrono::seconds preAuthDeadline{10};
inline constexpr std::chrono::seconds preAuthSilenceLimit{2};

// The two gates of the session manager, with the limits above.
std::shared_ptr<PreAuthGate> makeLanGate(platform::Timers& timers, platform::Executor executor);
std::shared_ptr<PreAuthGate> makeInternetGate(platform::Timers& timers, platform::Executor executor);

}  // namespace pairing
