/*
 * Turns captured pictures into H.264 samples through a compression session obtained from a
 * factory. Pictures enter on the caller's thread, are remembered and submitted under sessionLock_,
 * and come back through handleOutput, which passes new parameter sets and coded frames to the
 * callbacks given to start. The two sides meet in maps keyed by presentation time, guarded by
 * statsLock_, which tie each output to its submission time and input count. Pictures submitted
 * before start succeeds or after stop are dropped, and stop is what releases the encoder's hold on
 * itself.
 */
#include "video/h264_encoder.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "platform/log.hpp"

namespace video {

namespace {

std::uint64_t millisSince(platform::UptimeClock::time_point start) {
  auto elapsedTime = platform::UptimeClock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsedTime).count();
  // A negative difference would turn into a huge number in the unsigned cast, so it counts as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CompressionSettings settingsFor(std::int32_t width, std::int32_t height, std::int64_t bitRate, int frameRate,
                                H264Profile profile) {
  CompressionSettings settings;
  settings.width = width;
  settings.height = height;
  settings.profile = profile;
  // Counted in frames to match the 2 s duration limit: 30 fps gives 60. setFrameRate keeps the
  // same ratio.
  settings.maxKeyFrameInterval = 2 * frameRate;
  settings.averageBitRate = bitRate;
  settings.expectedFrameRate = frameRate;
  settings.dataRateLimit = dataRateLimitFor(bitRate);
  return settings;
}

}  // namespace

// Allows one and a half times the average rate: 2,000,000 bit/s gives 250,000 bytes, times 3 is
// 750,000, halved is 375,000 bytes in any one second.
DataRateLimit dataRateLimitFor(std::int64_t bitRate) { return {(bitRate / 8) * 3 / 2, 1.0}; }

// Submission and output both build their map key here, so they must round alike: 1,499 ns gives 1
// and 1,500 ns gives 2.
std::int64_t presentationKey(Nanos presentationTime) {
  return static_cast<std::int64_t>((presentationTime + 500) / 1000);
}

// Keeps submitted times strictly rising even when the same picture is sent again. With a last time
// of 40 ms, a given 40 ms becomes 41 ms, and a given 40.5 ms after that becomes 42 ms.
Nanos nextPresentationTime(std::optional<Nanos> last, Nanos given) {
  if (last && given <= *last) return *last + H264Encoder::presentationStep;
  return given;
}

H264Encoder::H264Encoder(std::int32_t width, std::int32_t height, CompressionSessionFactory& factory,
                         const platform::Clock& clock)
    : width_(width), height_(height), factory_(factory), clock_(clock), codedSize_{width, height} {}

PictureSize H264Encoder::codedSize() const {
  std::lock_guard guard(sessionLock_);
  return codedSize_;
}

H264Encoder::~H264Encoder() {
  // The session's callbacks point here; it must be gone first.
  std::unique_ptr<CompressionSession> session;
  {
    // Only the move happens under the lock. The session is destroyed outside it, so an output
    // callback that calls back into the encoder is not left waiting for this thread.
    std::lock_guard guard(sessionLock_);
    session = std::move(session_);
  }
  session.reset();
}

std::expected<void, H264Encoder::EncoderError> H264Encoder::start(std::int64_t bitRate, int frameRate,
                                                                  ParameterSetsCallback onParameterSets,
                                                                  EncodedFrameCallback onEncodedFrame) {
  // Set before a session exists, because the output thread reads the callbacks without a lock.
  // Clearing sentParameterSets_ makes a restarted encoder report its sets again even if they are
  // unchanged.
  onParameterSets_ = std::move(onParameterSets);
  onEncodedFrame_ = std::move(onEncodedFrame);
  sentParameterSets_.reset();
  const auto startedAt = platform::UptimeClock::now();
  // The output handler holds a bare pointer to this object, so the encoder keeps itself alive
  // until stop. Without a stop after a successful start, this reference keeps the destructor from
  // running. It is null if no shared_ptr owns the encoder.
  retainedSelf_ = weak_from_this().lock();

  auto handler = [this](std::int32_t status, const CompressedSample* sample) { handleOutput(status, sample); };
  bool lowLatency = true;
  auto created = factory_.create(settingsFor(width_, height_, bitRate, frameRate, H264Profile::constrainedHighAutoLevel),
                                 true, handler);
  // An error and a null session both count as failure and lead to one more try with the main
  // profile and no low latency. If that also yields a null session, the reported status is -1.
  if (!created || !*created) {
    lowLatency = false;
    created = factory_.create(settingsFor(width_, height_, bitRate, frameRate, H264Profile::mainAutoLevel), false,
                              handler);
    if (!created || !*created) {
      retainedSelf_.reset();
      return std::unexpected(EncoderError{EncoderError::Kind::creationFailed, created ? -1 : created.error()});
    }
  }
  const std::uint64_t createMs = millisSince(startedAt);
  const auto prepareStart = platform::UptimeClock::now();
  (*created)->prepareToEncode();
  const std::uint64_t prepareMs = millisSince(prepareStart);

  {
    // The session is published only once prepared; until then submit returns early and leaves a
    // pending key-frame mark in place.
    std::lock_guard guard(sessionLock_);
    codedSize_ = (*created)->codedSize().value_or(PictureSize{width_, height_});
    session_ = std::move(*created);
  }
  platform::Logger::encoder().info(
      "H.264 encoder started at %dx%d, %ld bps, %ld fps, low latency: %{bool}d, create_ms=%{public}llu "
      "prepare_ms=%{public}llu",
      width_, height_, static_cast<long>(bitRate), static_cast<long>(frameRate), lowLatency,
      static_cast<unsigned long long>(createMs), static_cast<unsigned long long>(prepareMs));
  return {};
}

