/*
 * Runs the PipeWire capture backend against a private PipeWire and a test portal, and checks the
 * pictures, cursor data and stop messages that come out. A PatternSource publishes a node, the
 * portal grants it, and the backend turns display 1 into that node and opens a remote through the
 * session. Samples arrive while the test polls with waitFor, so they are collected under a lock
 * and stops are counted in an atomic. Streams are stopped before the objects their callbacks refer
 * to go away. The cursor metadata test needs no server: it hands bytes it has built to
 * readCursorMeta.
 */
#include "platform/linux/wayland/pipewire_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <utility>
#include <memory>
#include <mutex>

#include <cstring>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#pragma GCC diagnostic pop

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
  // A sample without an image is dropped, so count() tells the number of pictures and not of
  // callbacks.
  void add(const video::CapturedSample& sample) {
    std::lock_guard guard(lock_);
    if (sample.image) pictures_.push_back(sample.image);
  }
  // Null until a picture has come, so the tests wait on count() before they dereference the
  // result.
  video::PixelBuffer first() {
    std::lock_guard guard(lock_);
    return pictures_.empty() ? nullptr : pictures_.front();
  }
  video::PixelBuffer last() {
    std::lock_guard guard(lock_);
    return pictures_.empty() ? nullptr : pictures_.back();
  }
  std::size_t count() {
    std::lock_guard guard(lock_);
    return pictures_.size();
  }

 private:
  // Guards pictures_, which the stream's callback fills while the test reads it.
  std::mutex lock_;
  std::vector<video::PixelBuffer> pictures_;
};

// The display number is what the backend's node lookup receives, and the lookups for a shared
// stream know only 1. The size stays 64 by 48 whatever the source's own size is; the cursor
// drawing test uses it with a source of 256 by 96.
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
    // Four bars of 16 pixels fill the width of 64, so the middles lie at x = 8, 24, 40 and 56. The
    // rows looked at are the first, a middle one and the last of the 48.
    const int x = bar * 16 + 8;
    for (int y : {0, 24, 47}) {
      // Rows are bytesPerRow apart, which can be more than width * 4. A pixel takes four bytes, of
      // which the fourth is not compared.
      const std::uint8_t* p = picture.pixels.data() + y * picture.bytesPerRow + x * 4;
      EXPECT_EQ(p[0], testsupport::patternBars[bar].b);
      EXPECT_EQ(p[1], testsupport::patternBars[bar].g);
      EXPECT_EQ(p[2], testsupport::patternBars[bar].r);
    }
  }
}

class PipeWireCaptureTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test's body, so no test runs against a PipeWire
  // that is not there.
  void SetUp() override { ASSERT_TRUE(pipewire.running()) << "pipewire did not start headless"; }
  testsupport::PrivatePipeWire pipewire;
};

// A stream of `source` through the test portal, its cursor heard by `feed`.
struct PortalCapture {
  // The portal is given its streams before the session is opened, because the node id is read from
  // the grant that opening brings. When opening fails the constructor returns early and backend
  // stays null, which is why the tests assert on backend before they use it.
  PortalCapture(testsupport::PrivatePipeWire& pipewire, testsupport::PatternSource& source,
                std::shared_ptr<platform::wayland::CursorFeed> feed = nullptr)
      : portal(bus.address()) {
    portal.setStreams({{source.nodeId(), 0, 0, source.width(), source.height()}});
    // The lambda refers to the fixture's PipeWire, which outlives the capture: the capture is a
    // local of the test's body.
    portal.setRemoteOpener([&] { return pipewire.connect(); });
    platform::wayland::PortalSession::Options options;
    options.busAddress = bus.address();
    if (auto opened = platform::wayland::PortalSession::open(tokens, options)) session = std::move(*opened);
    if (!session) return;
    const std::uint32_t node = session->grant().streams.at(0).nodeId;
    // The backend reaches the portal through two callbacks. The first opens a remote and turns a
    // portal error into nullopt; the second maps a display to a node, and knows display 1 only.
    // The first holds `this`, so the object has to stay where it was built.
    backend = std::make_unique<PipeWireCaptureBackend>(
        [this]() -> std::optional<int> {
          auto fd = session->openPipeWireRemote();
          return fd ? std::optional<int>(*fd) : std::nullopt;
        },
        [node](std::uint32_t display) -> std::optional<std::uint32_t> {
          return display == 1 ? std::optional<std::uint32_t>(node) : std::nullopt;
        },
        std::move(feed));
  }
  // The order of these members matters. They are destroyed in reverse, so the backend goes before
  // the session it opens its remote through, and the session before the tokens, portal and bus it
  // was opened with. The portal's constructor also needs the address of a bus that already exists.
  testsupport::PrivateBus bus;
  testsupport::TestPortal portal;
  security::KeychainStore keychain{"portal", std::nullopt, std::make_shared<testsupport::MemoryKeychain>()};
  platform::wayland::KeychainRestoreTokenStore tokens{keychain};
  std::unique_ptr<platform::wayland::PortalSession> session;
  std::unique_ptr<PipeWireCaptureBackend> backend;
};

