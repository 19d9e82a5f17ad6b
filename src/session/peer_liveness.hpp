#pragma once
// Closes an admitted control or video link when nothing has been heard from
// the phone on it for a while, even while the transport stays up. The
// receive loop notes the instant of every record that opened; the watch
// folds that in on its own schedule and measures the silence.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/transport/frame_link.hpp"

namespace session {

inline constexpr std::chrono::seconds controlLivenessTimeout{15};
inline constexpr std::chrono::seconds lanVideoLivenessTimeout{8};
inline constexpr std::chrono::seconds remoteVideoLivenessTimeout{14};
inline constexpr std::chrono::seconds livenessTick{1};

// Written by the receive loop, taken by the watch.
class NotedInstant {
 public:
  // Moves the latest instant forward; an earlier one changes nothing.
  void note(platform::ContinuousClock::time_point instant);
  // The noted instant, leaving none.
  std::optional<platform::ContinuousClock::time_point> take();

 private:
  std::mutex lock_;
  std::optional<platform::ContinuousClock::time_point> latest_;
};

struct LivenessMonitor {
  platform::ContinuousClock::duration timeout{};
  platform::ContinuousClock::time_point lastHeard{};

  bool operator==(const LivenessMonitor&) const = default;
};

class PeerLivenessWatch;

// Checks each of its watches a tick after it started and a tick after each
// check, with one sleeping task for all of them: a link that comes and goes
// within a tick adds no task and no timer of its own, and the sleep is cut
// short only for a watch due before it ends. Its task runs on `executor`;
// watches join and leave from any thread.
class LivenessTicker : public std::enable_shared_from_this<LivenessTicker> {
 public:
  LivenessTicker(platform::Timers& timers, platform::Executor executor);
  ~LivenessTicker();
  LivenessTicker(const LivenessTicker&) = delete;
  LivenessTicker& operator=(const LivenessTicker&) = delete;

  // False when the watch is already ticked.
  bool add(const std::shared_ptr<PeerLivenessWatch>& watch, platform::ContinuousClock::duration tick);
  // False when the watch was not ticked.
  bool remove(const PeerLivenessWatch* watch);
  std::size_t watchCount() const;

 private:
  struct Entry {
    const PeerLivenessWatch* key;
    std::weak_ptr<PeerLivenessWatch> watch;
    platform::ContinuousClock::duration tick;
    platform::ContinuousClock::time_point due;
  };
  static boost::asio::awaitable<void> run(std::weak_ptr<LivenessTicker> weak, platform::Timers& timers,
                                          std::uint64_t generation);

  platform::Timers& timers_;
  platform::Executor executor_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  platform::TaskHandle task_;
  // When the running task's sleep ends; none while no task runs.
  std::optional<platform::ContinuousClock::time_point> wake_;
  // The running task's; an older task that wakes ends.
  std::uint64_t generation_ = 0;
};

class PeerLivenessWatch : public std::enable_shared_from_this<PeerLivenessWatch> {
 public:
  // Timeouts: control 15 s; video 8 s on the local network, 14 s otherwise.
  // `clock` and `timers` must outlive the watch. It is checked by `ticker`
  // (shared with the host's other links), or by a ticker of its own on
  // `executor`; its state is kept under a lock, so that the operations below
  // answer at once, without a hop to another executor and back.
  static std::shared_ptr<PeerLivenessWatch> makeControl(std::shared_ptr<protocol::FrameLink> link,
                                                        const platform::Clock& clock, platform::Timers& timers,
                                                        platform::Executor executor,
                                                        std::shared_ptr<LivenessTicker> ticker = nullptr);
  static std::shared_ptr<PeerLivenessWatch> makeVideo(std::shared_ptr<protocol::FrameLink> link,
                                                      const platform::Clock& clock, platform::Timers& timers,
                                                      platform::Executor executor);

  PeerLivenessWatch(std::shared_ptr<protocol::FrameLink> link, const platform::Clock& clock,
                    platform::Timers& timers, platform::Executor executor, std::optional<std::string> channel,
                    platform::ContinuousClock::duration timeout, std::shared_ptr<LivenessTicker> ticker = nullptr);
  ~PeerLivenessWatch();
  PeerLivenessWatch(const PeerLivenessWatch&) = delete;
  PeerLivenessWatch& operator=(const PeerLivenessWatch&) = delete;

  // From any thread: the receive loop calls this for every record that opened.
  void noteHeard();
  NotedInstant& noted() { return *noted_; }

  // Starts the ticks unless they run (1 s from both creators).
  boost::asio::awaitable<void> start(platform::ContinuousClock::duration tick = livenessTick);
  // Ends the ticks; one last check still runs on the executor's next turn.
  boost::asio::awaitable<void> stop();

  // The same as start and stop, for a caller that need not suspend for them.
  void startTicks(platform::ContinuousClock::duration tick = livenessTick);
  void stopTicks();
  // Folds the noted instant into the monitor.
  void absorbNow();
  LivenessMonitor monitorNow();

 private:
  friend class LivenessTicker;
  // The check without the close: true while alive; the first time it finds
  // the phone silent it logs, and `close` says the link is to be closed.
  bool checkNow(bool& close);
  static boost::asio::awaitable<void> lastCheck(std::shared_ptr<PeerLivenessWatch> watch);
  // Under lock_.
  void absorbLocked();

  const std::shared_ptr<protocol::FrameLink> link_;
  const platform::Clock& clock_;
  platform::Timers& timers_;
  platform::Executor executor_;
  const std::optional<std::string> channel_;
  // Never held across a suspension, a spawn or a cancellation.
  std::mutex lock_;
  LivenessMonitor monitor_;
  std::shared_ptr<LivenessTicker> ticker_;
  bool ticking_ = false;
  bool expired_ = false;
  const std::shared_ptr<NotedInstant> noted_ = std::make_shared<NotedInstant>();
};

}  // namespace session