// Call with sessionLock_ held. The three fields describe one picture and must change together,
// since flushHeld and requestKeyFrame submit from them later.
void H264Encoder::record(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied) {
  lastPixelBuffer_ = picture;
  lastCaptureTime_ = captureTime;
  lastCaptureInputs_ = inputsApplied;
}

void H264Encoder::encode(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied) {
  std::lock_guard guard(sessionLock_);
  record(picture, captureTime, inputsApplied);
  // A newer picture supersedes a held one, so a later flushHeld must not send anything.
  heldPicturePending_ = false;
  submit(picture, captureTime);
}

void H264Encoder::encodeNewest(const PixelBuffer& picture, Nanos captureTime,
                               std::optional<std::uint64_t> inputsApplied) {
  std::lock_guard guard(sessionLock_);
  record(picture, captureTime, inputsApplied);
  heldPicturePending_ = false;
  submit(picture, captureTime, true);
}

// Keeps the picture without coding it; a second hold replaces the first, so flushHeld sends just
// the newest.
void H264Encoder::hold(const PixelBuffer& picture, Nanos captureTime, std::optional<std::uint64_t> inputsApplied) {
  std::lock_guard guard(sessionLock_);
  record(picture, captureTime, inputsApplied);
  heldPicturePending_ = true;
}

void H264Encoder::flushHeld() {
  std::lock_guard guard(sessionLock_);
  if (!heldPicturePending_ || !lastPixelBuffer_ || !lastCaptureTime_) return;
  heldPicturePending_ = false;
  submit(lastPixelBuffer_, *lastCaptureTime_);
}

void H264Encoder::requestKeyFrame() {
  std::lock_guard guard(sessionLock_);
  forceNextKeyFrame_ = true;
  // With no picture, or none submitted yet, only the mark is left, and the next submitted picture
  // becomes the key frame. Otherwise the last picture goes out again, which also covers a held
  // one, hence the cleared flag.
  if (!lastPixelBuffer_ || !lastPresentationTime_) return;
  heldPicturePending_ = false;
  submit(lastPixelBuffer_, lastCaptureTime_ ? *lastCaptureTime_ : *lastPresentationTime_ + presentationStep);
}

void H264Encoder::markNextKeyFrame() {
  std::lock_guard guard(sessionLock_);
  forceNextKeyFrame_ = true;
}

void H264Encoder::submit(const PixelBuffer& picture, Nanos time, bool newest) {
  if (!session_) return;
  const Nanos presentation = nextPresentationTime(lastPresentationTime_, time);
  lastPresentationTime_ = presentation;
  const bool force = std::exchange(forceNextKeyFrame_, false);
  const std::int64_t key = presentationKey(presentation);
  {
    // Entries are written before the session sees the picture, because its output may arrive on
    // another thread before encodeFrame returns. statsLock_ is taken inside sessionLock_ here, so
    // never take them in the opposite order.
    std::lock_guard guard(statsLock_);
    stats_.framesIn += 1;
    lastSubmissionAt_ = uptimeNanos(clock_);
    submittedAt_[key] = *lastSubmissionAt_;
    // Pictures that never come out would leave entries behind. The 33rd entry empties the whole
    // map, itself included; those pictures then add no encode time, and without an inputsAt_ entry
    // the streamer falls back to the ledger's current count.
    if (submittedAt_.size() > mapLimit) submittedAt_.clear();
    if (lastCaptureInputs_) {
      inputsAt_[key] = *lastCaptureInputs_;
      if (inputsAt_.size() > mapLimit) inputsAt_.clear();
    }
  }
  const std::int32_t status = newest ? session_->encodeNewestFrame(picture, presentation, force)
                                     : session_->encodeFrame(picture, presentation, force);
  if (status != 0) platform::Logger::encoder().error("Encode frame failed: %d", status);
}

