/*
 * Learns which keysyms the compositor's keymap can produce, over a Wayland connection of its own.
 * Events arrive only while update() runs: the registry announces a seat, the seat its keyboard,
 * and the keyboard hands over a keymap that xkbcommon compiles into keysyms_. types() takes in
 * waiting events and then looks the keysym up in that set. The listeners hold a raw pointer to the
 * object, so it must stay at one address. Once broken_ is set nothing more is read, and the last
 * set goes on answering.
 */
#include "platform/linux/wayland/compositor_keymap.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace platform::wayland {
namespace {

// A keymap handed over is a few tens of kilobytes; one far larger is not
// read.
constexpr std::uint32_t largestKeymap = 4u << 20;

}  // namespace

// Gathers the keysyms of every key, layout and level, so a symbol counts whichever layout is
// active. The result is empty when the text does not compile. The context flags keep environment
// variables and the system's include folders out, so the answer depends on the text alone.
std::optional<std::set<std::uint32_t>> keysymsOfKeymap(std::string_view text) {
  xkb_context* context = xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_ENVIRONMENT_NAMES | XKB_CONTEXT_NO_DEFAULT_INCLUDES));
  if (!context) return std::nullopt;
  // A map that does not compile is an answer here, not a message.
  xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  const std::string owned(text);
  xkb_keymap* keymap =
      xkb_keymap_new_from_buffer(context, owned.data(), owned.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return std::nullopt;
  }
  std::set<std::uint32_t> keysyms;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last && key != 0; ++key) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        // `syms` points into the keymap, so the values are copied out before it is released. A
        // level may have no keysym or several.
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        for (int i = 0; i < count; ++i) keysyms.insert(syms[i]);
      }
    }
    // Stops at the largest valid keycode, so the counter cannot step past it.
    if (key == XKB_KEYCODE_MAX) break;
  }
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return keysyms;
}

// Null only when there is no display to connect to. It waits up to a second in steps of 50 ms,
// about twenty quiet rounds, and then returns the object even without a map.
std::unique_ptr<CompositorKeymap> CompositorKeymap::connect() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<CompositorKeymap> self(new CompositorKeymap);
  self->display_ = display;
  // libwayland keeps the pointer and does not copy the table, so the listeners are static.
  static const wl_registry_listener listener = {&CompositorKeymap::global, &CompositorKeymap::globalRemove};
  self->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(self->registry_, &listener, self.get());
  // The map comes a few round trips later; a compositor that does not
  // hand it over soon is read again at each question.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!self->keysyms_ && !self->broken_ && std::chrono::steady_clock::now() < deadline) self->update(50);
  return self;
}

// The proxies belong to the connection and go before it. Each may be null if its event never came.
CompositorKeymap::~CompositorKeymap() {
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

void CompositorKeymap::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
  auto& self = *static_cast<CompositorKeymap*>(data);
  // The first seat announced is used; later ones are ignored.
  if (self.seat_ || std::strcmp(interface, wl_seat_interface.name) != 0) return;
  // Binds at the lower of the offered version and 5: an offer of 3 gives 3, an offer of 9 gives 5.
  self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
  static const wl_seat_listener listener = {&CompositorKeymap::capabilities, &CompositorKeymap::seatName};
  wl_seat_add_listener(self.seat_, &listener, &self);
}

void CompositorKeymap::capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& self = *static_cast<CompositorKeymap*>(data);
  const bool has = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  // This event comes again whenever the seat changes, and the test keeps a second keyboard object
  // from being made.
  if (has && !self.keyboard_) {
    self.keyboard_ = wl_seat_get_keyboard(seat);
    // The unused events need handlers too, because libwayland aborts on an event whose handler is
    // null.
    static const wl_keyboard_listener listener = {
        .keymap = &CompositorKeymap::keymap,
        .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {},
        .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
    wl_keyboard_add_listener(self.keyboard_, &listener, &self);
  }
  // A seat without a keyboard keeps the last map: the next keyboard that
  // appears hands its own over.
}

// The descriptor belongs to this handler and is closed on every path, also when the format or size
// is refused. The size limit is 4 MiB, tested before anything is mapped.
void CompositorKeymap::keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  auto& self = *static_cast<CompositorKeymap*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= largestKeymap) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      // The text ends with its NUL.
      std::string_view text(static_cast<const char*>(mapped), size);
      // The announced size counts the NUL: 5 bytes for a text of 4.
      if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      // Replaces the whole set. A map that does not compile leaves the former one in place. The
      // text lies in the mapping, so it is parsed before the unmap.
      if (auto keysyms = keysymsOfKeymap(text)) self.keysyms_ = std::move(*keysyms);
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
}

// One round of reading, waiting at most waitMs for data. Requests made by a handler go out with
// the next round's flush, so a first map takes at least three rounds: globals, then capabilities,
// then the keymap.
void CompositorKeymap::update(int waitMs) {
  if (broken_) return;
  // Preparing fails while events are still queued, so they are dispatched first. Once it succeeds,
  // it must be matched by exactly one read or cancel.
  while (wl_display_prepare_read(display_) != 0)
    if (wl_display_dispatch_pending(display_) < 0) {
      broken_ = true;
      return;
    }
  wl_display_flush(display_);
  pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
  if (::poll(&ready, 1, waitMs) > 0) {
    if (wl_display_read_events(display_) < 0) broken_ = true;
  } else {
    wl_display_cancel_read(display_);
  }
  // Reading only queues the events; the handlers run here.
  if (!broken_ && wl_display_dispatch_pending(display_) < 0) broken_ = true;
}

// Empty means that no map is known yet, which is not the same as false, a known map without this
// keysym.
std::optional<bool> CompositorKeymap::types(std::uint32_t keysym) {
  update();
  if (!keysyms_) return std::nullopt;
  return keysyms_->contains(keysym);
}

}  // namespace platform::wayland