// The room a compositor offers for the cursor is what is negotiated: the
// image's own size, or GNOME's one fixed size for any cursor.
TEST_F(PipeWireCaptureTest, TheCursorArrivesInWhateverRoomTheStreamOffersForIt) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"the image's own size", 0},
      {"GNOME's 589,872 bytes", testsupport::gnomeCursorMetaBytes},
  };
  for (const auto& [name, room] : cases) {
    SCOPED_TRACE(name);
    testsupport::PatternSource source(pipewire, 64, 48, room);
    ASSERT_NE(source.nodeId(), 0u);
    auto feed = std::make_shared<platform::wayland::CursorFeed>();
    PortalCapture capture(pipewire, source, feed);
    ASSERT_TRUE(capture.backend);
    auto stream = capture.backend->makeStream(configurationFor(1));
    ASSERT_TRUE(stream) << stream.error().description;
    // Samples are ignored here: what is checked comes through the feed.
    ASSERT_TRUE((*stream)->startCapture([](const video::CapturedSample&) {}, [](const video::CaptureFailure&) {}));
    // Both are waited for together, since the checks below dereference the image and the sighting.
    ASSERT_TRUE(testsupport::waitFor([&] { return feed->image() && feed->sighting(); }, std::chrono::seconds(10)));
    EXPECT_EQ(feed->image()->width, testsupport::patternCursorSide);
    EXPECT_EQ(feed->sighting()->x, testsupport::patternCursorX);
    (*stream)->stopCapture();
  }
}

// The columns of row `y` that show the pattern's cursor colour.
std::vector<int> cursorColumns(const video::Picture& picture, int y) {
  std::vector<int> columns;
  for (int x = 0; x < picture.width; ++x) {
    const std::uint8_t* p = picture.pixels.data() + y * picture.bytesPerRow + x * 4;
    const auto& c = testsupport::patternCursorColour;
    // Only an exact match counts, so a cursor pixel mixed with the pattern under it would be
    // missed.
    if (p[0] == c.b && p[1] == c.g && p[2] == c.r) columns.push_back(x);
  }
  return columns;
}

