// The display list and capture against a private Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "video/capture_session.hpp"
#include "video/stream_buffers.hpp"
#include "x11/xvfb.hpp"

// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using platform::x11::X11CaptureBackend;
using platform::x11::X11CaptureCode;
using platform::x11::X11DisplaySource;
using x11test::waitFor;

// Runs the real display source and capture against a private X server. A painter or a plain Xlib
// connection changes the screen, the session delivers pictures on a thread of its own, and the
// test waits for them and compares pixels. What the two threads share is kept behind a lock or in
// atomics. Pictures come from a small ring of buffers, so how long a test holds on to them decides
// whether more can arrive.
struct Bgr {
  int b, g, r;
};

// Steps down by bytesPerRow, not width * 4, since a row may carry padding. There is no bounds
// check: x and y must lie inside the picture. The fourth byte of each pixel is left out.
Bgr pixelAt(const video::Picture& p, int x, int y) {
  const auto* d = p.pixels.data() + static_cast<std::ptrdiff_t>(y) * p.bytesPerRow + x * 4;
  return {d[0], d[1], d[2]};
}

// Collects the pictures a session delivers.
struct FrameLog {
  std::mutex lock;
  std::vector<video::PixelBuffer> frames;
  std::vector<video::Nanos> times;
  std::optional<video::CaptureFailure> stopped;
  bool keep = true;  // false: let go of each picture at once

  // The callback holds a pointer to this log, so the session must be stopped before the log goes.
  video::ScreenCaptureSession::FrameCallback onFrame() {
    return [this](const video::PixelBuffer& picture, video::Nanos time) {
      std::lock_guard guard(lock);
      // A null entry still counts as a picture, so count() works while the buffer itself goes back
      // to the ring.
      frames.push_back(keep ? picture : nullptr);
      times.push_back(time);
    };
  }
  video::ScreenCaptureSession::StoppedCallback onStopped() {
    return [this](const std::optional<video::CaptureFailure>& failure) {
      std::lock_guard guard(lock);
      stopped = failure;
    };
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return frames.size();
  }
  // Null means that no picture has come, or that the newest was not kept or has been released. A
  // returned handle keeps its buffer out of the ring until the caller drops it.
  video::PixelBuffer last() {
    std::lock_guard guard(lock);
    return frames.empty() ? nullptr : frames.back();
  }
  // Empties the entries but leaves them in the list: the buffers are free again, while count()
  // goes on from where it was.
  void release() {
    std::lock_guard guard(lock);
    for (auto& f : frames) f.reset();
  }
};

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
    // Work handed to this function runs at once on the calling thread, so the tests need no event
    // loop.
    source = X11DisplaySource::open(xvfb.name(), [](std::function<void()> work) { work(); });
    ASSERT_NE(source, nullptr);
    painter.emplace(xvfb.name());
    ASSERT_TRUE(painter->ok());
  }

  video::CaptureDisplay onlyDisplay() {
    // Starts out as an error, so a fetch that has not called back by the time it returns fails the
    // check below.
    video::ContentResult result = std::unexpected(video::DisplaySourceError::unavailable);
    source->fetchShareableContent([&](video::ContentResult r) { result = std::move(r); });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(result->displays.size(), 1u);
    return result->displays.at(0);
  }

  // Declared first and so destroyed last: the source and the painter close their connections while
  // the server still runs.
  x11test::Xvfb xvfb;
  std::unique_ptr<X11DisplaySource> source;
  std::optional<x11test::Painter> painter;
};

TEST_F(X11Test, DisplayListMatchesTheScreen) {
  const auto display = onlyDisplay();
  EXPECT_NE(display.id, 0u);
  EXPECT_EQ(display.width, 1280);
  EXPECT_EQ(display.height, 720);
  EXPECT_EQ(source->mainDisplayID(), display.id);
  EXPECT_TRUE(source->hasScreenCaptureAccess());

  const auto bounds = source->displayBounds();
  ASSERT_EQ(bounds.count(display.id), 1u);
  EXPECT_EQ(bounds.at(display.id), (video::DisplayRect{0, 0, 1280, 720}));

  // Xvfb's mode has no timings: no rate, so the streamer falls back to 60.
  const auto screens = source->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_FALSE(screens[0].screenNumber.has_value());

  platform::SystemClock clock;
  video::DisplayCatalog catalog(*source, clock);
  const auto infos = catalog.displays({{display}});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].isMain);
  EXPECT_EQ(infos[0].name, "Main Display");
}

