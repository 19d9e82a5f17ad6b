// The encoder's own rules over a recording compression session.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "video/h264_encoder.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/owned_picture.hpp"
#include "support/virtual_time.hpp"

namespace {

using video::CompressedSample;
using video::H264Encoder;
using video::Nanos;

constexpr Nanos ms = 1'000'000;

// One call of encodeFrame. The picture is kept as a bare pointer, only to tell which buffer was
// submitted, and does not keep it alive.
struct Submission {
  Nanos time;
  bool forced;
  const video::Picture* picture;
};

// What the factory and its sessions write down, and what the test sets to steer them. Both hold it
// by reference, so it must outlive them.
struct Recorder {
  std::vector<Submission> submissions;
  std::vector<std::pair<std::int64_t, video::DataRateLimit>> bitRates;
  std::vector<std::pair<int, int>> frameRates;
  std::vector<video::CompressionSettings> created;
  std::vector<bool> lowLatency;
  std::int32_t encodeStatus = 0;
  // Counts down with each creation that fails; at 0 creations succeed.
  int failCreations = 0;
  // Goes up by one with each failure, so that two failures in a row report 7 and 8 and can be told
  // apart.
  std::int32_t failStatus = 7;
  // The encoder's output callback from the last creation that succeeded. A test calls it to play
  // the part of the compressor.
  video::CompressionSession::OutputHandler handler;
  int completed = 0;
};

class RecordingSession final : public video::CompressionSession {
 public:
  explicit RecordingSession(Recorder& r) : r_(r) {}
  void prepareToEncode() override {}
  void setBitRate(std::int64_t bps, video::DataRateLimit limit) override { r_.bitRates.push_back({bps, limit}); }
  void setFrameRate(int fps, int interval) override { r_.frameRates.push_back({fps, interval}); }
  // Only records the submission. No output follows until the test calls the recorder's handler, so
  // a test decides when and in which order outputs arrive.
  std::int32_t encodeFrame(const video::PixelBuffer& p, Nanos t, bool force) override {
    r_.submissions.push_back({t, force, p.get()});
    return r_.encodeStatus;
  }
  void completeFrames() override { r_.completed += 1; }

 private:
  Recorder& r_;
};

class RecordingFactory final : public video::CompressionSessionFactory {
 public:
  explicit RecordingFactory(Recorder& r) : r_(r) {}
  std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> create(
      const video::CompressionSettings& settings, bool lowLatency,
      video::CompressionSession::OutputHandler handler) override {
    // Recorded before the failure check, so that failed attempts show up in `created` and
    // `lowLatency` too.
    r_.created.push_back(settings);
    r_.lowLatency.push_back(lowLatency);
    if (r_.failCreations > 0) {
      r_.failCreations -= 1;
      return std::unexpected(r_.failStatus++);
    }
    r_.handler = std::move(handler);
    return std::make_unique<RecordingSession>(r_);
  }

 private:
  Recorder& r_;
};

class EncoderTest : public ::testing::Test {
 protected:
  // A started encoder keeps itself alive until it is stopped.
  void TearDown() override { encoder->stop(); }

  // The callbacks capture the fixture and fill its lists, so the encoder must be stopped before
  // the fixture goes, which TearDown does.
  void start() {
    ASSERT_TRUE(encoder->start(2'000'000, 30, [this](const protocol::Bytes& s, const protocol::Bytes& p) {
                           parameterSets.push_back({s, p});
                         }, [this](const H264Encoder::EncodedFrame& f) { frames.push_back(f); }).has_value());
  }
  // The default `notSync` of false makes a key frame, as does nullopt; true makes an ordinary
  // frame. The data is 5 bytes long, which the byte totals rely on.
  CompressedSample sample(Nanos pts, std::optional<bool> notSync = false) {
    CompressedSample s;
    s.presentationTime = pts;
    s.parameterSets = video::ParameterSets{{0x67, 1}, {0x68, 2}};
    s.data = {0, 0, 0, 1, 0x65};
    s.notSync = notSync;
    return s;
  }

