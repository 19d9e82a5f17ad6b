/*
 * Surrounds a VideoStreamer with doubles that a test drives by hand, and shows what a phone would
 * read from its link. The fixture owns the doubles, the io_context and the virtual clock; make()
 * hands them to the streamer, and posted work runs when a test drains or advances the timers. A
 * picture enters through deliver(), is coded inside encodeFrame, and leaves as a sealed envelope
 * on the fake link, which received() opens and decodes. Tests steer the doubles through public
 * fields and read back the calls they recorded.
 */
#pragma once
// Doubles around one VideoStreamer on virtual time: displays, a capture
// backend the test drives by hand, a compression session that codes each
// picture at once, the input ledger, the pointer, and a phone that opens
// what the streamer sealed.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/message.hpp"
#include "security/secure_session.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/owned_picture.hpp"
#include "support/virtual_time.hpp"
#include "video/video_streamer.hpp"

namespace streamertest {

using protocol::MessageKind;
using protocol::ProtocolMessage;

// The same fill byte gives the same key, so two sides match when their pairs are mirrored: the
// streamer takes key(1), key(2) and the phone key(2), key(1).
inline security::crypto::SymmetricKey key(std::uint8_t fill) {
  protocol::Bytes bytes(32, fill);
  return security::crypto::SymmetricKey(protocol::ByteView(bytes));
}

class FakeDisplaySource final : public video::DisplaySource {
 public:
  bool access = true;
  bool failFetch = false;
  std::vector<video::CaptureDisplay> displays{{7, 1280, 720}, {9, 800, 600}};
  std::uint32_t mainID = 7;
  int fetches = 0;
  std::function<void()> whileFetching;

  bool hasScreenCaptureAccess() override { return access; }
  // Answers before it returns, and counts a fetch even when it then fails.
  void fetchShareableContent(std::function<void(video::ContentResult)> done) override {
    ++fetches;
    // Runs before the answer is given, so a test can change something, such as closing the link,
    // while the lookup is still under way.
    if (whileFetching) whileFetching();
    if (failFetch) return done(std::unexpected(video::DisplaySourceError::unavailable));
    done(video::ShareableContent{displays});
  }
  std::uint32_t mainDisplayID() override { return mainID; }
  std::vector<video::ScreenDescription> screens() override { return {{7, 60}, {9, 144}}; }
  // The handler is dropped, so a streamer on this double is never told of a screen change.
  void observeScreenParameterChanges(std::function<void()>) override {}
};

class FakeBounds final : public video::DisplayBoundsSource {
 public:
  // Display 9 lies directly to the right of display 7. The point 1300, 10 is therefore on display
  // 9, while 5000, 50 is on neither.
  std::map<std::uint32_t, video::DisplayRect> rects{{7, {0, 0, 1280, 720}}, {9, {1280, 0, 800, 600}}};
  std::map<std::uint32_t, video::DisplayRect> displayBounds() override { return rects; }
};

class FakeCaptureBackend final : public video::CaptureBackend {
 public:
  class Stream final : public video::CaptureStream {
   public:
    Stream(FakeCaptureBackend& owner, video::StreamConfiguration config) : owner_(owner), config(std::move(config)) {}
    // Clears the owner's live pointer so it can't outlast the stream. The backend must itself
    // outlive its streams, which hold it by reference.
    ~Stream() override { stopCapture(); }
    std::expected<void, video::CaptureFailure> startCapture(SampleHandler onSample, StopHandler onStop) override {
      // Counts refusals down: 1 fails one start and lets a retry through, 2 fails the retry as
      // well. A refused start leaves live as it was and keeps no handlers.
      if (owner_.failStarts > 0) {
        --owner_.failStarts;
        return std::unexpected(video::CaptureFailure{"FakeCapture", 3, "the stream refused to start"});
      }
      onSample_ = std::move(onSample);
      onStop_ = std::move(onStop);
      owner_.live = this;
      return {};
    }
    std::expected<void, video::CaptureFailure> updateConfiguration(const video::StreamConfiguration& c) override {
      config = c;
      owner_.updates.push_back(c);
      return {};
    }
    void stopCapture() override {
      // Only the running stream may clear the pointer. If a newer stream has started already, a
      // late stop or destruction of the older one must not hide it.
      if (owner_.live == this) owner_.live = nullptr;
    }

    FakeCaptureBackend& owner_;
    video::StreamConfiguration config;
    SampleHandler onSample_;
    StopHandler onStop_;
  };

  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration& configuration) override {
    // Recorded before the start is tried, so the size counts openings, including those
    // startCapture then refuses.
    configurations.push_back(configuration);
    return std::make_unique<Stream>(*this, configuration);
  }