TEST_F(X11Test, RandRChangesAreReported) {
  // Atomic because the change is reported from the watcher's thread.
  std::atomic<int> changes{0};
  source->observeScreenParameterChanges([&] { changes += 1; });
  std::this_thread::sleep_for(100ms);  // let the watcher subscribe
  const auto display = onlyDisplay();
  // The display's id serves as the RandR output's id here.
  painter->setPrimaryOutput(display.id);
  // One request may be reported more than once, so any count above zero will do.
  EXPECT_TRUE(waitFor([&] { return changes.load() > 0; }));
  EXPECT_EQ(source->mainDisplayID(), display.id);
}

TEST_F(X11Test, CaptureShowsTheDrawnColourAndStaysQuietOnAStillScreen) {
  painter->fill(0, 0, 1280, 720, 0xff0000);
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;
  // The log lets go of each picture, so only the newest one, held in latest, keeps a buffer from
  // the ring.
  log.keep = false;
  video::PixelBuffer latest;
  std::mutex latestLock;
  auto onFrame = log.onFrame();
  ASSERT_TRUE(session
                  .start(onlyDisplay(), 60, false,
                         [&](const video::PixelBuffer& p, video::Nanos t) {
                           {
                             // The picture is stored before the log counts it: once count() has
                             // risen, latest is sure to be set. The inner block frees this lock
                             // before the log takes its own.
                             std::lock_guard guard(latestLock);
                             latest = p;
                           }
                           onFrame(p, t);
                         },
                         log.onStopped())
                  .has_value());
  ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
  {
    std::lock_guard guard(latestLock);
    ASSERT_EQ(latest->width, 1280);
    ASSERT_EQ(latest->height, 720);
    const auto px = pixelAt(*latest, 640, 360);
    EXPECT_EQ(px.r, 255);
    EXPECT_EQ(px.g, 0);
    EXPECT_EQ(px.b, 0);
  }

  // Nothing changes: nothing more arrives.
  std::this_thread::sleep_for(300ms);
  // More than one picture may come at the start, so the count is taken after a pause and not
  // assumed to be 1.
  const auto settled = log.count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count(), settled);

  // The square covers 100 to 149 both ways, so the pixel at 120, 120 lies inside it.
  painter->fill(100, 100, 50, 50, 0x0000ff);
  ASSERT_TRUE(waitFor([&] { return log.count() > settled; }));
  {
    std::lock_guard guard(latestLock);
    const auto px = pixelAt(*latest, 120, 120);
    EXPECT_EQ(px.b, 255);
    EXPECT_EQ(px.r, 0);
  }
  // The first picture and the one with the blue square make at least two. Taking the count also
  // clears it, so a second call gives 0.
  EXPECT_GE(session.takeCapturedFrames(), 2);
  EXPECT_EQ(session.takeCapturedFrames(), 0);

  // Presentation times are CLOCK_MONOTONIC readings.
  const auto now = static_cast<video::Nanos>(platform::UptimeClock::now().time_since_epoch().count());
  std::lock_guard guard(log.lock);
  EXPECT_LE(log.times.back(), now);
  // The lower bound of ten seconds would catch times read from a clock with another starting
  // point.
  EXPECT_GT(log.times.back(), now - 10 * video::nanosPerSecond);
  EXPECT_LT(log.times.front(), log.times.back());
  session.stop();
  session.stop();
  // A stop that the owner asks for is not reported as one; the callback is for streams that end by
  // themselves.
  EXPECT_FALSE(log.stopped.has_value());
}

