#pragma once
// The video side of a phone's session: one streamer per admitted video link,
// fed from the link's sealed records until the link ends. File links are the
// file-transfer service's; the composition root puts both behind
// LinkServices (see CombinedLinkServices).
//
// Host thread only, apart from what the streamers do on their own strands.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/message.hpp"
#include "protocol/transport/frame_link.hpp"
#include "protocol/uuid.hpp"
#include "security/secure_session.hpp"
#include "session/session_services.hpp"
#include "video/video_streamer.hpp"

namespace session {

// What a video link's loop reads and records in the session around it. Each
// is optional; a missing hook reads as awake, allowed, or does nothing.
struct VideoLinkHooks {
  // The availability keeper's published displays-asleep fact.
  std::function<bool()> displayIsAsleep;
  // The remote-access authority's verdict on the phone right now.
  std::function<bool(const protocol::Uuid& device)> accessAllowed;
  // The phone paused (true) or resumed its video on this link: the session
  // marks the link when it still lists it and publishes the phone's video
  // presence either way.
  std::function<void(const protocol::Uuid& device, const protocol::Uuid& link, bool paused)> setLinkPaused;
  // The link now shows this display in this capture generation; the session
  // records it only while it still lists the link.
  std::function<void(const protocol::Uuid& device, const protocol::Uuid& link, std::uint32_t display,
                     std::uint32_t generation)>
      noteVideoRun;
};

class VideoLinkService : public std::enable_shared_from_this<VideoLinkService> {
 public:
  struct Dependencies {
    platform::Executor executor;  // the host thread
    platform::Timers& timers;
    video::StreamerServices streamers;
    VideoLinkHooks hooks;
  };

  static std::shared_ptr<VideoLinkService> make(Dependencies dependencies);
  explicit VideoLinkService(Dependencies dependencies);

  // Returns when the link has ended; the caller then runs the end of the
  // video link (bookkeeping, closing the link).
  boost::asio::awaitable<void> serveVideoLink(protocol::Uuid device, protocol::Uuid linkID,
                                              std::shared_ptr<protocol::FrameLink> link,
                                              security::SecureSession session, protocol::TransportEventStream events);
  // Nothing more is sent to the phone on its video links; each streamer
  // stops when its link ends.
  void stopVideo(const protocol::Uuid& device);

  // In admission order.
  const std::vector<std::shared_ptr<video::VideoStreamer>>& activeVideoStreamers() const { return streamers_; }
  void removeStreamer(const std::shared_ptr<video::VideoStreamer>& streamer);

 private:
  struct Served;
  boost::asio::awaitable<void> dispatch(const protocol::ProtocolMessage& message, const Served& served);
  // Once no stream has run for `givingBackQuiet`, the memory of their
  // pictures goes back to the system. Links that come and go in a row (a
  // phone reconnecting, opening its links anew) keep it: handing it back and
  // faulting it in again costs more than the links themselves.
  void giveBackWhenIdle();
  static boost::asio::awaitable<void> giveBackAfterQuiet(std::weak_ptr<VideoLinkService> weak);
  static constexpr std::chrono::seconds givingBackQuiet{3};
  static void reportConfigured(std::weak_ptr<VideoLinkService> weak, protocol::Uuid device, protocol::Uuid link,
                               std::uint32_t display, std::uint32_t generation);

  Dependencies deps_;
  std::vector<std::shared_ptr<video::VideoStreamer>> streamers_;
  std::uint64_t streamEnds_ = 0;
  bool giveBackPending_ = false;
};

// LinkServices of the session manager: video links served here, file links
// by the file-transfer service. Until that exists, a file link is closed at
// once.
class CombinedLinkServices final : public LinkServices {
 public:
  using ServeFileLink = std::function<boost::asio::awaitable<void>(
      std::shared_ptr<protocol::FrameLink>, security::SecureSession, protocol::TransportEventStream)>;

  CombinedLinkServices(std::shared_ptr<VideoLinkService> video, ServeFileLink files = {});

  boost::asio::awaitable<void> serveVideoLink(protocol::Uuid device, protocol::Uuid linkID,
                                              std::shared_ptr<protocol::FrameLink> link,
                                              security::SecureSession session,
                                              protocol::TransportEventStream events) override;
  boost::asio::awaitable<void> serveFileLink(std::shared_ptr<protocol::FrameLink> link,
                                             security::SecureSession session,
                                             protocol::TransportEventStream events) override;
  void stopVideo(const protocol::Uuid& device) override;

 private:
  std::shared_ptr<VideoLinkService> video_;
  ServeFileLink files_;
};

}  // namespace session
