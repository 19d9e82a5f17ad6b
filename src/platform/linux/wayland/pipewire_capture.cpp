#include "platform/linux/wayland/pipewire_capture.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

#include "video/cursor_overlay.hpp"

namespace platform::wayland {
namespace {

video::CaptureFailure failure(PipeWireCaptureCode code, std::string text) {
  return video::CaptureFailure{pipeWireCaptureErrorDomain, static_cast<std::int64_t>(code), std::move(text)};
}

video::Nanos monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<video::Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The SPA builders are C macros built on compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const spa_pod* formatParam(spa_pod_builder* b) {
  spa_rectangle defaultSize{1920, 1080};
  spa_rectangle minSize{1, 1};
  spa_rectangle maxSize{16384, 16384};
  spa_fraction defaultRate{60, 1};
  spa_fraction minRate{0, 1};
  spa_fraction maxRate{360, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
}

constexpr int cursorMetaSize(int width, int height) {
  return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}

// Shared memory only, room for up to 16 damaged rectangles a buffer, and
// the cursor.
void bufferParams(spa_pod_builder* b, std::vector<const spa_pod*>& params) {
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)))));
  params.push_back(static_cast<const spa_pod*>(
      spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
  // The cursor beside the picture, with room for its image.
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1),
                               cursorMetaSize(maxCursorSide, maxCursorSide)))));
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region), sizeof(spa_meta_region) * 16))));
}

// The rows the buffer's damage names; all of them when it names none.
video::RowBands damagedRows(spa_buffer* buffer, int height) {
  video::RowBands rows(height);
  spa_meta* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
  bool any = false;
  if (damage) {
    spa_meta_region* region = nullptr;
    spa_meta_for_each(region, damage) {
      if (!spa_meta_region_is_valid(region)) break;
      // The compositor's numbers, clipped to the picture before any sum.
      const std::int64_t top = region->region.position.y;
      const std::int64_t bottom = top + std::int64_t(region->region.size.height);
      const int first = static_cast<int>(std::clamp<std::int64_t>(top, 0, height));
      const int end = static_cast<int>(std::clamp<std::int64_t>(bottom, 0, height));
      if (end > first) rows.addRows(first, end - first);
      any = true;
    }
  }
  if (!any) rows.addAll();
  return rows;
}

#pragma GCC diagnostic pop

struct OwnedPicture {
  video::Picture picture;
  std::vector<std::uint8_t> bytes;
};

// Whether a buffer carries a picture: a compositor sends the cursor's moves
// alone in buffers whose picture is empty (GNOME's leave the memory as an
// older picture left it).
bool hasPicture(const spa_buffer* buffer) {
  if (buffer->n_datas < 1) return false;
  const spa_data& d = buffer->datas[0];
  return d.chunk && d.chunk->size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
}

}  // namespace

// The streams a backend started, so that a session that ends ends them.
struct PipeWireCaptureBackend::Streams {
  std::mutex lock;
  std::vector<PipeWireStream*> live;
  std::atomic<bool> sourceEnded{false};
};

class PipeWireStream final : public video::CaptureStream {
 public:
  PipeWireStream(int fd, std::uint32_t node, const video::StreamConfiguration& configuration,
                 std::shared_ptr<CursorFeed> cursor, std::shared_ptr<PipeWireCaptureBackend::Streams> streams)
      : fd_(fd),
        node_(node),
        interval_(configuration.minimumFrameInterval.nanos()),
        showsCursor_(configuration.showsCursor),
        cursor_(std::move(cursor)),
        streams_(std::move(streams)) {
    std::lock_guard guard(streams_->lock);
    streams_->live.push_back(this);
  }
  ~PipeWireStream() override {
    {
      std::lock_guard guard(streams_->lock);
      std::erase(streams_->live, this);
    }
    stopCapture();
    if (fd_ >= 0) ::close(fd_);
  }

  // The stream's source is gone: the handler hears it once, and no picture
  // follows.
  void reportStop(const char* text) {
    StopHandler onStop;
    {
      std::lock_guard guard(handlerLock_);
      if (stopped_ || reportedStop_) return;
      reportedStop_ = true;
      ended_ = true;
      onStop = onStop_;
    }
    if (onStop) onStop(failure(PipeWireCaptureCode::streamFailed, text));
  }

