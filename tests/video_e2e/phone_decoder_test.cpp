// The test phone's decoder over real x264 output: pictures, their size and
// colours at relative points, and access units it must refuse.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/linux/h264/libav_encoder.hpp"
#include "protocol/byte_codec.hpp"
#include "support/owned_picture.hpp"
#include "support/phone/video_decoder.hpp"

namespace streamertest {
namespace {

constexpr int width = 128, height = 96;
const phone::Rgb quadrants[] = {{230, 20, 20}, {20, 200, 40}, {30, 40, 220}, {250, 250, 250}};

// Each quarter of the picture in its own colour: top left, top right, bottom
// left, bottom right.
video::PixelBuffer quartered() {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto& c = quadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      auto* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return testsupport::makePixelBuffer(width, height, std::move(bgra));
}

struct Coded {
  protocol::VideoConfigPayload config;
  std::vector<protocol::VideoFramePayload> frames;
};

// Key frame first, as the host sends them.
Coded encode(int pictures) {
  std::mutex lock;
  Coded coded;
  coded.config.width = width;
  coded.config.height = height;
  platform::h264::LibavSessionFactory::Options options;
  options.allowHardware = false;
  platform::h264::LibavSessionFactory factory(options);
  video::CompressionSettings settings;
  settings.width = width;
  settings.height = height;
  settings.averageBitRate = 1'000'000;
  settings.expectedFrameRate = 30;
  settings.maxKeyFrameInterval = 60;
  auto session = factory.create(settings, false, [&](std::int32_t status, const video::CompressedSample* sample) {
    if (status != 0 || sample == nullptr) return;
    std::lock_guard guard(lock);
    if (sample->parameterSets) {
      coded.config.sps = sample->parameterSets->sps;
      coded.config.pps = sample->parameterSets->pps;
    }
    coded.frames.push_back({.isKeyFrame = !sample->notSync.value_or(false), .sampleData = sample->data});
  });
  if (!session) return coded;
  (*session)->prepareToEncode();
  const auto picture = quartered();
  for (int i = 0; i < pictures; ++i) (*session)->encodeFrame(picture, 1'000'000'000LL + i * 33'000'000LL, i == 0);
  (*session)->completeFrames();
  session->reset();
  return coded;
}

class PhoneVideoDecoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { coded_ = new Coded(encode(3)); }
  static void TearDownTestSuite() {
    delete coded_;
    coded_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(coded_->frames.size(), 3u);
    ASSERT_FALSE(coded_->config.sps.empty());
    ASSERT_TRUE(coded_->frames[0].isKeyFrame);
  }
  static Coded* coded_;
};
Coded* PhoneVideoDecoder::coded_ = nullptr;

TEST_F(PhoneVideoDecoder, DecodesEveryPictureWithItsSizeAndColours) {
  phone::VideoDecoder decoder;
  EXPECT_EQ(decoder.colourAt(0.5, 0.5), std::nullopt);
  decoder.configure(coded_->config);
  for (const auto& frame : coded_->frames) EXPECT_TRUE(decoder.decode(frame));
  EXPECT_EQ(decoder.pictures(), 3);
  EXPECT_EQ(decoder.width(), width);
  EXPECT_EQ(decoder.height(), height);

  struct Point {
    double x, y;
    phone::Rgb want;
  };
  // The corners lie outside the picture's fractions and are held to its edge.
  const Point points[] = {{0.25, 0.25, quadrants[0]}, {0.75, 0.25, quadrants[1]}, {0.25, 0.75, quadrants[2]},
                          {0.75, 0.75, quadrants[3]}, {-1.0, -1.0, quadrants[0]}, {2.0, 2.0, quadrants[3]}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y);
    const auto got = decoder.colourAt(p.x, p.y);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->r, p.want.r, 20);
    EXPECT_NEAR(got->g, p.want.g, 20);
    EXPECT_NEAR(got->b, p.want.b, 20);
    for (int channel : {got->r, got->g, got->b}) {
      EXPECT_GE(channel, 0);
      EXPECT_LE(channel, 255);
    }
  }
}

TEST_F(PhoneVideoDecoder, RefusesMalformedAccessUnitsAndKeepsTheSetsForTheNext) {
  auto withTrailing = coded_->frames[0].sampleData;
  withTrailing.insert(withTrailing.end(), {0, 0});
  auto lengthThenBytes = [](std::uint32_t length, protocol::Bytes bytes) {
    protocol::Bytes out;
    protocol::appendUInt32(out, length);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  struct Case {
    const char* name;
    protocol::Bytes sample;
  };
  const Case cases[] = {{"empty", {}},
                        {"a cut length", {0, 0, 1}},
                        {"a length past the end", lengthThenBytes(6, {0x65, 0x88, 0x84, 0x00, 0x33})},
                        {"a length of 4 GiB", lengthThenBytes(0xFFFFFFFFu, {0x65, 0x88})},
                        {"bytes after the last unit", withTrailing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phone::VideoDecoder decoder;
    decoder.configure(coded_->config);
    EXPECT_FALSE(decoder.decode({.isKeyFrame = true, .sampleData = c.sample}));
    EXPECT_EQ(decoder.pictures(), 0);
    EXPECT_TRUE(decoder.decode(coded_->frames[0]));
    EXPECT_EQ(decoder.pictures(), 1);
    EXPECT_EQ(decoder.width(), width);
  }
}

}  // namespace
}  // namespace streamertest