// For a phone that does not draw the pointer, the stream's cursor metadata
// is drawn into the pictures, hot spot on the place the metadata gives; its
// image came with the first buffer only and is kept. A stream told to leave
// the cursor out draws none, and one told so while it runs stops drawing.
TEST_F(PipeWireCaptureTest, TheCursorMetadataIsDrawnIntoThePicturesOfAStreamThatShowsTheCursor) {
  // The hot spot lies on the metadata's position, so the image's top left corner is that position
  // less the hot spot. From there `drawn` lists one column for each pixel of the image's side, the
  // whole row a test expects to find.
  const int left = testsupport::patternCursorX - testsupport::patternCursorHotX;
  const int top = testsupport::patternCursorY - testsupport::patternCursorHotY;
  std::vector<int> drawn;
  for (int x = left; x < left + testsupport::patternCursorSide; ++x) drawn.push_back(x);
  struct Case {
    const char* name;
    bool showsCursor;
    bool stillPicture;
  };
  const Case cases[] = {
      {"shown", true, false},
      {"left out", false, false},
      {"shown over a still picture", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::PatternSource source(pipewire, 256, 96, 0, c.stillPicture);
    ASSERT_NE(source.nodeId(), 0u);
    PortalCapture capture(pipewire, source);
    ASSERT_TRUE(capture.backend);
    auto configuration = configurationFor(1);
    configuration.showsCursor = c.showsCursor;
    auto stream = capture.backend->makeStream(configuration);
    ASSERT_TRUE(stream) << stream.error().description;
    // Declared after the stream and so destroyed before it, while the stream's callback holds a
    // reference to it: the capture has to be stopped before this goes out of scope.
    Pictures pictures;
    ASSERT_TRUE((*stream)->startCapture([&](const video::CapturedSample& s) { pictures.add(s); },
                                        [](const video::CaptureFailure&) {}));
    // With four pictures the first and the last are different ones. The first shows the cursor
    // where it began; over a still picture the last has to show it further right.
    ASSERT_TRUE(testsupport::waitFor([&] { return pictures.count() >= 4; }, std::chrono::seconds(10)));
    const auto first = pictures.first();
    const auto later = pictures.last();
    if (!c.showsCursor) {
      for (int y = top; y < top + testsupport::patternCursorSide; ++y) EXPECT_TRUE(cursorColumns(*later, y).empty());
      (*stream)->stopCapture();
      // This path leaves before the stop at the end of the loop, so it has made its own.
      continue;
    }
    // Every row of the image, and none above or below it.
    EXPECT_EQ(cursorColumns(*first, top), drawn);
    EXPECT_EQ(cursorColumns(*first, top + testsupport::patternCursorSide - 1), drawn);
    EXPECT_TRUE(cursorColumns(*first, top - 1).empty());
    EXPECT_TRUE(cursorColumns(*first, top + testsupport::patternCursorSide).empty());
    const auto columns = cursorColumns(*later, top);
    ASSERT_EQ(columns.size(), std::size_t(testsupport::patternCursorSide));
    if (c.stillPicture) {
      // Moved right with the metadata over the same picture, the pattern
      // back where it was, and the rows it touched named as changed.
      EXPECT_GT(columns.front(), left);
      // The cursor's old corner has to show the pattern again, which is white at that spot.
      const std::uint8_t* was = later->pixels.data() + top * later->bytesPerRow + left * 4;
      EXPECT_EQ(was[0], 255);
      EXPECT_EQ(was[1], 255);
      EXPECT_EQ(was[2], 255);
      ASSERT_TRUE(later->changes);
      // Only the step from the picture before to this one is asked for, not all changes since the
      // start.
      const auto since = later->changes->since(later->serial - 1, later->serial);
      ASSERT_TRUE(since);
      EXPECT_FALSE(since->runs().empty());
      // Each run has to reach from the cursor's top row to its bottom row, since a move to the
      // right changes all of them: the old place is restored and the new one drawn.
      for (auto [runTop, rows] : since->runs()) {
        EXPECT_LE(runTop, top);
        EXPECT_GE(runTop + rows, top + testsupport::patternCursorSide);
      }
    } else {
      EXPECT_EQ(columns, drawn);
      // Told to leave it out while it runs: later pictures show none.
      configuration.showsCursor = false;
      ASSERT_TRUE((*stream)->updateConfiguration(configuration));
      // Two further pictures are waited for, so that a single one already under way with the old
      // setting is not the one looked at.
      const std::size_t before = pictures.count();
      ASSERT_TRUE(testsupport::waitFor([&] { return pictures.count() >= before + 2; }, std::chrono::seconds(10)));
      EXPECT_TRUE(cursorColumns(*pictures.last(), top).empty());
      // Shown again, then the compositor says the cursor has no image (a
      // window hides it): the image kept is not drawn any more.
      configuration.showsCursor = true;
      ASSERT_TRUE((*stream)->updateConfiguration(configuration));
      ASSERT_TRUE(testsupport::waitFor([&] { return cursorColumns(*pictures.last(), top) == drawn; },
                                       std::chrono::seconds(10)));
      // The configuration still shows the cursor here, so its going from the pictures can be put
      // down to the blank image alone.
      source.blankCursor();
      ASSERT_TRUE(testsupport::waitFor([&] { return cursorColumns(*pictures.last(), top).empty(); },
                                       std::chrono::seconds(10)));
    }
    (*stream)->stopCapture();
  }
}

// A stream whose source goes (the compositor quit), or whose session the
// host ends, stops, and says so once.
TEST_F(PipeWireCaptureTest, AStreamWhoseSourceOrSessionEndsStopsAndSaysSoOnce) {
  const std::pair<const char*, bool> cases[] = {{"the source's node goes", true}, {"the session ends", false}};
  for (const auto& [name, sourceEnds] : cases) {
    SCOPED_TRACE(name);
    testsupport::PatternSource source(pipewire, 64, 48);
    ASSERT_NE(source.nodeId(), 0u);
    PortalCapture capture(pipewire, source);
    ASSERT_TRUE(capture.backend);
    auto stream = capture.backend->makeStream(configurationFor(1));
    ASSERT_TRUE(stream) << stream.error().description;
    Pictures pictures;
    // Atomic, as the stop handler raises it while the test polls it.
    std::atomic<int> stops{0};
    ASSERT_TRUE((*stream)->startCapture([&](const video::CapturedSample& s) { pictures.add(s); },
                                        [&](const video::CaptureFailure&) { ++stops; }));
    // A picture has to come first, so that the stream is known to be running when it ends. Ending
    // it before it starts is a case of its own, with another outcome.
    ASSERT_TRUE(testsupport::waitFor([&] { return pictures.count() >= 1; }, std::chrono::seconds(10)));
    if (sourceEnds)
      source.end();
    else
      capture.backend->endAll("The session ended.");
    ASSERT_TRUE(testsupport::waitFor([&] { return stops.load() == 1; }, std::chrono::seconds(10)));
    // Heard once, however often it is ended.
    capture.backend->endAll("Again.");
    EXPECT_EQ(stops.load(), 1);
    (*stream)->stopCapture();
  }
}

// The session can end on the host thread while a stream is still being
// started on the capture thread: a stream ended before it started fails to
// start, where it would otherwise wait for pictures and a stop that never come.
TEST_F(PipeWireCaptureTest, AStreamEndedBeforeItStartsFailsToStart) {
  testsupport::PatternSource source(pipewire, 64, 48);
  ASSERT_NE(source.nodeId(), 0u);
  PortalCapture capture(pipewire, source);
  ASSERT_TRUE(capture.backend);
  auto stream = capture.backend->makeStream(configurationFor(1));
  ASSERT_TRUE(stream) << stream.error().description;
  capture.backend->endAll("The session ended.");
  std::atomic<int> stops{0};
  const auto started = (*stream)->startCapture([](const video::CapturedSample&) {},
                                               [&](const video::CaptureFailure&) { ++stops; });
  // The failure is startCapture's own result and the stop handler stays silent, so the caller
  // hears of it in one place only.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, static_cast<std::int64_t>(platform::wayland::PipeWireCaptureCode::streamFailed));
  EXPECT_EQ(stops.load(), 0);
}

// Spells out the steps that PortalCapture bundles, with assertions between them, and follows one
// capture from the grant to the silence after its stop.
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

  // Both lambdas hold references, to the session and to the node, so these are declared before the
  // backend and outlive it.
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
  // Three pictures, because the changes asked for below run up to serial 3.
  ASSERT_TRUE(testsupport::waitFor([&] { return pictures.count() >= 3; }, std::chrono::seconds(10)));
  (*stream)->stopCapture();
  const auto picture = pictures.first();
  expectPattern(*picture);
  // Pictures are numbered; after the first, wholly new one, the changes
  // are the rows the stream's damage named.
  EXPECT_EQ(picture->serial, 1u);
  ASSERT_TRUE(picture->changes);
  // The first picture's log also answers for the two pictures after it, so it goes on growing once
  // a picture has been delivered. The steps from 1 to 2 and from 2 to 3 are joined, and what comes
  // out is one run.
  const auto since = picture->changes->since(1, 3);
  ASSERT_TRUE(since);
  // A run is a top row and a count of rows, not a first and a last row.
  const std::vector<std::pair<int, int>> band{{testsupport::damagedBandTop, testsupport::damagedBandRows}};
  EXPECT_EQ(since->runs(), band);
  // Nothing arrives after the stop.
  const std::size_t stopped = pictures.count();
  (void)testsupport::waitFor([] { return false; }, std::chrono::milliseconds(200));
  // The condition waited on above is never true, so that wait just lets 200 milliseconds pass in
  // which a late picture would show up.
  EXPECT_EQ(pictures.count(), stopped);
}

