#include "platform/linux/wayland/pipewire_capture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/wayland/portal_session.hpp"
#include "support/memory_keychain.hpp"
#include "support/portal/test_pipewire.hpp"
#include "support/portal/test_portal.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"

namespace {

using platform::wayland::PipeWireCaptureBackend;

// The first pictures a stream delivers.
class Pictures {
 public:
  void add(const video::CapturedSample& sample) {
    std::lock_guard guard(lock_);
    if (sample.image) pictures_.push_back(sample.image);
  }
  video::PixelBuffer first() {
    std::lock_guard guard(lock_);
    return pictures_.empty() ? nullptr : pictures_.front();
  }
  std::size_t count() {
    std::lock_guard guard(lock_);
    return pictures_.size();
  }

 private:
  std::mutex lock_;
  std::vector<video::PixelBuffer> pictures_;
};

video::StreamConfiguration configurationFor(std::uint32_t display) {
  video::StreamConfiguration configuration;
  configuration.display = {display, 64, 48};
  configuration.width = 64;
  configuration.height = 48;
  configuration.minimumFrameInterval = video::minimumFrameInterval(60);
  return configuration;
}

// Each bar's middle shows the bar's colour, in the picture's B, G, R order.
void expectPattern(const video::Picture& picture) {
  ASSERT_EQ(picture.width, 64);
  ASSERT_EQ(picture.height, 48);
  for (int bar = 0; bar < 4; ++bar) {
    SCOPED_TRACE(bar);
    const int x = bar * 16 + 8;
    for (int y : {0, 24, 47}) {
      const std::uint8_t* p = picture.pixels.data() + y * picture.bytesPerRow + x * 4;
      EXPECT_EQ(p[0], testsupport::patternBars[bar].b);
      EXPECT_EQ(p[1], testsupport::patternBars[bar].g);
      EXPECT_EQ(p[2], testsupport::patternBars[bar].r);
    }
  }
}

class PipeWireCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pipewire.running()) << "pipewire did not start headless"; }
  testsupport::PrivatePipeWire pipewire;
};

TEST_F(PipeWireCaptureTest, ThePortalsStreamArrivesAsPicturesOfThePaintedPattern) {
  testsupport::PatternSource source(pipewire, 64, 48);
  ASSERT_NE(source.nodeId(), 0u);
  testsupport::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  testsupport::TestPortal portal(bus.address());
  ASSERT_TRUE(portal.serving());
  portal.setStreams({{source.nodeId(), 0, 0, 64, 48}});
  portal.setRemoteOpener([&] { return pipewire.connect(); });
  security::KeychainStore keychain{"portal", std::nullopt, std::make_shared<testsupport::MemoryKeychain>()};
  platform::wayland::KeychainRestoreTokenStore tokens{keychain};
  platform::wayland::PortalSession::Options options;
  options.busAddress = bus.address();
  auto session = platform::wayland::PortalSession::open(tokens, options);
  ASSERT_TRUE(session);
  const std::uint32_t node = (*session)->grant().streams.at(0).nodeId;

  PipeWireCaptureBackend backend(
      [&]() -> std::optional<int> {
        auto fd = (*session)->openPipeWireRemote();
        return fd ? std::optional<int>(*fd) : std::nullopt;
      },
      [&](std::uint32_t display) -> std::optional<std::uint32_t> {
        return display == 1 ? std::optional<std::uint32_t>(node) : std::nullopt;
      });
  auto stream = backend.makeStream(configurationFor(1));
  ASSERT_TRUE(stream) << stream.error().description;
  Pictures pictures;
  ASSERT_TRUE((*stream)->startCapture([&](const video::CapturedSample& s) { pictures.add(s); },
                                      [](const video::CaptureFailure&) {}));
  ASSERT_TRUE(testsupport::waitFor([&] { return pictures.count() >= 3; }, std::chrono::seconds(10)));
  (*stream)->stopCapture();
  const auto picture = pictures.first();
  expectPattern(*picture);
  // Pictures are numbered; after the first, wholly new one, the changes
  // are the rows the stream's damage named.
  EXPECT_EQ(picture->serial, 1u);
  ASSERT_TRUE(picture->changes);
  const auto since = picture->changes->since(1, 3);
  ASSERT_TRUE(since);
  const std::vector<std::pair<int, int>> band{{testsupport::damagedBandTop, testsupport::damagedBandRows}};
  EXPECT_EQ(since->runs(), band);
  // Nothing arrives after the stop.
  const std::size_t stopped = pictures.count();
  (void)testsupport::waitFor([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(pictures.count(), stopped);
}

TEST_F(PipeWireCaptureTest, AnUnknownDisplayOrNoRemoteIsAFailureNotAStream) {
  struct Case {
    const char* name;
    bool hasNode;
    bool hasRemote;
    platform::wayland::PipeWireCaptureCode code;
  };
  const Case cases[] = {
      {"display the portal does not share", false, true, platform::wayland::PipeWireCaptureCode::unknownDisplay},
      {"portal gives no remote", true, false, platform::wayland::PipeWireCaptureCode::remoteUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeWireCaptureBackend backend(
        [&]() -> std::optional<int> { return c.hasRemote ? std::optional<int>(pipewire.connect()) : std::nullopt; },
        [&](std::uint32_t) -> std::optional<std::uint32_t> {
          return c.hasNode ? std::optional<std::uint32_t>(7) : std::nullopt;
        });
    auto stream = backend.makeStream(configurationFor(1));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().domain, platform::wayland::pipeWireCaptureErrorDomain);
    EXPECT_EQ(stream.error().code, static_cast<std::int64_t>(c.code));
  }
}

}  // namespace
