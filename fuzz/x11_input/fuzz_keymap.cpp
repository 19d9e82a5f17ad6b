// The keymap the X server hands over, as the keyboard reads the current
// layout from it: any keymap text xkbcommon compiles, on any layout index,
// gives a map whose strokes each type one usable character on a real key
// code, and whose shortcut keys are letters and digits only.
#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/x11_input/x11_keyboard.hpp"

// libxkbcommon loses a few bytes on some keymaps it refuses; its frames
// only show with the slow unwinder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libxkbcommon.so"; }

namespace {

xkb_context* context() {
  static xkb_context* made = [] {
    auto* c = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    xkb_context_set_log_level(c, XKB_LOG_LEVEL_CRITICAL);
    return c;
  }();
  return made;
}

bool isShortcutName(const std::string& name) {
  return name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || !context()) return 0;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context(), reinterpret_cast<const char*>(data + 1), size - 1,
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return 0;
  const auto map = platform::x11input::layoutMapOf(keymap, data[0] % 5, "fuzz");
  xkb_keymap_unref(keymap);
  if (!map) return 0;
  for (const auto& [character, stroke] : map->strokes)
    if (!input::KeyboardLayoutMap::isUsableCharacter(character) || stroke.keyCode < 8 || stroke.keyCode > 255)
      std::abort();
  for (const auto& [name, code] : map->shortcutKeys)
    if (!isShortcutName(name) || code < 8 || code > 255) std::abort();
  return 0;
}