// Each buffer of the ring reads only the rows changed since it was last
// read, yet every picture shows the whole screen as it is, and its numbering
// tells which rows changed since an earlier picture.
TEST_F(X11Test, PicturesReadInPartsShowTheWholeScreenAndTellWhatChanged) {
  painter->fill(0, 0, 1280, 720, 0x404040);
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  std::mutex lock;
  video::PixelBuffer latest;
  ASSERT_TRUE(session
                  .start(onlyDisplay(), 60, false,
                         [&](const video::PixelBuffer& p, video::Nanos) {
                           std::lock_guard guard(lock);
                           latest = p;  // the one before goes back to the ring
                         },
                         nullptr)
                  .has_value());
  // Returns a handle, not a reference, so the picture stays whole while it is checked even if a
  // newer one takes its place.
  auto newest = [&] {
    std::lock_guard guard(lock);
    return latest;
  };
  ASSERT_TRUE(waitFor([&] { return newest() != nullptr; }));
  std::uint64_t serial = newest()->serial;
  EXPECT_GT(serial, 0u);
  ASSERT_NE(newest()->changes, nullptr);

  struct Square {
    int x, y;
    std::uint8_t level;
  };
  std::vector<Square> drawn;
  for (int i = 0; i < 8; ++i) {  // more pictures than buffers
    // Each square gets a place and a level of its own. For i = 2 that is x 340, y 520 and level
    // 0x90. For i = 7 the sum is 0x108 and the cast keeps 0x08, still unlike the background's 0x40
    // and the other levels.
    const Square square{60 + i * 140, 80 + (i % 3) * 220, std::uint8_t(0x60 + i * 0x18)};
    // The shift puts the level into green alone, so red has to stay 0.
    painter->fill(square.x, square.y, 40, 40, (unsigned long)(square.level) << 8);
    drawn.push_back(square);
    ASSERT_TRUE(waitFor([&] {
      auto p = newest();
      // A newer serial is not enough: the picture must also show this square.
      return p && p->serial > serial && pixelAt(*p, square.x + 20, square.y + 20).g == square.level;
    })) << "square " << i;
    auto picture = newest();
    // A buffer last read several pictures ago has missed several squares. Looking at all of them
    // shows whether it caught up on each one, not just on the latest.
    for (const auto& earlier : drawn) {
      const auto px = pixelAt(*picture, earlier.x + 20, earlier.y + 20);
      EXPECT_EQ(px.g, earlier.level) << "square at " << earlier.x << "," << earlier.y << " in picture " << i;
      EXPECT_EQ(px.r, 0);
    }
    // The squares end at x = 1080, so this pixel is background in every picture.
    const auto background = pixelAt(*picture, 1250, 700);
    EXPECT_EQ(background.g, 0x40);
    // Asks for the rows changed after the last picture checked, up to this one. An empty answer
    // would mean that the difference is not known.
    const auto changed = picture->changes->since(serial, picture->serial);
    ASSERT_TRUE(changed.has_value());
    bool covered = false;
    // A run is a first row and a number of rows. For the square at y = 80 a single run has to hold
    // rows 80 to 119; two runs that share them would not count.
    for (auto [top, count] : changed->runs()) covered = covered || (top <= square.y && square.y + 40 <= top + count);
    EXPECT_TRUE(covered) << "the square's rows are among the changed ones";
    EXPECT_LT(changed->rowCount(), picture->height) << "not the whole screen";
    // The next round measures its changes from this picture.
    serial = picture->serial;
  }
  session.stop();
}

