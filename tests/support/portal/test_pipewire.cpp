/*
 * Runs a private PipeWire daemon in a temporary directory and a video source that paints a test
 * pattern into it. A timer on the source's loop thread triggers the stream, whose process callback
 * fills a buffer with picture, damage and cursor data. No session manager runs, so a registry
 * listener links the source to capture streams itself. The test's thread touches PipeWire objects
 * only while holding the loop lock; the blank-cursor flag is atomic and needs none.
 */
#include "support/portal/test_pipewire.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "support/wait_for.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace testsupport {
namespace {

// The link-factory module provides the factory that Impl::global asks for links; without it no
// capture would receive a picture.
constexpr const char* minimalConfig = R"(context.properties = { support.dbus = false core.daemon = true core.name = pipewire-0 }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-access }
]
)";

}  // namespace

PrivatePipeWire::PrivatePipeWire() {
  char pattern[] = "/tmp/pipewire-test-XXXXXX";
  // mkdtemp fills in the X's in place, so the pattern is a writable array. On failure dir_ stays
  // empty and the destructor removes nothing.
  if (!::mkdtemp(pattern)) return;
  dir_ = pattern;
  const std::string config = dir_ + "/minimal.conf";
  // The temporary stream closes at the end of this statement, so the whole file is written before
  // the daemon reads it.
  std::ofstream(config) << minimalConfig;
  daemon_ = Child::start({"pipewire", "-c", config},
                         {{"PIPEWIRE_RUNTIME_DIR", dir_}, {"XDG_RUNTIME_DIR", dir_}, {"PIPEWIRE_DEBUG", "0"}});
  // Ready means that a connection to the socket succeeds; the probing descriptor is closed at
  // once.
  running_ = waitFor(
      [&] {
        const int fd = connect();
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      std::chrono::seconds(10));
}

PrivatePipeWire::~PrivatePipeWire() {
  daemon_.stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Opens a new connection on each call. The caller owns the descriptor; -1 stands for any failure.
int PrivatePipeWire::connect() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath();
  // The comparison keeps a byte for the terminator: with Linux's 108-byte sun_path, a path of 107
  // characters fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct PatternSource::Impl {
  PatternSource& owner;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  spa_hook streamListener{};
  spa_hook registryListener{};
  spa_source* timer = nullptr;
  // Stays invalid until the registry announces the source's own port; no link is made before that.
  std::uint32_t outputPort = SPA_ID_INVALID;
  std::vector<std::uint32_t> captureNodes;
  // Kept so that end or the destructor can destroy the links.
  std::vector<pw_proxy*> links;
  int stride = 0;
  // Pictures delivered so far. Zero marks the first one, which carries full damage and the cursor
  // image; with a still picture the count also moves the cursor.
  int painted = 0;
  // Atomic because the test's thread sets it while the loop thread reads it.
  std::atomic<bool> blank{false};

  explicit Impl(PatternSource& o) : owner(o) {}

  static const pw_registry_events& registryEvents() {
    static const pw_registry_events events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = &Impl::global;
      return e;
    }();
    return events;
  }

  // Answers the negotiated format with the buffers and metadata wanted. At 320 × 240 the stride is
  // 320 * 4 = 1280 bytes and a buffer 1280 * 240 = 307200. A null param means the format was
  // cleared, so there is nothing to answer.
  static void paramChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& self = *static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    self.stride = self.owner.width_ * 4;
    // The pods are built inside this array, so they must be handed over before the function
    // returns.
    std::uint8_t room[512];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, room, sizeof room);
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(self.stride * self.owner.height_), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(self.stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 4, sizeof(spa_meta_region), sizeof(spa_meta_region) * 16))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_Int(self.owner.cursorMetaBytes_)))};
    pw_stream_update_params(self.stream, params, 3);
  }

  static constexpr std::uint32_t cursorMetaSize =
      sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + patternCursorSide * patternCursorSide * 4;

  // The layout is the cursor header, the bitmap header at bitmap_offset from it, then the pixels
  // at bitmap->offset from the bitmap header. A bitmap_offset of 0 says there is no new image,
  // only a position.
  void writeCursor(spa_meta& meta, bool withImage, int movedBy) {
    // Metadata too small for the whole image is left unwritten, even when only a position is due.
    if (meta.size < cursorMetaSize) return;
    auto* cursor = static_cast<spa_meta_cursor*>(meta.data);
    cursor->id = 1;
    cursor->flags = 0;
    cursor->position = spa_point{patternCursorX + movedBy, patternCursorY};
    cursor->hotspot = spa_point{patternCursorHotX, patternCursorHotY};
    // Blank wins over withImage: the offset then points to a zeroed bitmap header, which is an
    // explicitly empty image rather than an absent one.
    cursor->bitmap_offset = withImage || blank ? sizeof(spa_meta_cursor) : 0;
    if (blank) {
      *SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap) = spa_meta_bitmap{};
      return;
    }
    if (!withImage) return;
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
    bitmap->size = spa_rectangle{patternCursorSide, patternCursorSide};
    bitmap->stride = patternCursorSide * 4;
    bitmap->offset = sizeof(spa_meta_bitmap);
    auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t);
    for (int i = 0; i < patternCursorSide * patternCursorSide; ++i) {
      pixels[i * 4 + 0] = patternCursorColour.r;
      pixels[i * 4 + 1] = patternCursorColour.g;
      pixels[i * 4 + 2] = patternCursorColour.b;
      pixels[i * 4 + 3] = 255;
    }
  }

  // Runs once per triggered cycle. A dequeued buffer is queued again on every path, painted or
  // not, so the pool does not run dry.
  static void process(void* data) {
    auto& self = *static_cast<Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self.stream);
    if (!buffer) return;
    spa_data& d = buffer->buffer->datas[0];
    const int width = self.owner.width_;
    const int height = self.owner.height_;
    if (self.owner.stillPicture_ && self.painted > 0) {
      // An empty chunk tells the consumer there is no new picture. Only the cursor moves: by 1 in
      // the second buffer, 2 in the third.
      d.chunk->size = 0;
      if (spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor)) self.writeCursor(*meta, false, self.painted);
      ++self.painted;
    } else if (d.data && self.stride > 0 && d.maxsize >= std::uint32_t(self.stride * height)) {
      auto* pixels = static_cast<std::uint8_t*>(d.data);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Integer division gives four equal bars: at width 320, x = 79 gives bar 0, x = 80 gives
          // bar 1 and x = 319 gives bar 3, the highest index.
          const PatternColour& c = patternBars[x * 4 / width];
          std::uint8_t* p = pixels + y * self.stride + x * 4;
          // BGRx stores blue first; the fourth byte is padding.
          p[0] = c.b;
          p[1] = c.g;
          p[2] = c.r;
          p[3] = 255;
        }
      d.chunk->offset = 0;
      d.chunk->size = std::uint32_t(self.stride * height);
      d.chunk->stride = self.stride;
      // The first picture is wholly new; each later one names the rows of
      // the damaged band alone.
      if (spa_meta* damage = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage)) {
        auto* regions = static_cast<spa_meta_region*>(damage->data);
        const std::size_t room = damage->size / sizeof(spa_meta_region);
        const bool first = self.painted == 0;
        if (room >= 1) {
          regions[0].region.position = spa_point{0, first ? 0 : damagedBandTop};
          regions[0].region.size = spa_rectangle{std::uint32_t(width), std::uint32_t(first ? height : damagedBandRows)};
        }
        // A region of zero size ends the list, so leftovers from an earlier use of the buffer are
        // not read as damage.
        if (room >= 2) regions[1].region = spa_region{spa_point{0, 0}, spa_rectangle{0, 0}};
      }
      if (spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor)) self.writeCursor(*meta, self.painted == 0, 0);
      // Counted only when painted: a buffer that was too small leaves the count alone, and the
      // next good one is still treated as the first.
      ++self.painted;
    }
    pw_stream_queue_buffer(self.stream, buffer);
  }

  // The stream drives its own graph, so this trigger is what leads to process; ticks before
  // streaming begins do nothing.
  static void tick(void* data, std::uint64_t) {
    auto& self = *static_cast<Impl*>(data);
    if (pw_stream_get_state(self.stream, nullptr) == PW_STREAM_STATE_STREAMING) pw_stream_trigger_process(self.stream);
  }

  // Links the source's port to each capture stream's input port, as a
  // session manager would.
  static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                     const spa_dict* props) {
    // Linking builds on earlier announcements: the capture node's id and the source's output port
    // must be known by the time the capture's input port appears.
    auto& self = *static_cast<Impl*>(data);
    if (!props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
      if (mediaClass && std::strcmp(mediaClass, "Stream/Input/Video") == 0) self.captureNodes.push_back(id);
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0) return;
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    if (!node || !direction) return;
    const auto nodeId = static_cast<std::uint32_t>(std::strtoul(node, nullptr, 10));
    if (nodeId == self.owner.node_ && std::strcmp(direction, "out") == 0) {
      self.outputPort = id;
      return;
    }
    if (std::strcmp(direction, "in") != 0 || self.outputPort == SPA_ID_INVALID) return;
    bool capture = false;
    for (std::uint32_t n : self.captureNodes) capture = capture || n == nodeId;
    if (!capture) return;
    pw_properties* link = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(link, PW_KEY_LINK_OUTPUT_NODE, "%u", self.owner.node_);
    pw_properties_setf(link, PW_KEY_LINK_OUTPUT_PORT, "%u", self.outputPort);
    pw_properties_setf(link, PW_KEY_LINK_INPUT_NODE, "%u", nodeId);
    pw_properties_setf(link, PW_KEY_LINK_INPUT_PORT, "%u", id);
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(self.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &link->dict, 0));
    // The properties are needed only while the request is being made; the returned proxy is what
    // lives on.
    pw_properties_free(link);
    if (proxy) self.links.push_back(proxy);
  }
};

