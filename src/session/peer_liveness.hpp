#pragma once
// Closes an admitted control or video link when nothing has been heard from
// the phone on it for a while, even while the transport stays up. The
// receive loop notes the instant of every record that opened; the watch
// folds that in on its own schedule and measures the silence.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

class PeerLivenessWatch : public std::enable_shared_from_this<PeerLivenessWatch> {
 public:
  // Timeouts: control 15 s; video 8 s on the local network, 14 s otherwise.
  // `clock` and `timers` must outlive the watch. Its tick task runs on
  // `executor`; its state is kept under a lock, so that the operations below
  // answer at once, without a hop to another executor and back.
  static std::shared_ptr<PeerLivenessWatch> makeControl(std::shared_ptr<protocol::FrameLink> link,
                                                        const platform::Clock& clock, platform::Timers& timers,
                                                        platform::Executor executor);
  static std::shared_ptr<PeerLivenessWatch> makeVideo(std::shared_ptr<protocol::FrameLink> link,
                                                      const platform::Clock& clock, platform::Timers& timers,
                                                      platform::Executor executor);

  PeerLivenessWatch(std::shared_ptr<protocol::FrameLink> link, const platform::Clock& clock,
                    platform::Timers& timers, platform::Executor executor, std::optional<std::string> channel,
                    platform::ContinuousClock::duration timeout);

  // From any thread: the receive loop calls this for every record that opened.
  void noteHeard();
  NotedInstant& noted() { return *noted_; }

  // Starts the tick task unless one runs (1 s from both creators).
  boost::asio::awaitable<void> start(platform::ContinuousClock::duration tick = livenessTick);
  // True while the phone counts as alive; closes the link once when not.
  boost::asio::awaitable<bool> check();
  // Folds the noted instant into the monitor.
  boost::asio::awaitable<void> absorbNoted();
  // Cancels the tick task; it may still run one last check.
  boost::asio::awaitable<void> stop();

  boost::asio::awaitable<LivenessMonitor> monitor();
  boost::asio::awaitable<bool> expired();

 private:
  static boost::asio::awaitable<void> tickLoop(std::weak_ptr<PeerLivenessWatch> weak, platform::Timers& timers,
                                               platform::ContinuousClock::duration tick);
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
  platform::TaskHandle task_;
  bool expired_ = false;
  const std::shared_ptr<NotedInstant> noted_ = std::make_shared<NotedInstant>();
};

}  // namespace session
