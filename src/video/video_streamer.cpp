/*
 * Drives the video of one phone link from start to stop. Public calls hop or post onto a strand,
 * where the lifecycle flags, the encoder and the capture state are used without locks; only the
 * outbox is also entered directly. The strand is free while a step awaits, so other steps can run
 * in between, and flags are set before an await and checked again after it. Sleep, wake, layout,
 * quality and phone presence all lead to stopping capture or opening it again through
 * startCaptureOnStrand. A task on the same strand takes the counters once a second.
 */
#include "video/video_streamer.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/log.hpp"
#include "video/streamer_async.hpp"

namespace video {

namespace asio = boost::asio;

namespace {

const char* profileName(QualityProfile profile) {
  switch (profile) {
    case QualityProfile::auto_: return "Auto";
    case QualityProfile::low: return "Low";
    case QualityProfile::balanced: return "Balanced";
    case QualityProfile::high: return "High";
  }
  return "Auto";
}

template <typename T>
T roundClamped(double value, double low, double high) {
  if (!std::isfinite(value)) return 0;
  return static_cast<T>(std::clamp(std::round(value), low, high));
}

}  // namespace

std::uint32_t FrameSequence::next() {
  std::lock_guard guard(lock_);
  value_ += 1;  // wraps from 4,294,967,295 to 0
  return value_;
}

// Without bounds the result is a default geometry. The origin may be negative, as for a display
// left of the main one, so it is clamped to the signed range, while the sizes are clamped to the
// unsigned one.
ConfigGeometry configGeometry(const std::optional<DisplayRect>& bounds) {
  if (!bounds) return {};
  constexpr double int32Low = std::numeric_limits<std::int32_t>::min();
  constexpr double int32High = std::numeric_limits<std::int32_t>::max();
  constexpr double uint32High = std::numeric_limits<std::uint32_t>::max();
  return {roundClamped<std::int32_t>(bounds->x, int32Low, int32High),
          roundClamped<std::int32_t>(bounds->y, int32Low, int32High),
          roundClamped<std::uint32_t>(bounds->width, 0, uint32High),
          roundClamped<std::uint32_t>(bounds->height, 0, uint32High)};
}

// The streamer must be owned by a shared_ptr from the beginning, since its calls use
// shared_from_this to stay alive across a hop.
std::shared_ptr<VideoStreamer> VideoStreamer::create(std::shared_ptr<protocol::FrameLink> transport,
                                                     security::SecureSession session, protocol::Uuid deviceID,
                                                     ConfiguredCallback onConfigured, StreamerServices services) {
  return std::shared_ptr<VideoStreamer>(new VideoStreamer(std::move(transport), std::move(session),
                                                          std::move(deviceID), std::move(onConfigured),
                                                          std::move(services)));
}

namespace {

// Starts from the rate remembered for this phone on this class of link, if there is one, under the
// ceiling of the automatic profile. The rate comes from what rememberRate stored for the same
// pair.
DeliveryWindow initialWindow(LinkClass link, VideoRateMemory& memory, const protocol::Uuid& device) {
  const std::int64_t ceiling = bitRateCeiling(QualityProfile::auto_, link);
  const auto remembered = memory.rate(device, link);
  return DeliveryWindow(ceiling, startBitRate(link, remembered, ceiling), link == LinkClass::lan);
}

}  // namespace

// Initializers run in the order the members are declared, not the order written here. Several read
// members already filled from moved parameters, such as linkClass_ from transport_ and pacer_ from
// services_, linkClass_ and deviceID_, so those must stay declared ahead of their readers.
VideoStreamer::VideoStreamer(std::shared_ptr<protocol::FrameLink> transport, security::SecureSession session,
                             protocol::Uuid deviceID, ConfiguredCallback onConfigured, StreamerServices services)
    : transport_(std::move(transport)),
      deviceID_(std::move(deviceID)),
      onConfigured_(std::move(onConfigured)),
      services_(std::move(services)),
      strand_(platform::makeStrand(services_.executor)),
      linkClass_(transport_->linkClass()),
      createdAt_(uptimeNanos(services_.timers.clock())),
      outbox_(std::make_shared<VideoOutbox>(services_.timers.clock())),
      pacer_(std::make_shared<DeliveryPacer>(initialWindow(linkClass_, services_.rateMemory, deviceID_),
                                             services_.timers.clock())),
      sequence_(std::make_shared<FrameSequence>()),
      firstKeyFrame_(std::make_shared<LiveScreenMark::Once>()),
      session_(std::move(session)),
      captureSession_(std::make_unique<ScreenCaptureSession>(services_.captureBackend)) {
  startBitRate_ = pacer_->window().startBitRate;
}

// Covers a streamer destroyed without stop. A destructor cannot await, so it cancels the tasks and
// stops capture and encoder directly.
VideoStreamer::~VideoStreamer() {
  statsTask_.cancel();
  keyFrameRefresh_.cancel();
  pointerFeed_.cancel();
  if (captureSession_) captureSession_->stop();
  if (encoder_) encoder_->stop();
}

// ---- hops onto the strand ----

asio::awaitable<void> VideoStreamer::start(bool displaysAsleep) {
  // The local owner lives in this coroutine's frame and keeps the streamer alive until the strand
  // work has finished. The body is lazy: building it here runs nothing, and its first line runs on
  // the strand. The other hops below follow the same pattern.
  auto self = shared_from_this();
  auto body = self->startOnStrand(displaysAsleep);
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::startCapture(std::uint32_t display) {
  auto self = shared_from_this();
  auto body = self->startCaptureOnStrand(display);
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::selectDisplay(std::uint32_t display) {
  auto self = shared_from_this();
  auto body = self->selectDisplayOnStrand(display);
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::setPointerPolicy() {
  auto self = shared_from_this();
  // callNow turns a plain call into an awaitable so that it can hop like the coroutines do.
  auto body = detail::callNow([self] { self->startPointerFeed(); });
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::pauseForDisplaySleep() {
  auto self = shared_from_this();
  auto body = self->pauseForDisplaySleepOnStrand();
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::resumeAfterDisplayWake() {
  auto self = shared_from_this();
  auto body = self->resumeAfterDisplayWakeOnStrand();
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::displayConfigurationChanged(std::uint32_t fallback,
                                                                 std::map<std::uint32_t, DisplayRect> layout) {
  auto self = shared_from_this();
  auto body = self->displayConfigurationChangedOnStrand(fallback, std::move(layout));
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::applyQuality(QualityProfile profile) {
  auto self = shared_from_this();
  auto body = self->applyQualityOnStrand(profile);
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::pauseForPhoneAway() {
  auto self = shared_from_this();
  auto body = self->pauseForPhoneAwayOnStrand();
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::resumeForPhoneBack() {
  auto self = shared_from_this();
  auto body = self->resumeForPhoneBackOnStrand();
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

asio::awaitable<void> VideoStreamer::stop() {
  auto self = shared_from_this();
  auto body = self->stopOnStrand();
  auto hop = platform::runOn(strand_, std::move(body));
  co_await std::move(hop);
}

// Returns at once; the request is handled later on the strand, and the posted closure keeps the
// streamer alive until then.
void VideoStreamer::requestKeyFrame() {
  asio::post(strand_, [self = shared_from_this()] { self->requestKeyFrameOnStrand(); });
}

void VideoStreamer::handleAck(std::uint32_t sequence) {
  asio::post(strand_, [self = shared_from_this(), sequence] { self->handleAckOnStrand(sequence); });
}

asio::awaitable<std::expected<protocol::Bytes, security::SecureSessionError>> VideoStreamer::openRecord(
    protocol::SealedPayload record) {
  auto self = shared_from_this();
  // Opening on the strand keeps two records from using the session at the same time. A failure
  // comes back as the error value of the result.
  auto body = detail::callNow([self, record = std::move(record)] { return self->session_.open(record); });
  auto hop = platform::runOn(strand_, std::move(body));
  co_return co_await std::move(hop);
}

void VideoStreamer::enqueueControl(protocol::ProtocolMessage message) {
  // No hop is needed because the outbox has its own lock. A refused message, as after close,
  // starts no send loop.
  if (outbox_->enqueue(std::move(message), VideoOutbox::Kind::control)) spawnDrain();
}

// Copies all the fields in one strand step, so they belong to the same moment and no change falls
// between two of them.
asio::awaitable<VideoStreamer::Snapshot> VideoStreamer::snapshot() {
  auto self = shared_from_this();
  auto body = detail::callNow([self] {
    Snapshot s;
    s.lifecycle = self->lifecycle_;
    s.currentDisplayID = self->currentDisplayID_;
    s.pendingDisplay = self->pendingDisplay_;
    s.pipelineBusy = self->pipelineBusy_;
    s.hasEncoder = self->encoder_ != nullptr;
    s.restarts = self->restarts_;
    s.currentQuality = self->currentQuality_;
    s.appliedBitRate = self->appliedBitRate_;
    s.pointerOnIPhone = self->pointerOnIPhone_;
    s.keyFrameRequestsHeard = self->keyFrameRequestsHeard_;
    s.captureRecovery = self->captureRecovery_;
    return s;
  });
  auto hop = platform::runOn(strand_, std::move(body));
  co_return co_await std::move(hop);
}

// ---- start, pauses, resumptions, layout, quality, stop ----

asio::awaitable<void> VideoStreamer::startOnStrand(bool displaysAsleep) {
  // A phone that closed its link as it opened it is sent nothing, not even
  // the display list; the link's loop stops the streamer once it reads the end.
  if (linkEnded()) co_return;
  if (!services_.displaySource.hasScreenCaptureAccess()) {
    sendStatus(streamerText::noPermission);
    co_return;
  }
  const Nanos listStart = now();
  auto fetch = fetchContent();
  ContentResult content = co_await std::move(fetch);
  if (content)
    startContent_ = *content;
  else
    startContent_.reset();
  listMs_ = elapsed(now(), listStart) / nanosPerMilli;
  // A stop or the end of the link may have come while the content was being fetched.
  if (lifecycle_.stopped || linkEnded()) co_return;

  // A failed fetch is treated as empty content, so the phone still gets whatever list the catalog
  // makes of it.
  const auto displays = services_.catalog.displays(content ? *content : ShareableContent{});
  enqueue(protocol::ProtocolMessage::displayList(displayListPayload(displays)), VideoOutbox::Kind::control);

  auto chosen = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; });
  // Falls back to the first display when none is marked as main. With an empty list, begin equals
  // end and the next check ends the start, before the statistics and refresh tasks exist.
  if (chosen == displays.end()) chosen = displays.begin();
  if (chosen == displays.end()) {
    sendStatus(streamerText::noDisplay);
    co_return;
  }
  // A pause for display sleep may have run during the fetch. It has then set the flag and sent
  // this status, so neither is repeated.
  if (displaysAsleep && !lifecycle_.displayAsleep && !lifecycle_.stopped) {
    lifecycle_.displayAsleep = true;
    sendStatus(streamerText::displayAsleep);
  }
  auto open = startCaptureOnStrand(chosen->id);
  co_await std::move(open);
  // A link whose phone has gone is about to be stopped: nothing to count or refresh.
  if (!lifecycle_.stopped && !linkEnded()) {
    startStatsTask();
    startKeyFrameRefresh();
  }
}

bool VideoStreamer::isStreaming(std::uint32_t display) const {
  return !pipelineBusy_ && currentDisplayID_ == display && encoder_ && captureSession_ &&
         captureSession_->isRunning() && !captureHalted_;
}

asio::awaitable<void> VideoStreamer::selectDisplayOnStrand(std::uint32_t display) {
  // Only a display that is streaming stays as it is: after a failed lookup,
  // a capture that did not start or one the platform stopped, selecting it
  // again is how the phone gets its picture back.
  if (isStreaming(display)) co_return;
  // A choice made by the phone resets the recovery ledger, whereas a wake or a layout change only
  // notes a new situation in it.
  captureRecovery_.reset();
  auto open = startCaptureOnStrand(display);
  co_await std::move(open);
}

asio::awaitable<void> VideoStreamer::pauseForDisplaySleepOnStrand() {
  if (lifecycle_.displayAsleep || lifecycle_.stopped) co_return;
  // Set before the await, so that a second sleep notice arriving while capture stops returns at
  // once.
  lifecycle_.displayAsleep = true;
  if (!pipelineBusy_) {
    auto halt = stopCapture();
    co_await std::move(halt);
  }
  // The queue is emptied before the status is sent; in the other order the reset could throw the
  // status away with the pictures.
  outbox_->reset();
  sendStatus(streamerText::displayAsleep);
  platform::Logger::capture().info("Paused capture: the displays are asleep");
}

asio::awaitable<void> VideoStreamer::resumeAfterDisplayWakeOnStrand() {
  // Cleared even while the phone is away: resumeForPhoneBackOnStrand looks at this flag to decide
  // whether it may open capture.
  lifecycle_.displayAsleep = false;
  if (lifecycle_.paused || lifecycle_.stopped) co_return;
  // A display still waiting to be opened wins over the one last used. With neither there is
  // nothing to restart.
  const auto display = pendingDisplay_ ? pendingDisplay_ : currentDisplayID_;
  if (!display) co_return;
  // The uptime makes each wake a situation of its own, unlike the layout key, which repeats when
  // the target and its bounds do.
  captureRecovery_.noteSituation("wake:" + std::to_string(now()));
  platform::Logger::capture().info("Restarting capture after display wake");
  auto open = startCaptureOnStrand(*display);
  co_await std::move(open);
}

// Restarts capture only when the captured display changed or went away. If display 2 is captured
// and keeps its bounds, nothing happens; if it moved or was resized, 2 is opened again; if it is
// missing or has an empty rectangle, the fallback is opened.
asio::awaitable<void> VideoStreamer::displayConfigurationChangedOnStrand(std::uint32_t fallback,
                                                                         std::map<std::uint32_t, DisplayRect> layout) {
  if (!currentDisplayID_ || !capturedBounds_) co_return;
  std::uint32_t target = fallback;
  auto found = layout.find(*currentDisplayID_);
  if (found != layout.end() && !found->second.isEmpty()) {
    if (found->second == *capturedBounds_) co_return;
    target = *currentDisplayID_;
  }
  platform::Logger::capture().notice("Display configuration changed: restarting capture");
  // Stays in the key when the layout does not list the target, giving for example "layout:1:none".
  std::string bounds = "none";
  if (auto rect = layout.find(target); rect != layout.end()) {
    const auto& r = rect->second;
    bounds = std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "x" +
             std::to_string(r.height);
  }
  captureRecovery_.noteSituation("layout:" + std::to_string(target) + ":" + bounds);
  auto open = startCaptureOnStrand(target);
  co_await std::move(open);
}

void VideoStreamer::setWindowCeiling() {
  // The ceiling never falls below minimumBitRate, whatever the profile and link class yield.
  pacer_->setMaximumBitRate(std::max(minimumBitRate, bitRateCeiling(currentQuality_, linkClass_)));
}

// Tries to change the running encoder and capture in place, which spares the phone a restart, and
// opens capture again when there is nothing to adjust or the capture refuses the new frame rate.
asio::awaitable<void> VideoStreamer::applyQualityOnStrand(QualityProfile profile) {
  if (profile == currentQuality_) co_return;
  // Recorded before the early return, so a profile chosen before any display is open is not lost.
  currentQuality_ = profile;
  if (!currentDisplayID_) co_return;
  if (pipelineBusy_ || !encoder_) {
    auto open = startCaptureOnStrand(*currentDisplayID_);
    co_await std::move(open);
    co_return;
  }
  const int frameRate = captureFrameRate(services_.catalog.refreshRate(*currentDisplayID_), profile);
  // The ceiling has to change before the target is read, or the encoder would get a rate worked
  // out under the old profile.
  setWindowCeiling();
  const std::int64_t target = pacer_->targetBitRate();
  appliedBitRate_ = target;
  encoder_->setBitRate(target);
  encoder_->setFrameRate(frameRate);
  frameRate_ = frameRate;
  const auto applied = captureSession_->setFrameRate(frameRate);
  if (applied) {
    platform::Logger::encoder().info("Quality %{public}s applied live: %ld bps, %ld fps", profileName(profile),
                                     static_cast<long>(target), static_cast<long>(frameRate));
    co_return;
  }
  platform::Logger::capture().error("Live quality change failed; restarting: %{public}s",
                                    applied.error().description);
  auto open = startCaptureOnStrand(*currentDisplayID_);
  co_await std::move(open);
}

void VideoStreamer::rememberRate() {
  // With no active target the remembered rate is left as it was.
  if (auto target = pacer_->activeTarget()) services_.rateMemory.remember(*target, deviceID_, linkClass_);
}

asio::awaitable<void> VideoStreamer::pauseForPhoneAwayOnStrand() {
  if (lifecycle_.paused || lifecycle_.stopped) co_return;
  lifecycle_.paused = true;
  rememberRate();
  auto halt = stopCapture();
  co_await std::move(halt);
  // Emptied after capture has stopped, so pictures queued during that await are cleared too. No
  // status is sent here, unlike in the pause for display sleep.
  outbox_->reset();
  platform::Logger::capture().info("Paused capture: the iPhone left the screen");
}

asio::awaitable<void> VideoStreamer::resumeForPhoneBackOnStrand() {
  if (!lifecycle_.paused || lifecycle_.stopped) co_return;
  lifecycle_.paused = false;
  // The displays are still asleep, so the phone is only told why it has no picture. As the paused
  // flag is now clear, the later wake opens capture itself.
  if (lifecycle_.displayAsleep) {
    sendStatus(streamerText::displayAsleep);
    co_return;
  }
  const auto display = pendingDisplay_ ? pendingDisplay_ : currentDisplayID_;
  if (!display) co_return;
  captureRecovery_.reset();
  platform::Logger::capture().info("Resuming capture: the iPhone is back");
  auto open = startCaptureOnStrand(*display);
  co_await std::move(open);
}

asio::awaitable<void> VideoStreamer::stopOnStrand() {
  // Set first, because steps suspended in an await check it when they continue, and the pause and
  // resume steps return early once it is set.
  lifecycle_.stopped = true;
  statsTask_.cancel();
  statsTask_ = {};
  keyFrameRefresh_.cancel();
  keyFrameRefresh_ = {};
  pointerFeed_.cancel();
  pointerFeed_ = {};
  rememberRate();
  auto halt = stopCapture();
  co_await std::move(halt);
}

// ---- statistics ----

asio::awaitable<void> runStatsTask(std::weak_ptr<VideoStreamer> weak, platform::Timers& timers) {
  // Every stream's end cancels this task; ending by the sleep's result rather
  // than by Asio's operation_aborted spares each link a thrown exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  // Belongs to the task, so the count starts afresh with it; ticks 5, 10, 15 and so on write the
  // log line.
  StatsSchedule schedule;
  for (;;) {
    // With throwing turned off, cancellation has to be asked for here; otherwise one that came
    // during the tick could go unnoticed until the sleep.
    auto cancelled = platform::isCancelled();
    if (co_await std::move(cancelled)) co_return;
    auto sleep = timers.sleepForUptime(std::chrono::seconds(1));
    if (co_await std::move(sleep) == platform::SleepResult::cancelled) co_return;
    // Ownership is taken only for the tick and dropped before the next sleep, so this task does
    // not keep an abandoned streamer alive. The timers are held by reference and must outlive the
    // task.
    auto self = weak.lock();
    if (!self) co_return;
    self->statsTick(schedule.nextTickLogs());
  }
}

void VideoStreamer::startStatsTask() {
  // Keeps a second task from running, which would split each period's counters between two ticks.
  if (statsTask_) return;
  statsTask_ = platform::spawnTask(strand_, runStatsTask(weak_from_this(), services_.timers));
}

// Runs on the strand, where sent_, the stream size and the request count can be read and reset
// without a lock. The counters are taken even when no log line is due.
void VideoStreamer::statsTick(bool writeLog) {
  StatsPeriod period;
  period.captured = captureSession_ ? captureSession_->takeCapturedFrames() : 0;
  if (encoder_) {
    const auto stats = encoder_->takeStats();
    // Without an encoder the field stays empty, which keeps "no encoder" apart from an encoder
    // that produced nothing.
    period.encoder = EncoderPeriod{stats.framesOut, stats.keyFrames, stats.encodeNanos};
  }
  if (showsHealthyCapture(period)) captureRecovery_.noteHealthy(nowSeconds());
  period.sent = std::exchange(sent_, SentCounters{});
  period.dropped = outbox_->takeDroppedSinceReport();
  period.width = streamWidth_;
  period.height = streamHeight_;
  period.restarts = restarts_;
  const auto payload = streamStatsPayload(period);
  // Statistics coalesce in the outbox: if the previous message is still queued, this one takes its
  // place and the phone sees only the newer period.
  enqueue(protocol::ProtocolMessage::streamStats(payload), VideoOutbox::Kind::control);
  if (!writeLog) return;
  const auto readings = takePacerReadings(*pacer_);
  // Reset only when a line is written, so the count spans the five ticks since the last line,
  // while the payload beside it covers just the latest one. One request in each of three ticks is
  // logged as 3.
  const std::int64_t requests = std::exchange(keyFrameRequestsHeard_, 0);
  platform::Logger::encoder().notice("%{public}s",
                                     streamStatsLogLine(payload, readings, linkClass_, requests));
}

}  // namespace video