// Neither case gets as far as a stream: makeStream itself reports the failure, in the capture's
// own error domain.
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
    // The callbacks take the portal's place, so no bus or session is needed. Node 7 need not
    // exist, as the row that gives it has no remote to look it up on.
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

// Cursor metadata as a compositor lays it out: the cursor, then (when
// `bitmapOffset` is not 0) a bitmap header and its pixels.
struct CursorBytes {
  // Any id but 0 puts the cursor over this stream; the hidden case sets 0.
  std::uint32_t id = 1;
  std::int32_t x = 10;
  std::int32_t y = -4;
  // Counted from the start of the metadata, so by default the header follows the cursor directly.
  // With 0 no header or pixels are written at all.
  std::uint32_t bitmapOffset = sizeof(spa_meta_cursor);
  std::uint32_t format = SPA_VIDEO_FORMAT_RGBA;
  std::uint32_t width = 2;
  std::uint32_t height = 1;
  // Bytes from one row to the next: two pixels of four bytes make 8.
  std::int32_t stride = 8;
  // Counted from the bitmap's header and not from the start of the metadata.
  std::uint32_t pixelsOffset = sizeof(spa_meta_bitmap);
  // Two pixels in the format's byte order, their colours multiplied by
  // their alpha.
  std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 0, 128, 128};
  std::size_t cut = 0;  // bytes left off the end

  // Writes the fields as they are, without checking that they agree, so a case can claim more than
  // the buffer holds.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(sizeof(spa_meta_cursor));
    spa_meta_cursor cursor{};
    cursor.id = id;
    cursor.position = spa_point{x, y};
    cursor.hotspot = spa_point{1, 0};
    cursor.bitmap_offset = bitmapOffset;
    if (bitmapOffset != 0) {
      spa_meta_bitmap bitmap{};
      bitmap.format = format;
      bitmap.size = spa_rectangle{width, height};
      bitmap.stride = stride;
      bitmap.offset = pixelsOffset;
      // The size may grow but not shrink. A header of 20 bytes at offset 4 ends at 24, and without
      // the max the buffer would lose the last bytes of the 28-byte cursor.
      out.resize(std::max<std::size_t>(out.size(), bitmapOffset + sizeof bitmap));
      std::memcpy(out.data() + bitmapOffset, &bitmap, sizeof bitmap);
      // The pixels follow the header whatever offset it names.
      out.insert(out.end(), pixels.begin(), pixels.end());
    }
    // Last, as a bitmap that claims to start inside the cursor overlaps it.
    std::memcpy(out.data(), &cursor, sizeof cursor);
    // The cut is held to the buffer's size, so the subtraction cannot wrap below zero.
    out.resize(out.size() - std::min(cut, out.size()));
    return out;
  }
};

