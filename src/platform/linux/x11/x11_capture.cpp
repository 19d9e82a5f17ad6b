#include "platform/linux/x11/x11_capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/linux/x11/randr_outputs.hpp"
#include "platform/linux/x11/x11_support.hpp"
#include "video/cursor_overlay.hpp"
#include "video/stream_buffers.hpp"

namespace platform::x11 {

video::CaptureFailure x11CaptureFailure(X11CaptureCode code, std::string description) {
  return {x11CaptureErrorDomain, static_cast<std::int64_t>(code), std::move(description)};
}

namespace {

constexpr int slots = X11CaptureBackend::ringSize;

video::Nanos monotonicNanos() {
  return static_cast<video::Nanos>(UptimeClock::now().time_since_epoch().count());
}

// The ring's memory outlives its stream while consumers still hold pictures.
struct RingMemory {
  std::mutex lock;
  std::array<bool, slots> inUse{};
  std::array<void*, slots> address{};
  std::array<std::optional<video::StreamBuffers::Hold>, slots> booked{};

  ~RingMemory() {
    for (void* a : address)
      if (a) ::shmdt(a);
  }
  int acquire() {
    std::lock_guard guard(lock);
    for (int i = 0; i < slots; ++i) {
      if (address[static_cast<std::size_t>(i)] && !inUse[static_cast<std::size_t>(i)]) {
        inUse[static_cast<std::size_t>(i)] = true;
        return i;
      }
    }
    return -1;
  }
  void release(int slot) {
    std::lock_guard guard(lock);
    inUse[static_cast<std::size_t>(slot)] = false;
  }
};

struct SlotPicture {
  video::Picture picture;
  std::shared_ptr<RingMemory> ring;
  int slot = 0;
  ~SlotPicture() { ring->release(slot); }
};

bool intersects(const XRectangle& r, const OutputInfo& o) {
  return r.x < o.x + o.width && o.x < r.x + r.width && r.y < o.y + o.height && o.y < r.y + r.height;
}

class Worker {
 public:
  Worker(std::unique_ptr<Connection> connection, const video::StreamConfiguration& configuration)
      : connection_(std::move(connection)), configuration_(configuration), ring_(std::make_shared<RingMemory>()) {}

  ~Worker() {
    Display* display = connection_ ? connection_->get() : nullptr;
    const bool live = connection_ && !connection_->lost();
    for (int i = 0; i < slots; ++i) {
      auto& shm = shm_[static_cast<std::size_t>(i)];
      if (live && attached_[static_cast<std::size_t>(i)]) XShmDetach(display, &shm);
      if (XImage* image = images_[static_cast<std::size_t>(i)]) {
        image->data = nullptr;  // the ring owns the memory
        XDestroyImage(image);
      }
    }
    if (live && damage_) XDamageDestroy(display, damage_);
    if (live && region_) XFixesDestroyRegion(display, region_);
    if (live) XSync(display, False);
  }

  std::expected<void, video::CaptureFailure> setUp() {
    Display* display = connection_->get();
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    int errorBase = 0;
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps) ||
        !XDamageQueryExtension(display, &damageEventBase_, &errorBase) ||
        !XFixesQueryExtension(display, &fixesEventBase_, &errorBase) ||
        !XRRQueryExtension(display, &randrEventBase_, &errorBase))
      return fail(X11CaptureCode::missingExtension, "The X server lacks MIT-SHM, DAMAGE, XFIXES or RANDR.");

    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
      return fail(X11CaptureCode::unsupportedVisual, "The screen's visual is not 24-bit true colour.");

    auto found = findOutput();
    if (!found) return fail(X11CaptureCode::displayUnavailable, "The display is no longer attached.");
    output_ = *found;
    if (output_.width != configuration_.width || output_.height != configuration_.height)
      return fail(X11CaptureCode::displayChanged, "The display's size changed.");
    changes_ = std::make_shared<video::PictureChanges>(output_.height);
    pending_ = video::RowBands(output_.height);
    pending_.addAll();
    for (auto& rows : stale_) {
      rows = video::RowBands(output_.height);
      rows.addAll();
    }

