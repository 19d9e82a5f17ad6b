// The host program on a private Xvfb streams its screen to a trusted test
// phone: a control link, then a video link whose frames the phone
// acknowledges and decodes; pausing stops the frames, resuming brings them
// back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "support/phone/video_decoder.hpp"
#include "x11/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;

phone::Rgb rgbOf(unsigned long colour) {
  return {int((colour >> 16) & 0xff), int((colour >> 8) & 0xff), int(colour & 0xff)};
}

// The centre of the picture is where the server's pointer sits, drawn in.
constexpr double sampleAt = 0.25;

class HostVideoLinks : public e2e_input::HostFixture {
 protected:

  // A second connection of the same phone, authenticated for video.
  std::unique_ptr<phone::TestPhone> openVideoLink() {
    security::KeychainIdentityItemStore identities(
        security::KeychainStore(std::string(security::identityService), std::nullopt, keychain_));
    auto identity = security::LocalIdentity::load(identities);
    if (!identity) return nullptr;
    auto port = std::atoi(environment_.at("MACTAVRIN_LISTEN_PORT").c_str());
    auto phone = phone::TestPhone::connect(static_cast<std::uint16_t>(port), control_->identity());
    if (!phone) return nullptr;
    phone::TestPhone::SessionOptions options;
    options.purpose = protocol::ChannelPurpose::video;
    if (!phone->authenticateSession({identity->deviceID, identity->publicKey()}, options).authenticated())
      return nullptr;
    return phone;
  }

  std::unique_ptr<phone::TestPhone> control_;
};

// The host with no X display at all.
class HostVideoWithoutDisplay : public HostVideoLinks {
 protected:
  void SetUp() override {
    control_ = startAndAuthenticate();
    ASSERT_TRUE(control_) << log();
  }
};

class HostVideoOnXvfb : public HostVideoLinks {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << "Xvfb is not available";
    painter_.emplace(xvfb_.name());
    ASSERT_TRUE(painter_->ok());
    painter_->fill(0, 0, 1280, 720, 0x2040c0);
    environment_["DISPLAY"] = xvfb_.name();
    control_ = startAndAuthenticate();
    ASSERT_TRUE(control_) << log();
  }

  x11test::Xvfb xvfb_;
  std::optional<x11test::Painter> painter_;
};

// What the phone received on its video link.
struct Received {
  bool displayList = false;
  bool configured = false;
  bool malformed = false;
  int frames = 0;
};

void receiveFor(phone::TestPhone& phone, phone::VideoDecoder& decoder, Received& received, std::chrono::milliseconds span,
                const std::function<void(int)>& paint = {}) {
  const auto until = std::chrono::steady_clock::now() + span;
  int step = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (paint) paint(step++);
    auto message = phone.receiveSealed(20ms);
    if (!message) continue;
    if (message->kind == MessageKind::displayList) {
      received.displayList = true;
    } else if (message->kind == MessageKind::videoConfig) {
      decoder.configure(*message->payloadAs<protocol::VideoConfigPayload>());
      received.configured = true;
    } else if (message->kind == MessageKind::videoFrame) {
      const auto& frame = *message->payloadAs<protocol::VideoFramePayload>();
      received.malformed = received.malformed || !received.configured || !decoder.decode(frame);
      ++received.frames;
      phone.sendSealed(ProtocolMessage::videoAck({frame.sequence}));
    }
  }
}

// Five seconds of a changing screen, then the last colour held.
void watchColours(phone::TestPhone& phone, x11test::Painter& painter, phone::VideoDecoder& decoder, Received& received,
                  unsigned long& last) {
  const unsigned long colours[] = {0xc02020, 0x20c020, 0x2020c0, 0xe0e020};
  receiveFor(phone, decoder, received, 5s, [&](int step) {
    if (step % 10) return;
    last = colours[(step / 10) % 4];
    painter.fill(0, 0, 1280, 720, last);
  });
  receiveFor(phone, decoder, received, 1500ms);
}