TEST(CursorMetadata, PositionAndImageAreReadWithinTheirBoundsAndInKnownFormatsOnly) {
  // Opaque red and half-transparent blue, taken as they come.
  const std::vector<std::uint32_t> redAndBlue{0xffff0000u, 0x80000080u};
  struct Case {
    const char* name;
    CursorBytes meta;
    // Whether there is a result at all. Bad bitmap data costs only the image, while a cursor that
    // is itself cut short costs the whole result.
    bool read;
    bool visible;
    // The pixels expected as 0xAARRGGBB, or nothing where no image is to be taken.
    std::optional<std::vector<std::uint32_t>> argb;
    // Set for an empty bitmap, which says there is nothing to draw. Metadata without a bitmap
    // leaves it false, because an image that came before still holds.
    bool blank = false;
  };
  CursorBytes bgra;
  bgra.format = SPA_VIDEO_FORMAT_BGRA;
  // Red is 0, 0, 255, 255 in this order and 255, 255, 0, 0 in ARGB. The blue pixel's bytes are the
  // same in both, so it is the red one that tells the two orders apart.
  bgra.pixels = {0, 0, 255, 255, 128, 0, 0, 128};
  CursorBytes argb;
  argb.format = SPA_VIDEO_FORMAT_ARGB;
  argb.pixels = {255, 255, 0, 0, 128, 0, 0, 128};
  CursorBytes hidden;
  hidden.id = 0;
  CursorBytes noBitmap;
  noBitmap.bitmapOffset = 0;
  CursorBytes shortPixels;
  // Leaves 7 of the 8 pixel bytes.
  shortPixels.cut = 1;
  CursorBytes wideStride;
  // Two rows 64 bytes apart need 64 + 8 = 72 bytes, and only 8 are there.
  wideStride.stride = 64;
  wideStride.height = 2;
  CursorBytes narrowStride;
  // A row of two pixels takes 8 bytes, so rows 4 bytes apart would overlap.
  narrowStride.stride = 4;
  CursorBytes unknownFormat;
  unknownFormat.format = SPA_VIDEO_FORMAT_NV12;
  CursorBytes huge;
  // The stride of 16384 bytes fits the width of 4096, so this row is not turned down for being too
  // narrow.
  huge.width = 4096;
  huge.stride = 4096 * 4;
  CursorBytes farPixels;
  // In 32 bits this offset plus the header's own 28 would wrap round to 12 and seem to lie inside
  // the buffer, so the bounds have to be worked out in a wider type or without the sum.
  farPixels.pixelsOffset = 0xfffffff0u;
  CursorBytes bitmapInsideCursor;
  // The header would begin at byte 4, inside the cursor. Position and visibility are still read;
  // only the image is dropped.
  bitmapInsideCursor.bitmapOffset = 4;
  CursorBytes blank;
  blank.format = 0;
  blank.width = 0;
  blank.height = 0;
  blank.stride = 0;
  blank.pixels.clear();
  CursorBytes truncatedCursor;
  truncatedCursor.bitmapOffset = 0;
  // Without a bitmap the buffer is the cursor alone, so one byte less leaves 27 of its 28.
  truncatedCursor.cut = 1;
  const Case cases[] = {
      {"RGBA", CursorBytes{}, true, true, redAndBlue},
      {"BGRA", bgra, true, true, redAndBlue},
      {"ARGB", argb, true, true, redAndBlue},
      {"not over this stream", hidden, true, false, std::nullopt},
      {"no new image", noBitmap, true, true, std::nullopt},
      {"pixels cut short", shortPixels, true, true, std::nullopt},
      {"rows past the end", wideStride, true, true, std::nullopt},
      {"rows narrower than the image", narrowStride, true, true, std::nullopt},
      {"unknown format", unknownFormat, true, true, std::nullopt},
      {"image too large", huge, true, true, std::nullopt},
      {"pixels far away", farPixels, true, true, std::nullopt},
      {"bitmap inside the cursor", bitmapInsideCursor, true, true, std::nullopt},
      {"cursor cut short", truncatedCursor, false, false, std::nullopt},
      {"an empty image: nothing to draw", blank, true, true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.meta.bytes();
    const auto read = platform::wayland::readCursorMeta(bytes.data(), bytes.size());
    ASSERT_EQ(read.has_value(), c.read);
    if (!read) continue;
    EXPECT_EQ(read->visible, c.visible);
    EXPECT_EQ(read->blank, c.blank);
    // The position is compared only for a cursor that is over the stream.
    if (c.visible) {
      EXPECT_EQ(read->x, 10);
      EXPECT_EQ(read->y, -4);
    }
    ASSERT_EQ(read->image.has_value(), c.argb.has_value());
    if (!read->image) continue;
    EXPECT_EQ(read->image->width, 2);
    EXPECT_EQ(read->image->height, 1);
    EXPECT_EQ(read->image->hotSpotX, 1);
    EXPECT_EQ(read->image->argb, *c.argb);
  }
}

}  // namespace
