#pragma once
// The session's reactions to the displays going to sleep, the displays or
// the system waking, and the screen layout changing: every video streamer
// pauses and tells its phone why, restarts capture after a wake, and learns
// about a new layout once the changes have settled. Host thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "video/capture_session.hpp"
#include "video/display_catalog.hpp"
#include "video/video_streamer.hpp"

namespace session {

inline constexpr std::chrono::milliseconds displayReconfigurationSettle{500};
inline constexpr std::size_t maxActiveDisplays = 16;

struct ActiveDisplays {
  std::uint32_t mainDisplay = 0;
  std::map<std::uint32_t, video::DisplayRect> bounds;
  bool operator==(const ActiveDisplays&) const = default;
};

// The active displays (at most 16) and the main one; none when the platform
// reports no display at all.
std::optional<ActiveDisplays> readActiveDisplays(video::DisplaySource& source, video::DisplayBoundsSource& bounds);

class DisplayEvents : public std::enable_shared_from_this<DisplayEvents> {
 public:
  using Streamers = std::vector<std::shared_ptr<video::VideoStreamer>>;

  struct Dependencies {
    platform::Executor executor;  // the host thread
    platform::Timers& timers;
    // The active streamers at the moment an event arrives; an empty list
    // once the session is gone.
    std::function<Streamers()> activeStreamers;
    std::function<std::optional<ActiveDisplays>()> readDisplays;
    // Whether the session still exists: a wake after it is gone does nothing.
    std::function<bool()> sessionAlive;
    // Anywhere is told the network may have changed after the wake.
    std::function<void()> networkChangedAfterWake;
    std::function<void()> rebuildListener;
  };

  static std::shared_ptr<DisplayEvents> make(Dependencies dependencies);
  explicit DisplayEvents(Dependencies dependencies);
  ~DisplayEvents();

  void displaysDidSleep();
  // After the displays woke and after the system woke.
  void systemDidWake();
  // Every screen-parameters notice; a burst within the settle time makes one
  // reconfiguration.
  void screenParametersChanged();

 private:
  static boost::asio::awaitable<void> reconfigureLater(std::weak_ptr<DisplayEvents> weak, platform::Timers& timers);

  Dependencies deps_;
  platform::TaskHandle displayReconfiguration_;
};

}  // namespace session
