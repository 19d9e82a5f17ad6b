#pragma once
// The engine behind one video link of one phone: it lists the displays,
// opens capture and encoding on the chosen one, paces the coded pictures to
// the phone's acknowledgements through the link's outbox, restarts capture
// after failures, feeds the pointer when the phone draws it, and reports
// statistics every second. Every message leaves sealed with the link's
// session.
//
// Its state lives on its own strand. The public operations may be called
// from any coroutine: they hop onto the strand and resume the caller on its
// own executor. Capture pictures arrive on the capture session's output
// thread and coded pictures on the encoder's; both meet the streamer only
// through the pacer, the outbox and the frame sequence, which have locks.
//
// The owner keeps the streamer alive until `stop` has returned: only then
// are the capture and encoder threads quiet.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/message.hpp"
#include "protocol/transport/frame_link.hpp"
#include "protocol/uuid.hpp"
#include "security/secure_session.hpp"
#include "video/capture_session.hpp"
#include "video/delivery_pacer.hpp"
#include "video/display_catalog.hpp"
#include "video/h264_encoder.hpp"
#include "video/pointer_shape.hpp"
#include "video/quality.hpp"
#include "video/recovery_ledger.hpp"
#include "video/stream_statistics.hpp"
#include "video/video_outbox.hpp"

namespace video {

// What the streamer reads of the input path, per phone.
class InputLedgerView {
 public:
  virtual ~InputLedgerView() = default;
  virtual std::uint64_t appliedCount(const protocol::Uuid& phone) const = 0;
  virtual std::optional<PointerAnchor> anchor(const protocol::Uuid& phone) const = 0;
};

// The pointer as the platform knows it.
class PointerPlatform {
 public:
  virtual ~PointerPlatform() = default;
  // Global coordinates in points; none when it cannot be read.
  virtual std::optional<protocol::Point> currentLocation() = 0;
  // Host thread.
  virtual std::optional<PointerShapeReader::Shape> readShape() = 0;
  // Host thread; none when the image cannot be encoded.
  virtual std::optional<protocol::Bytes> encodePNG(const CursorImage& image) = 0;
};

// The collaborators every streamer of the host shares.
struct StreamerServices {
  platform::Executor executor;      // the streamer's strand runs here
  platform::Executor hostExecutor;  // the host thread: pointer-shape reads
  platform::Executor workExecutor;  // blocking platform calls, encoder requests
  platform::Timers& timers;
  DisplaySource& displaySource;
  DisplayCatalog& catalog;
  DisplayBoundsSource& bounds;
  CaptureBackend& captureBackend;
  CompressionSessionFactory& encoderFactory;
  const InputLedgerView& inputLedger;
  PointerPlatform* pointer = nullptr;  // none: the pointer feed reports nothing
  VideoRateMemory& rateMemory;
  CaptureGeneration& generations;
};

// Numbers the coded pictures of one streamer from 1, across restarts.
class FrameSequence {
 public:
  explicit FrameSequence(std::uint32_t value = 0) : value_(value) {}
  std::uint32_t next();

 private:
  std::mutex lock_;
  std::uint32_t value_;
};

// The texts the phone is shown.
namespace streamerText {
inline constexpr const char* noPermission =
    "Screen Recording isn\u2019t allowed for Sorvell yet. Grant it in the Permissions tab, then reconnect.";
inline constexpr const char* noDisplay = "No display is available to capture.";
inline constexpr const char* displayAsleep =
    "The Mac\u2019s display is asleep. Video resumes when it wakes. Touch input still works.";
inline constexpr const char* displayGone = "That display is no longer available.";
inline constexpr const char* encoderFailed = "The video encoder didn\u2019t start.";
inline constexpr const char* captureFailed =
    "Screen capture didn\u2019t start. Check Screen Recording permission in System Settings.";
inline constexpr const char* captureStopped = "Screen capture stopped unexpectedly.";
}  // namespace streamerText

// The videoConfig fields of a captured display's global bounds: origin and
// size rounded half away from zero, clamped to their wire ranges.
struct ConfigGeometry {
  std::int32_t originX = 0;
  std::int32_t originY = 0;
  std::uint32_t widthPt = 0;
  std::uint32_t heightPt = 0;
  bool operator==(const ConfigGeometry&) const = default;
};
ConfigGeometry configGeometry(const std::optional<DisplayRect>& bounds);

class VideoStreamer : public std::enable_shared_from_this<VideoStreamer> {
 public:
  using ConfiguredCallback = std::function<void(std::uint32_t display, std::uint32_t generation)>;

  static constexpr Nanos keyFrameRequestSpacing = 250'000'001;
  // Key frames are at most this far apart, on a still screen too.
  static constexpr Nanos maxKeyFrameGap = 2 * nanosPerSecond;
  // How long before that gap a still screen's key frame is asked for.
  static constexpr Nanos keyFrameRefreshLead = 200 * nanosPerMilli;
  static constexpr Nanos postedPointerFreshness = 500'000'000;