// A client that repaints two bands of the screen thousands of times a
// second, both at one moment: both bands always have the same colour on
// the screen, so a picture whose bands differ mixes two moments. Bands far
// apart and bands close together, as the capture reads them differently.
TEST_F(X11Test, EveryPictureIsOneMomentOfTheScreen) {
  struct Case {
    const char* name;
    short upper, lower;  // the bands' first rows, 20 rows each
  };
  for (const Case c : {Case{"far apart", 10, 600}, Case{"close together", 10, 60}}) {
    SCOPED_TRACE(c.name);
    // Both bands begin black, so a picture taken before the first repaint also has them equal.
    painter->fill(0, 0, 1280, 720, 0x000000);
    std::atomic<bool> painting{true};
    std::thread repainting([&] {
      // This thread has a connection of its own, so it shares no Xlib state with the painter or
      // the capture.
      Display* x = XOpenDisplay(xvfb.name().c_str());
      // Without a connection nothing is repainted, and the wait for 150 pictures below fails.
      if (!x) return;
      const Window root = DefaultRootWindow(x);
      GC gc = XCreateGC(x, root, 0, nullptr);
      XRectangle bands[2] = {{0, c.upper, 1280, 20}, {0, c.lower, 1280, 20}};
      for (unsigned long step = 1; painting.load(); ++step) {
        // Green runs from 40 to 239: step 1 gives 77, step 2 gives 114. Two steps in a row have
        // different levels, so a picture that mixes them shows up as torn.
        XSetForeground(x, gc, ((step * 37) % 200 + 40) << 8);
        // Two requests, each band's damage reported apart, with the server
        // held around them: on a busy machine the server could otherwise
        // turn to another client between them.
        XGrabServer(x);
        XFillRectangles(x, root, gc, &bands[0], 1);
        XFillRectangles(x, root, gc, &bands[1], 1);
        XUngrabServer(x);
        // Waiting between paints, as an application does, keeps the
        // server's scheduler turning to this client between the capture's
        // requests.
        XSync(x, False);
        // The pause goes from 0 to 120 microseconds in steps of 20, so the paints do not keep one
        // steady beat.
        std::this_thread::sleep_for(std::chrono::microseconds(step % 7 * 20));
      }
      XFreeGC(x, gc);
      XCloseDisplay(x);
    });
    X11CaptureBackend backend(xvfb.name());
    video::ScreenCaptureSession session(backend);
    std::atomic<int> pictures{0}, torn{0};
    ASSERT_TRUE(session
                    .start(onlyDisplay(), 60, false,
                           [&](const video::PixelBuffer& p, video::Nanos) {
                             // Compares the middle row of each band. A torn picture is counted
                             // before the picture itself, so once 150 are counted their verdicts
                             // are in.
                             if (pixelAt(*p, 640, c.upper + 10).g != pixelAt(*p, 640, c.lower + 10).g) ++torn;
                             ++pictures;
                           },
                           nullptr)
                    .has_value());
    EXPECT_TRUE(waitFor([&] { return pictures.load() >= 150; }));
    // The capture stops first, so the screen is being repainted for as long as pictures arrive.
    session.stop();
    painting = false;
    // The thread uses painting and the case by reference, so it has to end before this round of
    // the loop does.
    repainting.join();
    EXPECT_EQ(torn.load(), 0) << "of " << pictures.load() << " pictures";
  }
}

// The capture's buffers are on the books from its start until the last
// picture handed out goes, even when that outlives the stream.
TEST_F(X11Test, TheCapturesBuffersAreOnTheBooksUntilItsLastPictureGoes) {
  const auto& books = video::StreamBuffers::shared();
  // The books are shared by the whole process, so the test compares with this reading rather than
  // with zero.
  const auto before = books.held();
  {
    X11CaptureBackend backend(xvfb.name());
    video::ScreenCaptureSession session(backend);
    FrameLog log;
    ASSERT_TRUE(session.start(onlyDisplay(), 60, false, log.onFrame(), log.onStopped()).has_value());
    // Three buffers of 1280 x 720 pixels, four bytes each.
    EXPECT_GE(books.held() - before, 3 * 1280 * 720 * 4);
    ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
    session.stop();
    EXPECT_GT(books.held(), before) << "a picture is still held";
    // The log has the last handles to the pictures. The stream is already stopped, so dropping
    // them is what frees the buffers.
    log.release();
  }
  EXPECT_EQ(books.held(), before);
}

TEST_F(X11Test, BusyConsumerDropsPicturesUntilABufferIsFree) {
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;  // keeps every picture: the ring runs dry at three
  ASSERT_TRUE(session.start(onlyDisplay(), 60, false, log.onFrame(), log.onStopped()).has_value());
  // Six changes 40 ms apart leave time for a picture each, so with buffers to spare there would be
  // more than three.
  for (int i = 0; i < 6; ++i) {
    painter->fill(i * 10, 0, 5, 5, 0x00ff00);
    std::this_thread::sleep_for(40ms);
  }
  // Exactly three: with every buffer held, the capture skips pictures instead of writing over one
  // that is in use.
  EXPECT_EQ(log.count(), 3u);
  log.release();
  // Releasing left the count at 3, so anything above it is a new picture. This change gives the
  // capture something to send.
  painter->fill(500, 500, 5, 5, 0x00ff00);
  EXPECT_TRUE(waitFor([&] { return log.count() > 3; }));
  session.stop();
}