  std::expected<void, video::CaptureFailure> startCapture(SampleHandler onSample, StopHandler onStop) override {
    if (loop_) return std::unexpected(failure(PipeWireCaptureCode::alreadyStarted, "The stream already runs."));
    {
      // The backend can end its streams from another thread from the moment
      // a stream is made; one ended before its handlers were in place has
      // nobody to tell later, so the start fails.
      std::lock_guard guard(handlerLock_);
      if (ended_) return std::unexpected(failure(PipeWireCaptureCode::streamFailed, "The stream ended before it started."));
      onSample_ = std::move(onSample);
      onStop_ = std::move(onStop);
    }
    initPipeWire();
    loop_ = pw_thread_loop_new("pw-capture", nullptr);
    if (!loop_) return fail("Couldn't make the PipeWire loop.");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0) return fail("Couldn't start the PipeWire loop.");
    pw_thread_loop_lock(loop_);
    // The core takes the fd, also when it fails.
    core_ = pw_context_connect_fd(context_, fd_, nullptr, 0);
    fd_ = -1;
    if (!core_) {
      pw_thread_loop_unlock(loop_);
      return fail("Couldn't connect to the portal's PipeWire remote.");
    }
    // The node's going is the compositor's stream ending, whatever state
    // our side of the link is left in.
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_) {
      static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = &PipeWireStream::globalRemoved;
        return e;
      }();
      pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    }
    stream_ = pw_stream_new(core_, "mactavrin-capture",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireStream::stateChanged;
      e.param_changed = &PipeWireStream::paramChanged;
      e.process = &PipeWireStream::process;
      return e;
    }();
    int r = -1;
    if (stream_) {
      pw_stream_add_listener(stream_, &listener_, &events, this);
      std::uint8_t room[1024];
      spa_pod_builder b{};
      spa_pod_builder_init(&b, room, sizeof room);
      const spa_pod* params[] = {formatParam(&b)};
      r = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_,
                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                            params, 1);
    }
    pw_thread_loop_unlock(loop_);
    if (r < 0) return fail("Couldn't connect the PipeWire stream.");
    return {};
  }

  std::expected<void, video::CaptureFailure> updateConfiguration(
      const video::StreamConfiguration& configuration) override {
    interval_ = configuration.minimumFrameInterval.nanos();
    showsCursor_ = configuration.showsCursor;
    return {};
  }

  void stopCapture() override {
    if (!loop_) return;
    // From a handler (which holds the lock): the destructor finishes.
    if (pw_thread_loop_in_thread(loop_)) {
      stopped_ = true;
      return;
    }
    {
      std::lock_guard guard(handlerLock_);
      stopped_ = true;
    }
    // The stream goes while its loop still runs: a stopped loop has no
    // thread, and PipeWire then calls the stream's handlers straight from its
    // data thread, beside whichever thread tears the stream down. Its data
    // thread hands each picture to the loop as a queued call naming the
    // stream, so the stream is first unhooked from the data thread and the
    // calls already queued are let run, and only then freed. A blocking
    // call into the loop lets go of the loop's lock while it waits.
    pw_thread_loop_lock(loop_);
    if (stream_) pw_stream_disconnect(stream_);
    pw_loop_invoke(pw_thread_loop_get_loop(loop_), nullptr, 0, nullptr, 0, true, nullptr);
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
    if (stream_) pw_stream_destroy(stream_);
    stream_ = nullptr;
    if (core_) pw_core_disconnect(core_);
    core_ = nullptr;
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    context_ = nullptr;
    loop_ = nullptr;
  }

 private:
  std::expected<void, video::CaptureFailure> fail(const char* text) {
    stopCapture();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return std::unexpected(failure(PipeWireCaptureCode::connectFailed, text));
  }

  static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& self = *static_cast<PipeWireStream*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    self.reportStop(error ? error : "The PipeWire stream ended.");
  }

  static void globalRemoved(void* data, std::uint32_t id) {
    auto& self = *static_cast<PipeWireStream*>(data);
    if (id != self.node_) return;
    self.streams_->sourceEnded = true;
    self.reportStop("The desktop's stream ended.");
  }

  static void paramChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& self = *static_cast<PipeWireStream*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self.width_ = static_cast<std::int32_t>(info.size.width);
    self.height_ = static_cast<std::int32_t>(info.size.height);
    self.changes_ = std::make_shared<video::PictureChanges>(self.height_);
    self.pending_.reset();
    self.lastSent_.reset();
    self.drawnRows_.reset();
    std::uint8_t room[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, room, sizeof room);
    std::vector<const spa_pod*> params;
    bufferParams(&b, params);
    pw_stream_update_params(self.stream_, params.data(), static_cast<std::uint32_t>(params.size()));
  }

  static void process(void* data) {
    auto& self = *static_cast<PipeWireStream*>(data);
    pw_buffer* newest = nullptr;
    bool cursorOnly = false;
    // Only the newest waiting picture is worth a copy; the rows the others
    // changed still count.
    while (pw_buffer* next = pw_stream_dequeue_buffer(self.stream_)) {
      self.readCursor(next->buffer);
      if (!hasPicture(next->buffer)) {
        pw_stream_queue_buffer(self.stream_, next);
        cursorOnly = true;
        continue;
      }
      if (newest) {
        self.passOver(newest->buffer);
        pw_stream_queue_buffer(self.stream_, newest);
      }
      newest = next;
    }
    if (newest) {
      self.deliver(newest->buffer);
      pw_stream_queue_buffer(self.stream_, newest);
    } else if (cursorOnly) {
      self.redrawCursor();
    }
  }

  // Every buffer's cursor counts, pictures passed over included. The image
  // comes only when it changes, so the last one is kept.
  void readCursor(spa_buffer* buffer) {
    spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    if (!meta || !meta->data) return;
    auto read = readCursorMeta(meta->data, meta->size);
    if (!read) return;
    if (cursor_) cursor_->record(node_, *read, width_, height_);
    if (read->visible != cursorVisible_ || read->x != cursorX_ || read->y != cursorY_ || read->image || read->blank)
      cursorMoved_ = true;
    cursorVisible_ = read->visible;
    cursorX_ = read->x;
    cursorY_ = read->y;
    if (read->image) cursorImage_ = std::move(read->image);
    if (read->blank) cursorImage_.reset();
  }

  bool drawsCursor() const { return showsCursor_ && cursorVisible_ && cursorImage_ && !cursorImage_->argb.empty(); }

  // Draws the cursor into a picture for a phone that does not draw it: the
  // rows under it are kept first, so that a later move can put them back
  // without a new picture from the compositor. The rows the cursor left or
  // now covers count as changed.
  void overlayCursor(OwnedPicture& owned, video::RowBands& changed, std::int32_t rowBytes) {
    if (drawnRows_) changed.addRows(drawnRows_->top, drawnRows_->count);
    drawnRows_.reset();
    cursorMoved_ = false;
    if (!drawsCursor()) return;
    const video::CursorImage& image = *cursorImage_;
    const video::CursorSprite sprite{image.width,
                                     image.height,
                                     static_cast<std::int32_t>(image.hotSpotX),
                                     static_cast<std::int32_t>(image.hotSpotY),
                                     image.argb,
                                     video::CursorAlpha::premultiplied};
    const std::int64_t top = std::int64_t(cursorY_) - sprite.hotSpotY;
    const auto first = static_cast<std::int32_t>(std::clamp<std::int64_t>(top, 0, height_));
    const auto end = static_cast<std::int32_t>(std::clamp<std::int64_t>(top + sprite.height, 0, height_));
    under_.assign(owned.bytes.begin() + std::ptrdiff_t(first) * rowBytes,
                  owned.bytes.begin() + std::ptrdiff_t(end) * rowBytes);
    drawnRows_ = video::drawCursor(owned.bytes.data(), width_, height_, rowBytes, sprite, cursorX_, cursorY_);
    if (drawnRows_) changed.addRows(drawnRows_->top, drawnRows_->count);
  }

  // The cursor moved over a picture that did not change: the last picture
  // again, the cursor drawn where it is now.
  void redrawCursor() {
    // Drawn anew where it moved, or taken out where it is no longer shown.
    const bool due = drawsCursor() ? cursorMoved_ : drawnRows_.has_value();
    if (!lastSent_ || !changes_ || !due) return;
    const video::Nanos now = monotonicNow();
    if (last_ && now - last_ < interval_) return;
    last_ = now;
    const std::int32_t rowBytes = width_ * 4;
    auto owned = std::make_shared<OwnedPicture>();
    owned->bytes = lastSent_->bytes;
    if (drawnRows_ && under_.size() == std::size_t(drawnRows_->count) * std::size_t(rowBytes))
      std::copy(under_.begin(), under_.end(), owned->bytes.begin() + std::ptrdiff_t(drawnRows_->top) * rowBytes);
    video::RowBands changed(height_);
    if (pending_) {
      changed |= *pending_;
      pending_.reset();
    }
    overlayCursor(*owned, changed, rowBytes);
    send(std::move(owned), std::move(changed), now);
  }

  void deliver(spa_buffer* buffer) {
    if (buffer->n_datas < 1 || width_ <= 0 || height_ <= 0 || !changes_) return;
    const spa_data& d = buffer->datas[0];
    if (!d.data || !d.chunk || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
    const std::int64_t rowBytes = std::int64_t(width_) * 4;
    const std::int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : rowBytes;
    const std::uint64_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
    // A buffer too small for the negotiated picture is passed over.
    if (stride < rowBytes || offset + std::uint64_t(stride) * std::uint64_t(height_ - 1) + rowBytes > d.maxsize)
      return;
    const video::Nanos now = monotonicNow();
    if (last_ && now - last_ < interval_) {
      passOver(buffer);
      return;
    }
    last_ = now;
    video::RowBands changed = damagedRows(buffer, height_);
    if (pending_) {
      changed |= *pending_;
      pending_.reset();
    }

    auto owned = std::make_shared<OwnedPicture>();
    owned->bytes.resize(std::size_t(rowBytes) * std::size_t(height_));
    const auto* source = static_cast<const std::uint8_t*>(d.data) + offset;
    for (std::int32_t row = 0; row < height_; ++row)
      std::memcpy(owned->bytes.data() + std::size_t(row) * std::size_t(rowBytes),
                  source + std::size_t(row) * std::size_t(stride), std::size_t(rowBytes));
    overlayCursor(*owned, changed, static_cast<std::int32_t>(rowBytes));
    send(std::move(owned), std::move(changed), now);
  }

  void send(std::shared_ptr<OwnedPicture> owned, video::RowBands changed, video::Nanos now) {
    owned->picture = video::Picture{width_, height_, width_ * 4, std::span<const std::uint8_t>(owned->bytes), 0,
                                    changes_};
    owned->picture.serial = changes_->record(std::move(changed));
    lastSent_ = owned;
    video::CapturedSample sample;
    sample.image = video::PixelBuffer(owned, &owned->picture);
    sample.presentationTime = now;
    std::lock_guard guard(handlerLock_);
    if (!stopped_ && !ended_ && onSample_) onSample_(sample);
  }

  // A buffer left without a picture: its rows go into the next picture's changes.
  void passOver(spa_buffer* buffer) {
    if (height_ <= 0) return;
    video::RowBands rows = damagedRows(buffer, height_);
    if (pending_)
      *pending_ |= rows;
    else
      pending_ = std::move(rows);
  }

  int fd_;
  std::uint32_t node_;
  std::atomic<video::Nanos> interval_;
  std::atomic<bool> showsCursor_;
  std::shared_ptr<CursorFeed> cursor_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook listener_{};
  spa_hook registryListener_{};
  // The PipeWire thread's own.
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::shared_ptr<video::PictureChanges> changes_;
  video::Nanos last_ = 0;
  std::optional<video::RowBands> pending_;
  // The cursor as this stream's metadata last showed it, and what drawing
  // it into the last picture sent covered.
  bool cursorVisible_ = false;
  std::int32_t cursorX_ = 0;
  std::int32_t cursorY_ = 0;
  std::optional<video::CursorImage> cursorImage_;
  bool cursorMoved_ = false;
  std::shared_ptr<const OwnedPicture> lastSent_;
  std::optional<video::PictureRows> drawnRows_;
  std::vector<std::uint8_t> under_;

  std::mutex handlerLock_;  // the handlers and whether they may still run
  SampleHandler onSample_;
  StopHandler onStop_;
  std::atomic<bool> stopped_{false};
  bool reportedStop_ = false;
  bool ended_ = false;
  std::shared_ptr<PipeWireCaptureBackend::Streams> streams_;
};