  // A picture from the running stream, as its output thread would deliver it.
  bool deliver(video::Nanos at) {
    if (!live) return false;
    // 4 by 4 pixels of 4 bytes make the 64 bytes. The size need not match the configuration,
    // because FakeCompression ignores the pixels.
    auto picture = testsupport::makePixelBuffer(4, 4, std::vector<std::uint8_t>(64, 0x80));
    // Calls the handler on the test's own thread; tests follow with idle() so that work posted
    // from it gets done.
    live->onSample_(video::CapturedSample{video::SampleType::screen, true, picture, at});
    return true;
  }
  // The platform ends the running stream on its own.
  void stopRunning() {
    auto* stream = live;
    ASSERT_NE(stream, nullptr);
    // Cleared before the handler runs, so that the handler finds no running stream and a restart
    // can set live afresh.
    live = nullptr;
    stream->onStop_(video::CaptureFailure{"FakeCapture", 9, "the display went away"});
  }

  int failStarts = 0;
  Stream* live = nullptr;
  std::vector<video::StreamConfiguration> configurations;
  std::vector<video::StreamConfiguration> updates;
};

class FakeCompression final : public video::CompressionSessionFactory {
 public:
  class Session final : public video::CompressionSession {
   public:
    Session(FakeCompression& owner, OutputHandler handler) : owner_(owner), handler_(std::move(handler)) {}
    void prepareToEncode() override {}
    void setBitRate(std::int64_t rate, video::DataRateLimit) override { owner_.bitRates.push_back(rate); }
    void setFrameRate(int rate, int) override { owner_.frameRates.push_back(rate); }
    std::int32_t encodeFrame(const video::PixelBuffer&, video::Nanos at, bool force) override {
      // The first picture of every session is a key frame even when none was forced. The forced
      // list then holds false for it, so forced and key frame are not the same thing.
      const bool keyFrame = force || coded_ == 0;
      ++coded_;
      owner_.forced.push_back(force);
      video::CompressedSample sample;
      sample.presentationTime = at;
      sample.parameterSets = video::ParameterSets{{0x67, 0x42}, {0x68, 0xce}};
      sample.data = {0, 0, 0, 2, static_cast<std::uint8_t>(keyFrame ? 0x65 : 0x41), 0x88};
      sample.notSync = !keyFrame;
      // The sample is a local, valid only during this call; the handler has to take what it needs
      // before returning.
      handler_(0, &sample);
      return 0;
    }
    void completeFrames() override {}

   private:
    FakeCompression& owner_;
    OutputHandler handler_;
    int coded_ = 0;
  };

  std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> create(
      const video::CompressionSettings& settings, bool, video::CompressionSession::OutputHandler handler) override {
    if (failCreate) return std::unexpected(-12902);
    // Recorded after the failure check and before the hook: a refused session is not counted,
    // while one whose link closes during creation is.
    created.push_back(settings);
    if (whileCreating) whileCreating();
    return std::make_unique<Session>(*this, std::move(handler));
  }

  bool failCreate = false;
  std::function<void()> whileCreating;
  std::vector<video::CompressionSettings> created;
  std::vector<bool> forced;  // per coded picture: was a key frame forced
  std::vector<std::int64_t> bitRates;
  std::vector<int> frameRates;
};

class FakeLedger final : public video::InputLedgerView {
 public:
  std::uint64_t applied = 0;
  std::optional<video::PointerAnchor> pointerAnchor;
  std::uint64_t appliedCount(const protocol::Uuid&) const override { return applied; }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid&) const override { return pointerAnchor; }
};

class FakePointer final : public video::PointerPlatform {
 public:
  std::optional<protocol::Point> location = protocol::Point{100, 50};
  std::int64_t fingerprint = 1;
  int shapeReads = 0;
  std::optional<protocol::Point> currentLocation() override { return location; }
  std::optional<video::PointerShapeReader::Shape> readShape() override {
    ++shapeReads;
    video::PointerShapeReader::Shape shape;
    // A test makes the shape look new by changing this number alone; the image stays the same.
    shape.fingerprint = fingerprint;
    shape.image = {2, 2, 0, 0, std::vector<std::uint32_t>(4, 0xff000000)};
    shape.size = {2, 2};
    return shape;
  }
  std::optional<protocol::Bytes> encodePNG(const video::CursorImage&) override {
    return protocol::Bytes{0x89, 'P', 'N', 'G'};
  }
};

// One streamer on a lan link (or another class), all on one io_context.
class StreamerFixture : public ::testing::Test {
 protected:
  explicit StreamerFixture(protocol::LinkClass link = protocol::LinkClass::lan)
      : link_(std::make_shared<support::FakeFrameLink>(link)),
        catalog_(displays_, clock_),
        phone_(key(2), key(1)) {
    // Loads the refresh rates before a streamer exists, so the first capture already finds 60 Hz
    // for display 7.
    catalog_.rebuildRefreshRates();
  }

  void TearDown() override {
    // Stops the streamer while the doubles still live. A test that has stopped it already stops it
    // a second time here, so stop() must bear being repeated.
    if (streamer_) run(streamer_->stop());
  }