  static std::shared_ptr<VideoStreamer> create(std::shared_ptr<protocol::FrameLink> transport,
                                               security::SecureSession session, protocol::Uuid deviceID,
                                               ConfiguredCallback onConfigured, StreamerServices services);
  ~VideoStreamer();
  VideoStreamer(const VideoStreamer&) = delete;
  VideoStreamer& operator=(const VideoStreamer&) = delete;

  // The operations the session manager forwards from the phone and the
  // system. Each runs on the strand.
  boost::asio::awaitable<void> start(bool displaysAsleep);
  boost::asio::awaitable<void> startCapture(std::uint32_t display);
  // The phone's selectDisplay: nothing for the display that is streaming,
  // otherwise the recovery ledger starts over and capture opens on it.
  boost::asio::awaitable<void> selectDisplay(std::uint32_t display);
  void requestKeyFrame();
  void handleAck(std::uint32_t sequence);
  boost::asio::awaitable<void> setPointerPolicy();
  boost::asio::awaitable<void> pauseForDisplaySleep();
  boost::asio::awaitable<void> resumeAfterDisplayWake();
  boost::asio::awaitable<void> displayConfigurationChanged(std::uint32_t fallback,
                                                           std::map<std::uint32_t, DisplayRect> layout);
  boost::asio::awaitable<void> applyQuality(QualityProfile profile);
  boost::asio::awaitable<void> pauseForPhoneAway();
  boost::asio::awaitable<void> resumeForPhoneBack();
  boost::asio::awaitable<void> stop();

  // Opens a record of the phone with the link's session, on the strand.
  boost::asio::awaitable<std::expected<protocol::Bytes, security::SecureSessionError>> openRecord(
      protocol::SealedPayload record);
  // Queues a control message of the owner's (pong, videoClock) and starts the
  // send loop when the outbox took it.
  void enqueueControl(protocol::ProtocolMessage message);

  VideoOutbox& outbox() { return *outbox_; }
  protocol::LinkClass linkClass() const { return linkClass_; }
  const protocol::Uuid& deviceID() const { return deviceID_; }
  platform::Strand strand() const { return strand_; }

  // A copy of the strand's state, read on the strand.
  struct Snapshot {
    CaptureLifecycle lifecycle;
    std::optional<std::uint32_t> currentDisplayID;
    std::optional<std::uint32_t> pendingDisplay;
    bool pipelineBusy = false;
    bool hasEncoder = false;
    std::int64_t restarts = 0;
    QualityProfile currentQuality = QualityProfile::auto_;
    std::optional<std::int64_t> appliedBitRate;
    bool pointerOnIPhone = false;
    std::int64_t keyFrameRequestsHeard = 0;
    RecoveryLedger captureRecovery{RecoveryLedger::streamerPolicy()};
  };
  boost::asio::awaitable<Snapshot> snapshot();

 private:
  VideoStreamer(std::shared_ptr<protocol::FrameLink> transport, security::SecureSession session,
                protocol::Uuid deviceID, ConfiguredCallback onConfigured, StreamerServices services);

  const platform::Clock& clock() const { return services_.timers.clock(); }
  Nanos now() const { return uptimeNanos(clock()); }
  double nowSeconds() const { return static_cast<double>(now()) / 1e9; }
  // The phone's side of the link is gone (its link loop will stop this
  // streamer once it reads the end): nothing started now could be shown.
  bool linkEnded() const { return transport_->events().isClosed(); }

  // Strand bodies of the public operations.
  boost::asio::awaitable<void> startOnStrand(bool displaysAsleep);
  boost::asio::awaitable<void> selectDisplayOnStrand(std::uint32_t display);
  // Capture and encoder run on `display` and the platform has not stopped them.
  bool isStreaming(std::uint32_t display) const;
  boost::asio::awaitable<void> pauseForDisplaySleepOnStrand();
  boost::asio::awaitable<void> resumeAfterDisplayWakeOnStrand();
  boost::asio::awaitable<void> displayConfigurationChangedOnStrand(std::uint32_t fallback,
                                                                   std::map<std::uint32_t, DisplayRect> layout);
  boost::asio::awaitable<void> applyQualityOnStrand(QualityProfile profile);
  boost::asio::awaitable<void> pauseForPhoneAwayOnStrand();
  boost::asio::awaitable<void> resumeForPhoneBackOnStrand();
  boost::asio::awaitable<void> stopOnStrand();
  void requestKeyFrameOnStrand();
  void handleAckOnStrand(std::uint32_t sequence);