std::optional<CursorMeta> readCursorMeta(const void* data, std::size_t size) {
  spa_meta_cursor cursor{};
  if (!data || size < sizeof cursor) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::memcpy(&cursor, bytes, sizeof cursor);
  CursorMeta out;
  out.visible = cursor.id != 0;
  if (!out.visible) return out;
  out.x = cursor.position.x;
  out.y = cursor.position.y;
  // No bitmap: the image is the one sent before.
  if (cursor.bitmap_offset < sizeof cursor || std::size_t(cursor.bitmap_offset) > size ||
      size - cursor.bitmap_offset < sizeof(spa_meta_bitmap))
    return out;
  spa_meta_bitmap bitmap{};
  std::memcpy(&bitmap, bytes + cursor.bitmap_offset, sizeof bitmap);
  const std::int64_t width = bitmap.size.width;
  const std::int64_t height = bitmap.size.height;
  out.blank = width == 0 && height == 0;
  if (width <= 0 || height <= 0 || width > maxCursorSide || height > maxCursorSide) return out;
  const std::int64_t stride = bitmap.stride;
  if (stride < width * 4) return out;
  const std::int64_t start = std::int64_t(cursor.bitmap_offset) + bitmap.offset;
  if (start + stride * (height - 1) + width * 4 > std::int64_t(size)) return out;
  // Byte positions of red, green, blue and alpha in each pixel; the colours
  // come multiplied by alpha already, as GNOME draws them.
  int r = 0, g = 0, b = 0, a = 0;
  switch (bitmap.format) {
    case SPA_VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2, a = 3; break;
    case SPA_VIDEO_FORMAT_BGRA: b = 0, g = 1, r = 2, a = 3; break;
    case SPA_VIDEO_FORMAT_ARGB: a = 0, r = 1, g = 2, b = 3; break;
    case SPA_VIDEO_FORMAT_ABGR: a = 0, b = 1, g = 2, r = 3; break;
    default: return out;
  }
  video::CursorImage image;
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.hotSpotX = std::clamp<double>(cursor.hotspot.x, 0, double(width - 1));
  image.hotSpotY = std::clamp<double>(cursor.hotspot.y, 0, double(height - 1));
  image.argb.reserve(std::size_t(width * height));
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* p = bytes + start + row * stride;
    for (std::int64_t column = 0; column < width; ++column, p += 4) {
      image.argb.push_back(std::uint32_t(p[a]) << 24 | std::uint32_t(p[r]) << 16 | std::uint32_t(p[g]) << 8 | p[b]);
    }
  }
  out.image = std::move(image);
  return out;
}