    for (int i = 0; i < slots; ++i) {
      const auto s = static_cast<std::size_t>(i);
      auto& shm = shm_[s];
      shm = {};
      XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                      static_cast<unsigned>(output_.width), static_cast<unsigned>(output_.height));
      if (!image) return fail(X11CaptureCode::sharedMemoryFailed, "Couldn't create a shared-memory image.");
      images_[s] = image;
      if (image->bits_per_pixel != 32)
        return fail(X11CaptureCode::unsupportedVisual, "The screen's pixels are not 32 bits wide.");
      const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
      shm.shmid = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
      if (shm.shmid < 0) return fail(X11CaptureCode::sharedMemoryFailed, "Couldn't allocate shared memory.");
      void* address = ::shmat(shm.shmid, nullptr, 0);
      ::shmctl(shm.shmid, IPC_RMID, nullptr);  // goes away with its last user
      if (address == reinterpret_cast<void*>(-1))
        return fail(X11CaptureCode::sharedMemoryFailed, "Couldn't map shared memory.");
      ring_->address[s] = address;
      ring_->booked[s].emplace(static_cast<std::int64_t>(size));
      shm.shmaddr = static_cast<char*>(address);
      image->data = shm.shmaddr;
      shm.readOnly = False;
      ErrorTrap trap(display);
      XShmAttach(display, &shm);
      if (trap.sync() != 0) return fail(X11CaptureCode::sharedMemoryFailed, "The X server refused shared memory.");
      attached_[s] = true;
    }

