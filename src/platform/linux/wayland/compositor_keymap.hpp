#pragma once
// The keysyms the compositor's keyboard map can type, read as any Wayland
// client reads it: from the seat's keyboard. A compositor asked for a
// keysym its map lacks types nothing and says nothing (GNOME), so text is
// checked against this before it goes. Host thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

namespace platform::wayland {

// The keysyms of every key and level of an XKB keymap in its text form;
// none when the text is not a keymap.
std::optional<std::set<std::uint32_t>> keysymsOfKeymap(std::string_view keymap);

class CompositorKeymap {
 public:
  // Connects to the session's Wayland display (WAYLAND_DISPLAY) and waits
  // a moment for the map; none when there is no display to reach.
  static std::unique_ptr<CompositorKeymap> connect();
  ~CompositorKeymap();
  CompositorKeymap(const CompositorKeymap&) = delete;
  CompositorKeymap& operator=(const CompositorKeymap&) = delete;

  // Whether the map types `keysym`; none while no keyboard has handed its
  // map over (a headless seat has one only once a keyboard exists).
  std::optional<bool> types(std::uint32_t keysym);

 private:
  CompositorKeymap() = default;
  // Reads whatever the compositor sent, waiting for it at most `waitMs`.
  void update(int waitMs = 0);

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
  static void seatName(void*, wl_seat*, const char*) {}
  static void keymap(void* data, wl_keyboard* keyboard, std::uint32_t format, std::int32_t fd, std::uint32_t size);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  bool broken_ = false;
  std::optional<std::set<std::uint32_t>> keysyms_;
};

}  // namespace platform::wayland