void CursorFeed::record(std::uint32_t node, const CursorMeta& meta, std::int32_t width, std::int32_t height) {
  std::lock_guard guard(lock_);
  // Hidden here, the cursor may be over another stream.
  if (meta.visible) sighting_ = Sighting{node, meta.x, meta.y, width, height};
  if (meta.image) image_ = meta.image;
}

std::optional<CursorFeed::Sighting> CursorFeed::sighting() const {
  std::lock_guard guard(lock_);
  return sighting_;
}

std::optional<video::CursorImage> CursorFeed::image() const {
  std::lock_guard guard(lock_);
  return image_;
}

PipeWireCaptureBackend::PipeWireCaptureBackend(std::function<std::optional<int>()> openRemote,
                                               std::function<std::optional<std::uint32_t>(std::uint32_t)> nodeFor,
                                               std::shared_ptr<CursorFeed> cursor)
    : openRemote_(std::move(openRemote)),
      nodeFor_(std::move(nodeFor)),
      cursor_(std::move(cursor)),
      streams_(std::make_shared<Streams>()) {}

bool PipeWireCaptureBackend::sourceEnded() const { return streams_->sourceEnded; }

void PipeWireCaptureBackend::forgetEndedSource() { streams_->sourceEnded = false; }

void PipeWireCaptureBackend::endAll(const char* text) {
  std::lock_guard guard(streams_->lock);
  for (PipeWireStream* stream : streams_->live) stream->reportStop(text);
}

std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> PipeWireCaptureBackend::makeStream(
    const video::StreamConfiguration& configuration) {
  const auto node = nodeFor_(configuration.display.id);
  if (!node) return std::unexpected(failure(PipeWireCaptureCode::unknownDisplay, "The portal shares no such display."));
  const auto fd = openRemote_();
  if (!fd || *fd < 0)
    return std::unexpected(failure(PipeWireCaptureCode::remoteUnavailable, "The portal gave no PipeWire remote."));
  return std::make_unique<PipeWireStream>(*fd, *node, configuration, cursor_, streams_);
}

}  // namespace platform::wayland