TEST_F(X11Test, CursorIsDrawnOnlyWhenAsked) {
  painter->fill(0, 0, 1280, 720, 0x808080);
  painter->movePointer(200, 200);
  // Each call runs a whole session of its own, so the two counts differ only in whether the
  // pointer was asked for.
  auto cursorPixels = [&](bool showsCursor) {
    X11CaptureBackend backend(xvfb.name());
    video::ScreenCaptureSession session(backend);
    FrameLog log;
    EXPECT_TRUE(session.start(onlyDisplay(), 60, showsCursor, log.onFrame(), log.onStopped()).has_value());
    EXPECT_TRUE(waitFor([&] { return log.count() >= 1; }));
    auto picture = log.last();
    int differing = 0;
    for (int y = 180; y < 220; ++y)
      for (int x = 180; x < 220; ++x) {
        const auto px = pixelAt(*picture, x, y);
        // The screen is one flat grey, so any other colour near 200, 200 comes from the pointer.
        if (px.r != 0x80 || px.g != 0x80 || px.b != 0x80) ++differing;
      }
    session.stop();
    return differing;
  };
  EXPECT_EQ(cursorPixels(false), 0);
  EXPECT_GT(cursorPixels(true), 0);
}

// On a still screen the drawn pointer follows the pointer, moved as input
// (motion events wake the capture) or warped (which makes no events).
TEST_F(X11Test, APointerMovedOrWarpedOnAStillScreenIsDrawnAnew) {
  painter->fill(0, 0, 1280, 720, 0x808080);
  painter->movePointer(200, 200);
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;
  ASSERT_TRUE(session.start(onlyDisplay(), 60, true, log.onFrame(), log.onStopped()).has_value());
  // The newest picture only; the older ones go back to the capture.
  auto drawnAt = [&](std::initializer_list<std::pair<int, int>> want, std::pair<int, int> gone) {
    // The handle is taken before the log is emptied, or there would be nothing to look at. After
    // that last() gives null until another picture comes, so no picture is judged twice.
    auto picture = log.last();
    log.release();
    if (!picture) return false;
    auto drawn = [&](std::pair<int, int> at) {
      // Looks at 24 x 24 pixels from four above and left of the point: for 200, 200 that is 196 to
      // 219 both ways. The margin allows for an image that reaches past its hot spot.
      for (int y = at.second - 4; y < at.second + 20; ++y)
        for (int x = at.first - 4; x < at.first + 20; ++x) {
          const auto px = pixelAt(*picture, x, y);
          if (px.r != 0x80 || px.g != 0x80 || px.b != 0x80) return true;
        }
      return false;
    };
    for (auto at : want)
      if (!drawn(at)) return false;
    // The old place must be plain grey again, so a pointer that is drawn anew but not erased also
    // fails.
    return !drawn(gone);
  };
  ASSERT_TRUE(waitFor([&] { return drawnAt({{200, 200}}, {600, 400}); }));

  Display* input = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(input, nullptr);
  XTestFakeMotionEvent(input, DefaultScreen(input), 600, 400, CurrentTime);
  // Xlib holds requests back in a buffer. Without the flush the motion might not reach the server
  // while the test waits.
  XFlush(input);
  EXPECT_TRUE(waitFor([&] { return drawnAt({{600, 400}}, {200, 200}); }));
  XCloseDisplay(input);

  painter->movePointer(900, 300);
  EXPECT_TRUE(waitFor([&] { return drawnAt({{900, 300}}, {600, 400}); }));
  session.stop();
}