  // The order of these members matters: the factory refers to the recorder, and the encoder is
  // built from the factory and the clock, so each must be declared after what it uses.
  Recorder recorder;
  RecordingFactory factory{recorder};
  support::VirtualClock clock{std::chrono::seconds(1)};
  std::shared_ptr<H264Encoder> encoder = std::make_shared<H264Encoder>(64, 48, factory, clock);
  // The two pictures have the same content and differ only in their address, which is what the
  // submissions are compared by.
  video::PixelBuffer a = testsupport::makePixelBuffer(64, 48, std::vector<std::uint8_t>(64 * 48 * 4));
  video::PixelBuffer b = testsupport::makePixelBuffer(64, 48, std::vector<std::uint8_t>(64 * 48 * 4));
  std::vector<video::ParameterSets> parameterSets;
  std::vector<H264Encoder::EncodedFrame> frames;
};

TEST_F(EncoderTest, SettingsAndCreationFallback) {
  // The first, low-latency creation fails, so the encoder has to try once more without low latency
  // and with the main profile.
  recorder.failCreations = 1;
  start();
  ASSERT_EQ(recorder.created.size(), 2u);
  EXPECT_EQ(recorder.lowLatency, (std::vector<bool>{true, false}));
  EXPECT_EQ(recorder.created[0].profile, video::H264Profile::constrainedHighAutoLevel);
  const auto& s = recorder.created[1];
  EXPECT_EQ(s.profile, video::H264Profile::mainAutoLevel);
  // Two seconds of frames: 2 x 30.
  EXPECT_EQ(s.maxKeyFrameInterval, 60);
  EXPECT_EQ(s.maxKeyFrameIntervalDuration, 2.0);
  EXPECT_EQ(s.averageBitRate, 2'000'000);
  EXPECT_EQ(s.expectedFrameRate, 30);
  // One and a half times the average rate, in bytes over one second: 2,000,000 / 8 x 1.5 =
  // 375,000.
  EXPECT_EQ(s.dataRateLimit, (video::DataRateLimit{375'000, 1.0}));
  EXPECT_TRUE(s.realTime);
  EXPECT_FALSE(s.allowFrameReordering);
  EXPECT_EQ(s.maxFrameDelayCount, 0);

  encoder->setBitRate(1'000'001);
  encoder->setFrameRate(45);
  ASSERT_EQ(recorder.bitRates.size(), 1u);
  // 1,000,001 / 8 x 1.5 is a little over 187,500, and the fraction is dropped.
  EXPECT_EQ(recorder.bitRates[0].second.bytes, 187'500);
  // The key frame interval follows the new rate, again as two seconds of frames: 2 x 45 = 90.
  EXPECT_EQ(recorder.frameRates, (std::vector<std::pair<int, int>>{{45, 90}}));
  encoder->stop();
}

TEST_F(EncoderTest, BothCreationsFailingReportsTheSecondStatus) {
  recorder.failCreations = 2;
  auto result = encoder->start(1'000'000, 60, nullptr, nullptr);
  ASSERT_FALSE(result.has_value());
  // The failures report 7 and then 8, and the caller gets the one from the last attempt.
  EXPECT_EQ(result.error().status, 8);
  // After a failed start there is no session, so these calls must do nothing rather than reach for
  // one.
  encoder->encode(a, 10 * ms, std::nullopt);
  encoder->setBitRate(5);
  EXPECT_TRUE(recorder.submissions.empty());
  EXPECT_TRUE(recorder.bitRates.empty());
}

TEST_F(EncoderTest, PresentationTimesStrictlyIncrease) {
  start();
  encoder->encode(a, 100 * ms, std::nullopt);
  encoder->encode(b, 100 * ms, std::nullopt);  // same capture time
  encoder->encode(a, 50 * ms, std::nullopt);   // earlier than the last
  encoder->encode(b, 300 * ms, std::nullopt);
  ASSERT_EQ(recorder.submissions.size(), 4u);
  EXPECT_EQ(recorder.submissions[0].time, 100 * ms);
  // A time that is not later than the last submitted one becomes the last one plus 1 ms. The
  // comparison is with the adjusted time: 50 ms comes after 101 ms and so goes out as 102 ms,
  // while 300 ms is late enough to stay.
  EXPECT_EQ(recorder.submissions[1].time, 101 * ms);
  EXPECT_EQ(recorder.submissions[2].time, 102 * ms);
  EXPECT_EQ(recorder.submissions[3].time, 300 * ms);
  EXPECT_EQ(encoder->takeStats().framesIn, 4);
}

TEST_F(EncoderTest, KeyFrameRequests) {
  start();
  // Before any picture: only marks the next one.
  encoder->requestKeyFrame();
  EXPECT_TRUE(recorder.submissions.empty());
  encoder->encode(a, 100 * ms, std::nullopt);
  ASSERT_EQ(recorder.submissions.size(), 1u);
  // The request made before any picture is spent on this frame, so the next one is not forced.
  EXPECT_TRUE(recorder.submissions[0].forced);
  encoder->encode(b, 120 * ms, std::nullopt);
  EXPECT_FALSE(recorder.submissions[1].forced);

  // On a still screen: the last picture again, at once, 1 ms later.
  encoder->requestKeyFrame();
  ASSERT_EQ(recorder.submissions.size(), 3u);
  EXPECT_TRUE(recorder.submissions[2].forced);
  EXPECT_EQ(recorder.submissions[2].picture, b.get());
  EXPECT_EQ(recorder.submissions[2].time, 121 * ms);

  encoder->markNextKeyFrame();
  encoder->encode(a, 200 * ms, std::nullopt);
  EXPECT_TRUE(recorder.submissions[3].forced);
}

TEST_F(EncoderTest, HoldAndFlush) {
  start();
  encoder->flushHeld();
  EXPECT_TRUE(recorder.submissions.empty());
  encoder->hold(a, 10 * ms, std::nullopt);
  // A held picture replaces the one held before, so only the second reaches the session.
  encoder->hold(b, 20 * ms, 4);
  EXPECT_TRUE(recorder.submissions.empty());
  encoder->flushHeld();
  // The first flush took the held picture, so this one has nothing to submit, just like the flush
  // before any hold.
  encoder->flushHeld();
  ASSERT_EQ(recorder.submissions.size(), 1u);
  EXPECT_EQ(recorder.submissions[0].picture, b.get());
  EXPECT_EQ(recorder.submissions[0].time, 20 * ms);
}

TEST_F(EncoderTest, OutputReportsParameterSetsOnChangeAndMatchesSubmissions) {
  start();
  encoder->encode(a, 100 * ms, 7);
  clock.advance(std::chrono::milliseconds(3));
  auto first = sample(100 * ms, std::nullopt);  // no attachment: a key frame
  recorder.handler(0, &first);
  // One nanosecond later than the submission, which still rounds to the same key. The first output
  // has already taken that entry, so this one finds no inputs and adds no encoding time.
  auto second = sample(100 * ms + 1, true);
  recorder.handler(0, &second);
  auto changed = sample(200 * ms, false);
  // Only the pps differs, and that is enough for the sets to be reported again. The sample before
  // repeated the known sets and reported nothing.
  changed.parameterSets->pps = {0x68, 3};
  recorder.handler(0, &changed);
  recorder.handler(5, nullptr);  // failed output: dropped
  auto noParameters = sample(0, true);
  // A sample without parameter sets reports none, and one without a presentation time gets the
  // clock's present time as its capture time.
  noParameters.parameterSets.reset();
  noParameters.presentationTime.reset();
  recorder.handler(0, &noParameters);

  ASSERT_EQ(parameterSets.size(), 2u);
  EXPECT_EQ(parameterSets[1].pps, (protocol::Bytes{0x68, 3}));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(frames[0].isKeyFrame);
  EXPECT_EQ(frames[0].inputsApplied, 7u);
  EXPECT_EQ(frames[0].captureNanos, 100 * ms);
  EXPECT_EQ(frames[0].sampleData, (protocol::Bytes{0, 0, 0, 1, 0x65}));
  EXPECT_FALSE(frames[1].isKeyFrame);
  EXPECT_FALSE(frames[1].inputsApplied.has_value());  // its entry was taken by the first
  EXPECT_TRUE(frames[2].isKeyFrame);
  EXPECT_EQ(frames[3].captureNanos, clock.uptimeNow().time_since_epoch().count());

  const auto stats = encoder->takeStats();
  EXPECT_EQ(stats.framesIn, 1);
  EXPECT_EQ(stats.framesOut, 4);
  EXPECT_EQ(stats.keyFrames, 2);
  // Four outputs of 5 bytes each; the failed one counts nowhere.
  EXPECT_EQ(stats.bytesOut, 20);
  // The 3 ms the clock moved between the submission and the first output, the only output that
  // matched one.
  EXPECT_EQ(stats.encodeNanos, 3 * ms);
  // Taking the stats also resets them.
  EXPECT_EQ(encoder->takeStats(), H264Encoder::Stats{});
}

TEST_F(EncoderTest, TimestampMapsAreEmptiedPastTheirLimit) {
  start();
  // The 33rd entry goes past the limit and the whole map is emptied, the newest entry included.
  // Its output then finds no start time, so the 5 ms are not counted as encoding time.
  for (int i = 0; i < 33; ++i) encoder->encode(a, static_cast<Nanos>(i + 1) * ms, std::nullopt);
  clock.advance(std::chrono::milliseconds(5));
  auto out = sample(33 * ms);
  recorder.handler(0, &out);
  EXPECT_EQ(encoder->takeStats().encodeNanos, 0u);
}

TEST_F(EncoderTest, StoppedEncoderSubmitsNothing) {
  start();
  encoder->encode(a, 10 * ms, std::nullopt);
  encoder->stop();
  // Stopping completes the frames still in the session, once. The second stop below must not do it
  // again, which also lets a test stop the encoder ahead of TearDown.
  EXPECT_EQ(recorder.completed, 1);
  encoder->encode(b, 20 * ms, std::nullopt);
  encoder->requestKeyFrame();
  encoder->setBitRate(1);
  EXPECT_EQ(recorder.submissions.size(), 1u);
  EXPECT_TRUE(recorder.bitRates.empty());
  encoder->stop();
  EXPECT_EQ(recorder.completed, 1);
}

TEST(H264EncoderHelpers, KeysAndMarks) {
  // Keys are nanoseconds rounded to the nearest microsecond, with a half going up.
  EXPECT_EQ(video::presentationKey(1'499), 1);
  EXPECT_EQ(video::presentationKey(1'500), 2);
  // With no earlier time to stay ahead of, the given time is kept as it is.
  EXPECT_EQ(video::nextPresentationTime(std::nullopt, 5), 5u);
  EXPECT_EQ(video::nextPresentationTime(10 * ms, 10 * ms), 11 * ms);
  video::LiveScreenMark::Once once;
  // Only the first claim succeeds.
  EXPECT_TRUE(once.claim());
  EXPECT_FALSE(once.claim());
}

}  // namespace

namespace {

// Each creation waits until the test opens the gate.
class GatedFactory final : public video::CompressionSessionFactory {
 public:
  struct Made {
    video::CompressionSettings settings;
    bool lowLatency = false;
    bool withHandler = false;
  };

  // Reports its preparation and its destruction to the factory, which must therefore outlive it.
  // Both reports take the factory's lock, so neither may happen on a thread that already holds it.
  class Session final : public video::CompressionSession {
   public:
    explicit Session(GatedFactory& factory) : factory_(factory) {}
    ~Session() override { factory_.note([](GatedFactory& f) { ++f.discarded_; }); }
    void prepareToEncode() override { factory_.note([](GatedFactory& f) { ++f.prepared_; }); }
    void setBitRate(std::int64_t, video::DataRateLimit) override {}
    void setFrameRate(int, int) override {}
    std::int32_t encodeFrame(const video::PixelBuffer&, Nanos, bool) override { return 0; }
    void completeFrames() override {}

   private:
    GatedFactory& factory_;
  };

  // Read by `create` without being changed there; the test sets it before any creation starts.
  bool fail = false;

  std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> create(
      const video::CompressionSettings& settings, bool lowLatency,
      video::CompressionSession::OutputHandler handler) override {
    std::unique_lock guard(lock_);
    // Noted before the wait, so a test can see that a creation has begun while the gate is still
    // closed.
    made_.push_back({settings, lowLatency, static_cast<bool>(handler)});
    changed_.notify_all();
    // The wait gives up the lock, so `open` and `made` can be called meanwhile. Once open, the
    // gate stays open and later creations pass straight through.
    changed_.wait(guard, [this] { return open_; });
    if (fail) return std::unexpected(3);
    guard.unlock();
    return std::make_unique<Session>(*this);
  }

  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    // Creations and `waitForCreations` wait on the same condition variable for different things,
    // so all are woken and each checks its own condition.
    changed_.notify_all();
  }
  bool waitForCreations(std::size_t count) {
    std::unique_lock guard(lock_);
    // False when the count is not reached within 10 seconds, so that a warm-up that never creates
    // anything fails the test instead of hanging it.
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return made_.size() >= count; });
  }
  std::vector<Made> made() {
    std::lock_guard guard(lock_);
    return made_;
  }
  std::pair<int, int> preparedAndDiscarded() {
    std::lock_guard guard(lock_);
    return {prepared_, discarded_};
  }

 private:
  template <typename F>
  void note(F change) {
    std::lock_guard guard(lock_);
    change(*this);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<Made> made_;
  int prepared_ = 0;
  int discarded_ = 0;
};

TEST(EncoderWarmUp, OneSmallLowLatencySessionIsMadeAndDiscardedAwayFromTheCallerAndOnlyASuccessIsLogged) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "creation fails" : "creation succeeds");
    support::CapturingLogSink log;
    GatedFactory factory;
    factory.fail = fail;
    {
      // Declared after the factory and in a scope of its own: its end waits for the warm-up, so
      // the counts and the log below are final when they are read.
      video::EncoderWarmUp warmUp(factory);
      warmUp.start();  // returns while the creation waits at the gate
      ASSERT_TRUE(factory.waitForCreations(1));
      warmUp.start();  // one still runs: that one serves
      factory.open();
    }  // the warm-up has ended here
    const auto made = factory.made();
    // The second start came while the first creation was held at the gate, so it must not have led
    // to another one.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].settings.width, 640);
    EXPECT_EQ(made[0].settings.height, 400);
    EXPECT_TRUE(made[0].settings.realTime);
    EXPECT_TRUE(made[0].lowLatency);
    // A warm-up session encodes nothing, so it is made without an output handler.
    EXPECT_FALSE(made[0].withHandler);
    // A failed creation makes no session, so there is nothing to prepare or discard; a successful
    // one is prepared once and destroyed once.
    EXPECT_EQ(factory.preparedAndDiscarded(), fail ? std::pair(0, 0) : std::pair(1, 1));
    EXPECT_EQ(log.contains("Encoder", platform::LogLevel::info, "Video encoder ready in "), !fail);
  }
}

}  // namespace