void H264Encoder::setBitRate(std::int64_t bitRate) {
  std::lock_guard guard(sessionLock_);
  if (session_) session_->setBitRate(bitRate, dataRateLimitFor(bitRate));
}

void H264Encoder::setFrameRate(int frameRate) {
  std::lock_guard guard(sessionLock_);
  if (session_) session_->setFrameRate(frameRate, 2 * frameRate);
}

void H264Encoder::stop() {
  std::unique_ptr<CompressionSession> session;
  {
    // Taking the session under the lock makes later submissions do nothing and a second stop
    // return early. Pending pictures are then finished outside the lock and still reach the
    // callbacks.
    std::lock_guard guard(sessionLock_);
    session = std::move(session_);
    lastPixelBuffer_.reset();
  }
  if (!session) return;
  session->completeFrames();
  session.reset();
  platform::Logger::encoder().info("H.264 encoder stopped");
  // Last: this may be the final reference to the encoder.
  auto self = std::move(retainedSelf_);
}

// Pictures still in the session are not carried over, so one submitted before this call and
// finished after it can make framesOut exceed framesIn in the next period.
H264Encoder::Stats H264Encoder::takeStats() {
  std::lock_guard guard(statsLock_);
  return std::exchange(stats_, Stats{});
}

// Needs statsLock_ alone, so a reader does not wait for a submission that is holding sessionLock_.
std::optional<Nanos> H264Encoder::lastKeyFrameAt() const {
  std::lock_guard guard(statsLock_);
  return lastKeyFrameAt_;
}

std::optional<Nanos> H264Encoder::lastSubmissionAt() const {
  std::lock_guard guard(statsLock_);
  return lastSubmissionAt_;
}

void H264Encoder::handleOutput(std::int32_t status, const CompressedSample* sample) {
  if (status != 0 || !sample || !sample->valid) return;

  // Sets are reported before the picture that came with them, so a receiver gets the configuration
  // first. Incomplete sets and repeats of the last reported ones are passed over.
  if (sample->parameterSets && !sample->parameterSets->sps.empty() && !sample->parameterSets->pps.empty() &&
      sentParameterSets_ != sample->parameterSets) {
    sentParameterSets_ = sample->parameterSets;
    if (onParameterSets_) onParameterSets_(sentParameterSets_->sps, sentParameterSets_->pps);
  }
  if (sample->data.empty()) return;

  EncodedFrame frame;
  frame.sampleData = sample->data;
  // Only an attachment that is present and true makes this a non-key frame.
  frame.isKeyFrame = !(sample->notSync && *sample->notSync);

  const Nanos now = uptimeNanos(clock_);
  {
    std::lock_guard guard(statsLock_);
    stats_.framesOut += 1;
    stats_.bytesOut += static_cast<std::int64_t>(frame.sampleData.size());
    if (frame.isKeyFrame) {
      stats_.keyFrames += 1;
      lastKeyFrameAt_ = now;
    }
    if (sample->presentationTime) {
      const std::int64_t key = presentationKey(*sample->presentationTime);
      if (auto found = submittedAt_.find(key); found != submittedAt_.end()) {
        stats_.encodeNanos += elapsed(now, found->second);
        submittedAt_.erase(found);
      }
      if (auto found = inputsAt_.find(key); found != inputsAt_.end()) {
        frame.inputsApplied = found->second;
        inputsAt_.erase(found);
      }
    }
  }
  // The capture time handed on is the presentation time, including any 1 ms shift from a
  // resubmission; a missing or zero time is replaced by the current uptime.
  frame.captureNanos = sample->presentationTime && *sample->presentationTime > 0 ? *sample->presentationTime : now;
  // Called after statsLock_ is released, since that mutex is not recursive and the callback may
  // ask for statistics or times.
  if (onEncodedFrame_) onEncodedFrame_(frame);
}

void EncoderWarmUp::start() {
  run_.start([&factory = factory_] {
    const auto startedAt = platform::UptimeClock::now();
    // No picture is ever submitted to this session, so an empty output handler is enough.
    auto created =
        factory.create(settingsFor(640, 400, 2'000'000, 30, H264Profile::constrainedHighAutoLevel), true, {});
    if (!created || !*created) return;
    (*created)->prepareToEncode();
    // Discarded before the log line, so the logged time includes tearing the session down.
    created->reset();
    platform::Logger::encoder().info("Video encoder ready in %{public}llu ms (warm-up)",
                                     static_cast<unsigned long long>(millisSince(startedAt)));
  });
}

// Test and set happen under one lock, so exactly one caller gets true even when several threads
// race.
bool LiveScreenMark::Once::claim() {
  std::lock_guard guard(lock_);
  if (done_) return false;
  done_ = true;
  return true;
}

}  // namespace video