// The pointer's image is read again only when the server says it changed:
// a new image on a still pointer and a still screen is drawn all the same.
TEST_F(X11Test, APointerGivenANewImageOnAStillScreenIsDrawnWithIt) {
  painter->fill(0, 0, 1280, 720, 0x808080);
  painter->movePointer(200, 200);
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;
  ASSERT_TRUE(session.start(onlyDisplay(), 60, true, log.onFrame(), log.onStopped()).has_value());
  // What the newest picture shows around the pointer; older pictures go back.
  auto around = [&] {
    std::vector<std::uint32_t> shown;
    auto picture = log.last();
    log.release();
    if (!picture) return shown;
    for (int y = 180; y < 240; ++y)
      for (int x = 180; x < 240; ++x) {
        const auto px = pixelAt(*picture, x, y);
        shown.push_back(std::uint32_t(px.r) << 16 | std::uint32_t(px.g) << 8 | px.b);
      }
    return shown;
  };
  std::vector<std::uint32_t> first;
  ASSERT_TRUE(waitFor([&] {
    // Keeps the picture that passes the wait, one with the pointer already in it. Otherwise the
    // pointer's first appearance could pass for its new image.
    first = around();
    return std::any_of(first.begin(), first.end(), [](std::uint32_t px) { return px != 0x808080u; });
  }));

  Display* owner = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(owner, nullptr);
  Cursor watch = XCreateFontCursor(owner, XC_watch);
  // The test opens no window, so the pointer is over the root and takes the root's cursor.
  XDefineCursor(owner, DefaultRootWindow(owner), watch);
  XFlush(owner);
  EXPECT_TRUE(waitFor([&] {
    const auto now = around();
    // An empty result also differs from first, so it has to be ruled out before it can pass for a
    // new image.
    return !now.empty() && now != first;
  }));
  session.stop();
  XFreeCursor(owner, watch);
  XCloseDisplay(owner);
}

TEST_F(X11Test, LiveCursorChangeAndFrameRateApply) {
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;
  ASSERT_TRUE(session.start(onlyDisplay(), 30, false, log.onFrame(), log.onStopped()).has_value());
  // Changes the rate of the running stream. The interval goes from 330, eleven times 30, to 660.
  EXPECT_TRUE(session.setFrameRate(60).has_value());
  EXPECT_EQ(session.configuration()->minimumFrameInterval, (video::FrameInterval{10, 660}));
  EXPECT_TRUE(session.setShowsCursor(true).has_value());
  EXPECT_TRUE(session.configuration()->showsCursor);
  session.stop();
  EXPECT_FALSE(session.isRunning());
}

TEST_F(X11Test, StartFailuresCarryTheirDomainAndCode) {
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;
  // No output has this id, so the start fails although the server can be reached.
  auto missing = session.start({12345, 1280, 720}, 60, false, log.onFrame(), log.onStopped());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().domain, platform::x11::x11CaptureErrorDomain);
  EXPECT_EQ(missing.error().code, static_cast<int>(X11CaptureCode::displayUnavailable));
  EXPECT_FALSE(session.isRunning());
  // The failed start leaves no stream behind, so a later change is refused as it would be before
  // any start. The same session is then free to try again.
  EXPECT_EQ(session.setFrameRate(30).error(), video::captureFailure(video::CaptureError::streamCreationFailed));

  auto display = onlyDisplay();
  // The server's screen is still 1280 wide, so the start must notice the mismatch rather than
  // capture at the wrong size.
  display.width = 640;  // the list is out of date
  auto resized = session.start(display, 60, false, log.onFrame(), log.onStopped());
  ASSERT_FALSE(resized.has_value());
  EXPECT_EQ(resized.error().code, static_cast<int>(X11CaptureCode::displayChanged));

  // Making the backend raises no error; the bad name shows only at the start. The display comes
  // from the working server, so the connection is the one thing that can fail.
  X11CaptureBackend nowhere(std::string(":65000"));
  video::ScreenCaptureSession lost(nowhere);
  auto unreachable = lost.start(onlyDisplay(), 60, false, log.onFrame(), log.onStopped());
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().code, static_cast<int>(X11CaptureCode::cannotOpenDisplay));
}

TEST_F(X11Test, LostServerStopsTheStreamWithAnError) {
  X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  FrameLog log;
  ASSERT_TRUE(session.start(onlyDisplay(), 60, false, log.onFrame(), log.onStopped()).has_value());
  // A first picture proves that the stream is running, so the loss hits a live capture and not its
  // start.
  ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
  // The painter and the source go before the server does: by default Xlib ends the whole process
  // when one of its connections breaks.
  painter.reset();
  source.reset();
  xvfb.kill();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard guard(log.lock);
    return log.stopped.has_value();
  }));
  {
    // The stop is reported from the capture's thread, so the result is read under the log's lock.
    std::lock_guard guard(log.lock);
    EXPECT_EQ(log.stopped->domain, platform::x11::x11CaptureErrorDomain);
    EXPECT_EQ(log.stopped->code, static_cast<int>(X11CaptureCode::connectionLost));
  }
  // Stopping must still work after the stream has ended by itself.
  session.stop();
}

}  // namespace