  std::shared_ptr<video::VideoStreamer> make() {
    // All three executors are the one io_context, so the streamer's work runs on the test thread
    // in a repeatable order.
    video::StreamerServices services{io_.get_executor(), io_.get_executor(), io_.get_executor(), timers_,
                                     displays_, catalog_, bounds_, capture_, compression_, ledger_, &pointer_,
                                     rates_, generations_};
    streamer_ = video::VideoStreamer::create(
        link_, security::SecureSession(key(1), key(2)), device_,
        [this](std::uint32_t display, std::uint32_t generation) { configured_.emplace_back(display, generation); },
        std::move(services));
    return streamer_;
  }

  template <typename T>
  void run(boost::asio::awaitable<T> operation) {
    // Shared with the completion handler, so a late completion can still write to it after this
    // function has returned. The flag means finished, whether with a value or an exception.
    auto done = std::make_shared<bool>(false);
    boost::asio::co_spawn(io_, std::move(operation), [done](std::exception_ptr, auto...) { *done = true; });
    timers_.runUntilIdle();
    ASSERT_TRUE(*done) << "the operation waits on something";
  }

  void advance(std::chrono::nanoseconds d) { timers_.advance(d); }
  void idle() { timers_.runUntilIdle(); }

  // Everything the phone has received so far, opened and decoded, in order.
  std::vector<ProtocolMessage> received() {
    const auto sent = link_->sent();
    // The count of opened messages doubles as the index of the first unread envelope: with 5 sent
    // and 3 opened, only indexes 3 and 4 are opened now. This relies on each envelope yielding one
    // message, which the expectations check.
    for (std::size_t i = opened_.size(); i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].kind, MessageKind::secureEnvelope);
      const auto* sealed = sent[i].payloadAs<protocol::SealedPayload>();
      if (!sealed) continue;
      auto body = phone_.open(*sealed);
      EXPECT_TRUE(body.has_value());
      if (!body) continue;
      auto message = ProtocolMessage::decode(*body);
      EXPECT_TRUE(message.has_value());
      if (message) opened_.push_back(*message);
    }
    return opened_;
  }
  std::vector<MessageKind> kinds() {
    std::vector<MessageKind> out;
    for (const auto& m : received()) out.push_back(m.kind);
    return out;
  }
  std::vector<ProtocolMessage> receivedOf(MessageKind kind) {
    std::vector<ProtocolMessage> out;
    for (const auto& m : received())
      if (m.kind == kind) out.push_back(m);
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : receivedOf(MessageKind::videoError)) out.push_back(m.payloadAs<protocol::VideoErrorPayload>()->reason);
    return out;
  }
  std::vector<std::uint32_t> frameNumbers() {
    std::vector<std::uint32_t> out;
    for (const auto& m : receivedOf(MessageKind::videoFrame))
      out.push_back(m.payloadAs<protocol::VideoFramePayload>()->sequence);
    return out;
  }
  video::VideoStreamer::Snapshot snapshot() {
    video::VideoStreamer::Snapshot s;
    // Takes its inputs as parameters and captures nothing: parameters are copied into the
    // coroutine frame, while captures would live in the lambda object.
    auto op = [](std::shared_ptr<video::VideoStreamer> streamer,
                 video::VideoStreamer::Snapshot* out) -> boost::asio::awaitable<void> {
      auto reading = streamer->snapshot();
      *out = co_await std::move(reading);
    };
    run(op(streamer_, &s));
    return s;
  }
  // Pictures from the capture stream, each acknowledged right after it left.
  void deliverAcked(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(capture_.deliver(video::uptimeNanos(clock_)));
      idle();
      const auto numbers = frameNumbers();
      if (!numbers.empty()) streamer_->handleAck(numbers.back());
      // Each picture also moves time by 16 ms, so the count sets the duration: 3 pictures take 48
      // ms, 300 take 4.8 s.
      advance(std::chrono::milliseconds(16));
    }
  }

  // Declaration order matters below: the timers take the io_context and the clock, the catalogue
  // takes the displays and the clock, and the streamer comes after the doubles so that it is
  // released before them.
  support::CapturingLogSink log_;
  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  std::shared_ptr<support::FakeFrameLink> link_;
  FakeDisplaySource displays_;
  video::DisplayCatalog catalog_;
  FakeBounds bounds_;
  FakeCaptureBackend capture_;
  FakeCompression compression_;
  FakeLedger ledger_;
  FakePointer pointer_;
  video::VideoRateMemory rates_;
  video::CaptureGeneration generations_;
  protocol::Uuid device_ = protocol::Uuid::random();
  security::SecureSession phone_;
  // Display and generation from each call of the streamer's configured callback, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> configured_;
  std::shared_ptr<video::VideoStreamer> streamer_;

 private:
  std::vector<ProtocolMessage> opened_;
};

}  // namespace streamertest