TEST_F(HostVideoOnXvfb, ThePhoneDecodesTheStreamAndItsPauseStopsTheFrames) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();

  phone::VideoDecoder decoder;
  Received received;
  unsigned long last = 0;
  watchColours(*video, *painter_, decoder, received, last);
  ASSERT_TRUE(received.displayList) << log();
  ASSERT_TRUE(received.configured) << log();
  EXPECT_FALSE(received.malformed);
  EXPECT_GE(received.frames, 5);
  EXPECT_GE(decoder.pictures(), 5);

  // Paused: what was in flight drains, then nothing while the screen changes.
  video->sendSealed(ProtocolMessage::pauseVideo());
  Received draining;
  receiveFor(*video, decoder, draining, 700ms);
  Received paused;
  receiveFor(*video, decoder, paused, 1500ms, [&](int step) { painter_->fill(0, 0, 1280, 720, 0x101010u * (step % 8)); });
  EXPECT_EQ(paused.frames, 0);

  video->sendSealed(ProtocolMessage::resumeVideo());
  Received resumed;
  resumed.configured = true;
  receiveFor(*video, decoder, resumed, 3s, [&](int step) { painter_->fill(0, 0, 1280, 720, 0x101010u * (step % 8)); });
  EXPECT_GE(resumed.frames, 1);
  EXPECT_FALSE(resumed.malformed);
}

TEST_F(HostVideoOnXvfb, TheLastDecodedFrameShowsTheDrawnColour) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  Received received;
  unsigned long last = 0;
  watchColours(*video, *painter_, decoder, received, last);
  const auto sample = decoder.colourAt(sampleAt, sampleAt);
  ASSERT_TRUE(sample.has_value());
  const phone::Rgb want = rgbOf(last);
  SCOPED_TRACE(testing::Message() << "decoded " << sample->r << "," << sample->g << "," << sample->b << " drawn "
                                  << want.r << "," << want.g << "," << want.b);
  EXPECT_NEAR(sample->r, want.r, 40);
  EXPECT_NEAR(sample->g, want.g, 40);
  EXPECT_NEAR(sample->b, want.b, 40);
}

TEST_F(HostVideoOnXvfb, APhoneDrawingThePointerHearsItsShapeAndWhereItsOwnInputPutIt) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  ASSERT_TRUE(video->sendSealed(ProtocolMessage::pointerOverlay()));

  std::optional<protocol::PointerShapePayload> shape;
  std::vector<protocol::PointerPositionPayload> positions;
  auto listen = [&](std::chrono::milliseconds span, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until && !done()) {
      auto message = video->receiveSealed(20ms);
      if (!message) continue;
      if (message->kind == MessageKind::pointerShape) shape = *message->payloadAs<protocol::PointerShapePayload>();
      if (message->kind == MessageKind::pointerPosition)
        positions.push_back(*message->payloadAs<protocol::PointerPositionPayload>());
      if (message->kind == MessageKind::videoFrame)
        video->sendSealed(ProtocolMessage::videoAck({message->payloadAs<protocol::VideoFramePayload>()->sequence}));
    }
  };
  // The server starts its pointer at the middle of the screen.
  listen(5s, [&] { return shape && !positions.empty(); });
  ASSERT_TRUE(shape.has_value()) << log();
  const protocol::Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GT(shape->png.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), shape->png.begin()));
  EXPECT_GT(shape->size.width, 0);
  ASSERT_FALSE(positions.empty());
  ASSERT_TRUE(positions.front().point.has_value());
  EXPECT_EQ(*positions.front().point, (protocol::Point{640, 360}));
  EXPECT_EQ(positions.front().stamp, 0u);

  // The phone's own click moves the pointer; the feed reports it with the click's stamp.
  ASSERT_TRUE(control_->sendSealed(
      ProtocolMessage::mouseClick({{0.25, 0.25}, protocol::MouseButton::left, 1, std::uint64_t{4242}})));
  auto clicked = [&] {
    return !positions.empty() && positions.back().stamp == 4242 && positions.back().point == protocol::Point{320, 180};
  };
  listen(5s, clicked);
  EXPECT_TRUE(clicked()) << log();
}

TEST_F(HostVideoWithoutDisplay, AVideoLinkHearsThatNoDisplayIsAvailable) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  std::optional<protocol::DisplayListPayload> displays;
  std::optional<std::string> error;
  int frames = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until && !error) {
    auto message = video->receiveSealed(20ms);
    if (!message) continue;
    if (message->kind == MessageKind::displayList) displays = *message->payloadAs<protocol::DisplayListPayload>();
    if (message->kind == MessageKind::videoError) error = message->payloadAs<protocol::VideoErrorPayload>()->reason;
    if (message->kind == MessageKind::videoFrame) ++frames;
  }
  ASSERT_TRUE(displays.has_value()) << log();
  EXPECT_TRUE(displays->displays.empty());
  EXPECT_EQ(error, "No display is available to capture.");
  EXPECT_EQ(frames, 0);
}

}  // namespace