// A cursorMetaBytes of 0 selects room for the full image. Any failure returns early and leaves the
// source without a node, which callers detect through nodeId().
PatternSource::PatternSource(const PrivatePipeWire& pipewire, int width, int height, std::uint32_t cursorMetaBytes,
                             bool stillPicture)
    : width_(width),
      height_(height),
      cursorMetaBytes_(cursorMetaBytes ? cursorMetaBytes : Impl::cursorMetaSize),
      stillPicture_(stillPicture),
      impl_(std::make_unique<Impl>(*this)) {
  static std::once_flag once;
  // Several sources may exist in one process, but the library is initialised once.
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
  Impl& i = *impl_;
  i.loop = pw_thread_loop_new("pattern", nullptr);
  if (!i.loop) return;
  i.context = pw_context_new(pw_thread_loop_get_loop(i.loop), nullptr, 0);
  if (!i.context || pw_thread_loop_start(i.loop) < 0) return;
  // The loop thread is already running, so objects are created under its lock.
  pw_thread_loop_lock(i.loop);
  const int fd = pipewire.connect();
  // The context takes over the descriptor, so it is not closed here.
  i.core = fd >= 0 ? pw_context_connect_fd(i.context, fd, nullptr, 0) : nullptr;
  if (i.core) {
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.param_changed = &Impl::paramChanged;
      e.process = &Impl::process;
      return e;
    }();
    i.stream = pw_stream_new(i.core, "test-pattern",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                               PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
    if (i.stream) {
      pw_stream_add_listener(i.stream, &i.streamListener, &streamEvents, &i);
      std::uint8_t room[512];
      spa_pod_builder b{};
      spa_pod_builder_init(&b, room, sizeof room);
      spa_rectangle size{std::uint32_t(width), std::uint32_t(height)};
      spa_fraction rate{30, 1};
      const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
          SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
          SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
      // MAP_BUFFERS gives process a plain pointer to paint through, and DRIVER lets the timer set
      // the pace.
      pw_stream_connect(i.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    }
  }
  pw_thread_loop_unlock(i.loop);
  if (!i.stream) return;
  // The id arrives through the loop thread, so the lock is released between looks to let that
  // thread work.
  waitFor([&] {
    pw_thread_loop_lock(i.loop);
    const std::uint32_t node = pw_stream_get_node_id(i.stream);
    pw_thread_loop_unlock(i.loop);
    if (node == SPA_ID_INVALID) return false;
    node_ = node;
    return true;
  });
  if (!node_) return;
  pw_thread_loop_lock(i.loop);
  // Listening starts only after node_ is set, because global compares port owners with it to
  // recognise the source's own port.
  i.registry = pw_core_get_registry(i.core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(i.registry, &i.registryListener, &Impl::registryEvents(), &i);
  pw_loop* loop = pw_thread_loop_get_loop(i.loop);
  i.timer = pw_loop_add_timer(loop, &Impl::tick, &i);
  // The first tick comes after 1 ms, as a zero time would disarm the timer; the 33 ms interval
  // then gives about the 30 frames per second offered in the format.
  timespec first{0, 1'000'000};
  timespec every{0, 33'000'000};
  pw_loop_update_timer(loop, i.timer, &first, &every, false);
  pw_thread_loop_unlock(i.loop);
}

void PatternSource::blankCursor() { impl_->blank = true; }

// Takes the stream away while the connection stays up. The timer goes first because tick uses the
// stream. Pointers are nulled and the links cleared, so a second call or the destructor does not
// destroy them again.
void PatternSource::end() {
  Impl& i = *impl_;
  if (!i.loop) return;
  pw_thread_loop_lock(i.loop);
  if (i.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.timer);
  i.timer = nullptr;
  for (pw_proxy* link : i.links) pw_proxy_destroy(link);
  i.links.clear();
  if (i.stream) pw_stream_destroy(i.stream);
  i.stream = nullptr;
  pw_thread_loop_unlock(i.loop);
}

PatternSource::~PatternSource() {
  Impl& i = *impl_;
  if (!i.loop) return;
  // Ended as the host's capture ends: while the loop runs and is held (a
  // stopped loop lets PipeWire call the stream from its data thread), the
  // stream is unhooked from the data thread and the calls already queued for
  // it are let run before it is freed.
  pw_thread_loop_lock(i.loop);
  if (i.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.timer);
  if (i.stream) pw_stream_disconnect(i.stream);
  pw_loop_invoke(pw_thread_loop_get_loop(i.loop), nullptr, 0, nullptr, 0, true, nullptr);
  for (pw_proxy* link : i.links) pw_proxy_destroy(link);
  if (i.registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(i.registry));
  if (i.stream) pw_stream_destroy(i.stream);
  if (i.core) pw_core_disconnect(i.core);
  pw_thread_loop_unlock(i.loop);
  // Stopping joins the loop thread, which may need the lock to finish, so the lock is released
  // first. The context goes before the loop it was made on.
  pw_thread_loop_stop(i.loop);
  if (i.context) pw_context_destroy(i.context);
  pw_thread_loop_destroy(i.loop);
}

}  // namespace testsupport

#pragma GCC diagnostic pop
