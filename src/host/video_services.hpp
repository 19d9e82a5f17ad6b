#pragma once
// The screen streaming side of the host: the X11 display, its capture and
// the H.264 encoder behind the session's video links, and the session's
// reactions to display sleep, wake and layout changes. Host thread only.
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>

#include "platform/executor.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "platform/timers.hpp"
#include "session/display_events.hpp"
#include "session/video_links.hpp"
#include "video/display_catalog.hpp"
#include "video/quality.hpp"
#include "video/video_streamer.hpp"

namespace host {

// The streamer's view of applied remote input: no pointer injection ledger
// is wired to the host yet, so nothing is reported.
class NoInputLedger final : public video::InputLedgerView {
 public:
  std::uint64_t appliedCount(const protocol::Uuid&) const override { return 0; }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid&) const override { return std::nullopt; }
};

struct HostVideo {
  // None without an X display.
  static std::unique_ptr<HostVideo> open(platform::Executor hostExecutor, platform::Timers& timers,
                                         platform::Executor workExecutor, session::VideoLinkHooks hooks);

  std::unique_ptr<platform::x11::X11DisplaySource> source;
  std::optional<video::DisplayCatalog> catalog;
  std::optional<platform::x11::X11CaptureBackend> capture;
  std::optional<platform::h264::LibavSessionFactory> encoders;
  NoInputLedger ledger;
  video::CaptureGeneration generations;
  std::shared_ptr<session::VideoLinkService> links;
  std::shared_ptr<session::DisplayEvents> events;
};

}  // namespace host