    ErrorTrap trap(display);
    damage_ = XDamageCreate(display, connection_->root(), XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(display, nullptr, 0);
    XFixesSelectCursorInput(display, connection_->root(), XFixesDisplayCursorNotifyMask);
    XRRSelectInput(display, connection_->root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    if (trap.sync() != 0) return fail(X11CaptureCode::missingExtension, "Couldn't watch the screen for changes.");
    watchPointerMotion(display);
    return {};
  }

  // Pointer motion as events, so a still pointer costs no round trips; a
  // server without XInput 2 is asked where the pointer is at each interval.
  void watchPointerMotion(Display* display) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode_, &event, &error)) return;
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    ErrorTrap trap(display);
    XISelectEvents(display, connection_->root(), &mask, 1);
    rawMotion_ = trap.sync() == 0;
  }

  void start(video::CaptureStream::SampleHandler onSample, video::CaptureStream::StopHandler onStop,
             std::shared_ptr<Worker> self) {
    onSample_ = std::move(onSample);
    onStop_ = std::move(onStop);
    thread_ = std::thread([self = std::move(self)] { self->run(); });
  }

  void update(const video::StreamConfiguration& configuration) {
    {
      std::lock_guard guard(configLock_);
      configuration_.minimumFrameInterval = configuration.minimumFrameInterval;
      configuration_.showsCursor = configuration.showsCursor;
    }
    wakeup_.signal();
  }

  void stop() {
    stopping_.store(true);
    wakeup_.signal();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // called from a handler: the loop ends when it returns
    else
      thread_.join();
  }

 private:
  std::unexpected<video::CaptureFailure> fail(X11CaptureCode code, std::string text) {
    return std::unexpected(x11CaptureFailure(code, std::move(text)));
  }

  std::optional<OutputInfo> findOutput() {
    for (const auto& o : activeOutputs(connection_->get()))
      if (o.id == configuration_.display.id) return o;
    return std::nullopt;
  }

  void run() {
    pthread_setname_np(pthread_self(), "capture.output");
    Display* display = connection_->get();
    bool dirty = true;     // a picture is due whatever the damage says; the first goes out at once
    bool damaged = false;  // the server holds damage not yet fetched
    video::Nanos nextAllowed = 0;
    bool pointerMoved = true;
    video::Nanos pointerLookedAt = 0;

    while (!stopping_.load()) {
      video::Nanos interval = 0;
      bool showsCursor = false;
      {
        std::lock_guard guard(configLock_);
        interval = configuration_.minimumFrameInterval.nanos();
        showsCursor = configuration_.showsCursor;
      }

      while (!connection_->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damageEventBase_ + XDamageNotify) {
          // Fetched with the picture, in the same moment as its rows.
          damaged = true;
        } else if (rawMotion_ && event.type == GenericEvent && event.xcookie.extension == xiOpcode_ &&
                   event.xcookie.evtype == XI_RawMotion) {
          pointerMoved = true;
        } else if (event.type == fixesEventBase_ + XFixesCursorNotify) {
          cursor_.reset();
          if (showsCursor) dirty = true;
        } else if (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify) {
          if (event.type == randrEventBase_ + RRScreenChangeNotify) XRRUpdateConfiguration(&event);
          auto current = findOutput();
          if (!current) return failed(X11CaptureCode::displayUnavailable, "The captured display was removed.");
          if (current->width != output_.width || current->height != output_.height)
            return failed(X11CaptureCode::displayChanged, "The captured display changed size.");
          if (current->x != output_.x || current->y != output_.y) {
            dirty = true;
            markChanged(0, output_.height);
          }
          output_ = *current;
        }
      }
      if (connection_->lost()) return lostConnection();
      if (stopping_.load()) return;

      // Warps make no motion events; a slow look catches them.
      const bool lookAtPointer =
          showsCursor && (!rawMotion_ || pointerMoved || monotonicNanos() - pointerLookedAt >= pointerLookInterval);
      if (lookAtPointer) {
        pointerMoved = false;
        pointerLookedAt = monotonicNanos();
        Window rootReturn = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        if (XQueryPointer(display, connection_->root(), &rootReturn, &child, &x, &y, &wx, &wy, &mask) &&
            (x != pointerX_ || y != pointerY_)) {
          pointerX_ = x;
          pointerY_ = y;
          dirty = true;
        }
      }

      video::Nanos now = monotonicNanos();
      if ((dirty || damaged) && now >= nextAllowed) {
        nextAllowed = now + interval;
        const int slot = ring_->acquire();
        if (slot >= 0) {  // else the consumer holds every buffer: drop, retry next interval
          const Grab result = grab(slot, now, showsCursor, damaged, dirty);
          if (result != Grab::sent) ring_->release(slot);
          if (result == Grab::failed) {
            if (connection_->lost()) return lostConnection();
            return failed(X11CaptureCode::grabFailed, "Couldn't read the screen.");
          }
          dirty = false;
          damaged = false;
        }
        now = monotonicNanos();
      }

      // A change waits only for the end of the frame interval; a still
      // screen waits for events (and the pointer's slow look).
      video::Nanos timeout = -1;
      if (dirty || damaged)
        timeout = nextAllowed > now ? nextAllowed - now : 0;
      else if (showsCursor && rawMotion_)
        timeout = pointerLookInterval;
      else if (showsCursor)
        timeout = std::max<video::Nanos>(interval, video::nanosPerMilli);
      waitForEvents(display, wakeup_, std::chrono::nanoseconds(timeout));
      wakeup_.drain();
    }
  }

  // Rows the screen changed in: every buffer must read them again, and the
  // next picture reports them.
  void markChanged(int top, int count) {
    pending_.addRows(top, count);
    for (auto& rows : stale_) rows.addRows(top, count);
  }

  // Moves the server's damage into the rows to read; whether any of it
  // falls on the captured output.
  bool takeDamage(Display* display) {
    XDamageSubtract(display, damage_, None, region_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, region_, &count);
    bool here = false;
    for (int i = 0; i < count && rects; ++i) {
      if (!intersects(rects[i], output_)) continue;
      here = true;
      markChanged(rects[i].y - output_.y, rects[i].height);
    }
    if (rects) XFree(rects);
    return here;
  }

  // The reads of one picture: its runs of rows, with runs closer than a
  // round trip's worth of copying read as one.
  static std::vector<std::pair<int, int>> reads(const video::RowBands& rows, int bytesPerRow) {
    const int mergeGap = std::max(1, mergeGapBytes / std::max(1, bytesPerRow));
    std::vector<std::pair<int, int>> list;
    for (auto [top, count] : rows.runs()) {
      if (!list.empty() && top - (list.back().first + list.back().second) <= mergeGap)
        list.back().second = top + count - list.back().first;
      else
        list.emplace_back(top, count);
    }
    return list;
  }

  enum class Grab { sent, nothing, failed };

  // Reads into the slot only the rows that differ from what it holds: those
  // changed since it was last read, and those its drawn pointer covered.
  // The server is held while the damage is fetched and the rows read, so
  // the picture is one moment of the screen: no client draws between the
  // reads, and no row changed before the last read is left unread.
  Grab grab(int slot, video::Nanos presentationTime, bool showsCursor, bool fetchDamage, bool due) {
    Display* display = connection_->get();
    const auto s = static_cast<std::size_t>(slot);
    XImage* image = images_[s];
    XGrabServer(display);
    const bool changedHere = fetchDamage && takeDamage(display);
    if (!due && !changedHere) {  // the damage was all on other outputs
      XUngrabServer(display);
      XFlush(display);
      return Grab::nothing;
    }
    auto& rows = stale_[s];
    if (cursorRows_[s]) rows.addRows(cursorRows_[s]->first, cursorRows_[s]->second);
    cursorRows_[s].reset();
    // Each read waits for its own answer and fails on its own error (the
    // connection's handler ignores errors on our displays), so no error
    // trap is needed here: its three round trips to the server came to
    // about a third of the grab's time.
    bool read = true;
    for (auto [top, count] : reads(rows, image->bytes_per_line)) {
      // The same shared segment, at the band's offset: the server writes
      // only those rows.
      XImage band = *image;
      band.height = count;
      band.data = image->data + std::ptrdiff_t(top) * image->bytes_per_line;
      read = XShmGetImage(display, connection_->root(), &band, output_.x, output_.y + top, AllPlanes);
      if (!read) break;
    }
    XUngrabServer(display);
    XFlush(display);
    if (!read) return Grab::failed;
    rows = video::RowBands(output_.height);
    video::RowBands changed = std::exchange(pending_, video::RowBands(output_.height));
    if (lastCursorRows_) changed.addRows(lastCursorRows_->first, lastCursorRows_->second);
    lastCursorRows_.reset();
    auto* pixels = reinterpret_cast<std::uint8_t*>(image->data);
    if (showsCursor && heldCursor(display)) {
      const HeldCursor& cursor = *cursor_;
      const video::CursorSprite sprite{cursor.width, cursor.height, cursor.xhot, cursor.yhot, cursor.pixels,
                                       video::CursorAlpha::premultiplied};
      if (auto drawn = video::drawCursor(pixels, image->width, image->height, image->bytes_per_line, sprite,
                                         std::int64_t{cursor.x} - output_.x, std::int64_t{cursor.y} - output_.y)) {
        const std::pair<int, int> covered{drawn->top, drawn->count};
        cursorRows_[s] = covered;
        lastCursorRows_ = covered;
        changed.addRows(covered.first, covered.second);
      }
    }
    auto holder = std::make_shared<SlotPicture>();
    holder->ring = ring_;
    holder->slot = slot;
    holder->picture = {image->width,
                       image->height,
                       image->bytes_per_line,
                       std::span<const std::uint8_t>(pixels, static_cast<std::size_t>(image->bytes_per_line) *
                                                                 static_cast<std::size_t>(image->height)),
                       changes_->record(std::move(changed)),
                       changes_};
    video::PixelBuffer buffer(holder, &holder->picture);
    holder.reset();
    if (onSample_) onSample_({video::SampleType::screen, true, std::move(buffer), presentationTime});
    return Grab::sent;
  }

  // The pointer's image as last read from the server, drawn where the
  // pointer was last seen. It is read again only after the server said the
  // displayed image changed, so a picture costs no round trip for it.
  bool heldCursor(Display* display) {
    if (cursor_) {
      if (pointerX_ != INT32_MIN) {
        cursor_->x = pointerX_;
        cursor_->y = pointerY_;
      }
      return true;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return false;
    HeldCursor held{image->x, image->y, image->xhot, image->yhot, image->width, image->height, {}};
    // XFixes hands each ARGB value out in the low 32 bits of an unsigned long.
    const std::size_t count = std::size_t(image->width) * std::size_t(image->height);
    held.pixels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) held.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
    XFree(image);
    cursor_ = std::move(held);
    return true;
  }

  // Xlib can close a broken connection only on the thread that saw it break.
  void lostConnection() {
    connection_.reset();
    failed(X11CaptureCode::connectionLost, "The connection to the X server was lost.");
  }

  void failed(X11CaptureCode code, std::string text) {
    if (stopping_.load()) return;
    if (onStop_) onStop_(x11CaptureFailure(code, std::move(text)));
  }

  std::unique_ptr<Connection> connection_;
  std::mutex configLock_;
  video::StreamConfiguration configuration_;
  std::shared_ptr<RingMemory> ring_;
  std::array<XShmSegmentInfo, slots> shm_{};
  std::array<XImage*, slots> images_{};
  std::array<bool, slots> attached_{};
  OutputInfo output_;
  // The rows each slot must read again, the rows changed since the last
  // picture, and the rows the drawn pointer covers (in each slot, and in the
  // last picture).
  std::array<video::RowBands, slots> stale_{};
  video::RowBands pending_;
  std::array<std::optional<std::pair<int, int>>, slots> cursorRows_{};
  std::optional<std::pair<int, int>> lastCursorRows_;
  struct HeldCursor {
    int x, y, xhot, yhot, width, height;
    std::vector<std::uint32_t> pixels;
  };
  std::optional<HeldCursor> cursor_;
  // Where the pointer was last seen; INT32_MIN before the first look.
  int pointerX_ = INT32_MIN;
  int pointerY_ = INT32_MIN;
  std::shared_ptr<video::PictureChanges> changes_;
  int damageEventBase_ = 0;
  int xiOpcode_ = 0;
  bool rawMotion_ = false;
  static constexpr video::Nanos pointerLookInterval = 500 * video::nanosPerMilli;
  // Copying about this many bytes of rows in the server costs what one more
  // read's round trip costs (bench/capture_read_bench: some 130 rows of a
  // 1920-pixel screen).
  static constexpr int mergeGapBytes = 1 << 20;
  int fixesEventBase_ = 0;
  int randrEventBase_ = 0;
  Damage damage_ = 0;
  XserverRegion region_ = 0;

  video::CaptureStream::SampleHandler onSample_;
  video::CaptureStream::StopHandler onStop_;
  Wakeup wakeup_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class X11CaptureStream final : public video::CaptureStream {
 public:
  explicit X11CaptureStream(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}
  ~X11CaptureStream() override { stopCapture(); }

  std::expected<void, video::CaptureFailure> startCapture(SampleHandler onSample, StopHandler onStop) override {
    if (started_) return std::unexpected(x11CaptureFailure(X11CaptureCode::alreadyStarted, "Capture already started."));
    started_ = true;
    worker_->start(std::move(onSample), std::move(onStop), worker_);
    return {};
  }

  std::expected<void, video::CaptureFailure> updateConfiguration(
      const video::StreamConfiguration& configuration) override {
    worker_->update(configuration);
    return {};
  }

  void stopCapture() override { worker_->stop(); }

 private:
  std::shared_ptr<Worker> worker_;
  bool started_ = false;
};

}  // namespace

X11CaptureBackend::X11CaptureBackend(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> X11CaptureBackend::makeStream(
    const video::StreamConfiguration& configuration) {
  auto connection = Connection::open(displayName_);
  if (!connection)
    return std::unexpected(x11CaptureFailure(X11CaptureCode::cannotOpenDisplay, "Couldn't connect to the X server."));
  auto worker = std::make_shared<Worker>(std::move(connection), configuration);
  auto ready = worker->setUp();
  if (!ready) return std::unexpected(ready.error());
  return std::make_unique<X11CaptureStream>(std::move(worker));
}

}  // namespace platform::x11