  // Capture start, restarts and recovery.
  boost::asio::awaitable<void> startCaptureOnStrand(std::uint32_t display);
  boost::asio::awaitable<void> openCapture(std::uint32_t display);
  boost::asio::awaitable<void> captureStopped(CaptureFailure failure);
  boost::asio::awaitable<void> stopCapture();
  boost::asio::awaitable<ContentResult> fetchContent();
  boost::asio::awaitable<DisplayCatalog::DisplayResult> lookUpDisplay(std::uint32_t id, bool fresh);
  void setWindowCeiling();
  void rememberRate();

  // Frame path (capture and encoder threads).
  void onParameterSets(const protocol::Bytes& sps, const protocol::Bytes& pps, const CaptureDisplay& display,
                       std::uint32_t generation, std::optional<DisplayRect> bounds);
  void onEncodedFrame(const H264Encoder::EncodedFrame& frame, std::uint32_t generation, std::int64_t startBitRate);
  static std::function<void()> keyFrameNeededHook(std::shared_ptr<DeliveryPacer> pacer,
                                                  std::weak_ptr<H264Encoder> encoder, platform::Executor work);
  void noteRestored();

  // Sending (strand).
  void enqueue(protocol::ProtocolMessage message, VideoOutbox::Kind kind);
  void sendStatus(const std::string& text);
  void spawnDrain();
  boost::asio::awaitable<void> drain();
  boost::asio::awaitable<bool> send(protocol::ProtocolMessage message);
  void noteSendFailure(const std::string& description);

  // Pointer feed (strand).
  void startPointerFeed();
  boost::asio::awaitable<void> pointerTick(bool force);

  // Statistics (strand).
  void startStatsTask();
  void statsTick(bool writeLog);

  // Key frames on a still screen (strand): makes one when it is due and
  // answers how long to wait before the next look.
  void startKeyFrameRefresh();
  Nanos refreshKeyFrame();

  friend boost::asio::awaitable<void> runStatsTask(std::weak_ptr<VideoStreamer> weak, platform::Timers& timers);
  friend boost::asio::awaitable<void> runKeyFrameRefresh(std::weak_ptr<VideoStreamer> weak, platform::Timers& timers);
  friend boost::asio::awaitable<void> runPointerFeed(std::weak_ptr<VideoStreamer> weak, platform::Timers& timers,
                                                     protocol::LinkClass link);
  friend boost::asio::awaitable<void> runCaptureStopped(std::weak_ptr<VideoStreamer> weak, CaptureFailure failure);
  friend boost::asio::awaitable<void> runDrain(std::shared_ptr<VideoStreamer> self);

  // Fixed at construction.
  const std::shared_ptr<protocol::FrameLink> transport_;
  const protocol::Uuid deviceID_;
  const ConfiguredCallback onConfigured_;
  StreamerServices services_;
  const platform::Strand strand_;
  const protocol::LinkClass linkClass_;
  const Nanos createdAt_;
  const std::shared_ptr<VideoOutbox> outbox_;
  const std::shared_ptr<DeliveryPacer> pacer_;
  const std::shared_ptr<FrameSequence> sequence_;
  const std::shared_ptr<LiveScreenMark::Once> firstKeyFrame_;

  // Strand only.
  security::SecureSession session_;
  RecoveryLedger captureRecovery_{RecoveryLedger::streamerPolicy()};
  std::unique_ptr<ScreenCaptureSession> captureSession_;
  bool captureHalted_ = false;  // the platform stopped the running capture
  std::shared_ptr<H264Encoder> encoder_;
  std::optional<std::uint32_t> currentDisplayID_;
  std::optional<std::uint32_t> pendingDisplay_;
  bool pipelineBusy_ = false;
  QualityProfile currentQuality_ = QualityProfile::auto_;
  bool draining_ = false;
  std::int64_t restarts_ = 0;
  Nanos lastKeyFrameRequest_ = 0;
  std::int64_t keyFrameRequestsHeard_ = 0;
  platform::TaskHandle statsTask_;
  platform::TaskHandle keyFrameRefresh_;
  int frameRate_ = 60;  // of the running capture
  SentCounters sent_;
  CaptureLifecycle lifecycle_;
  std::optional<ShareableContent> startContent_;
  std::optional<std::uint64_t> listMs_;
  std::optional<DisplayRect> capturedBounds_;
  std::optional<std::int64_t> appliedBitRate_;
  bool pointerOnIPhone_ = false;
  platform::TaskHandle pointerFeed_;
  std::optional<protocol::PointerPositionPayload> sentPointer_;
  std::optional<std::int64_t> sentShape_;
  std::int64_t streamWidth_ = 0;
  std::int64_t streamHeight_ = 0;
  std::optional<std::int64_t> startBitRate_;  // of the pacer's window, fixed

  // Send failures are logged at most once a second.
  std::optional<Nanos> lastSendFailureLog_;
  std::int64_t suppressedSendFailures_ = 0;
};

}  // namespace video
