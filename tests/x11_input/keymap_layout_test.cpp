// The layout map read from a keymap as the X server may hand it over.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "platform/linux/x11_input/x11_keyboard.hpp"

namespace {

using input::KeyModifiers;
using Stroke = input::KeyboardLayoutMap::Stroke;

// Key code 3 lies below X's key codes and types "z"; the rest are ordinary.
constexpr const char* keymapText = R"(xkb_keymap {
  xkb_keycodes { minimum = 1; maximum = 255; <LOW> = 3; <AE01> = 10; <AD01> = 24; <LFSH> = 50; };
  xkb_types {
    type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; };
    type "TWO_LEVEL" { modifiers = Shift; map[Shift] = Level2; level_name[Level1] = "Base"; level_name[Level2] = "Shift"; };
  };
  xkb_compatibility { interpret Any+AnyOf(all) { action = SetMods(modifiers=modMapMods,clearLocks); }; };
  xkb_symbols {
    key <LOW> { type = "TWO_LEVEL", [ z, Z ] };
    key <AE01> { [ 1, exclam ] };
    key <AD01> { type = "TWO_LEVEL", [ q, Q ] };
    key <LFSH> { [ Shift_L ] };
    modifier_map Shift { <LFSH> };
  };
};)";

TEST(KeymapLayout, StrokesUseOnlyKeyCodesXTestCanPost) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), xkb_context_unref);
  ASSERT_TRUE(context);
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), keymapText, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  ASSERT_TRUE(keymap);

  const auto map = platform::x11input::layoutMapOf(keymap.get(), 0, "test#0");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->sourceID, "test#0");
  const std::pair<const char*, Stroke> expected[] = {
      {"q", {24, KeyModifiers{}}},
      {"Q", {24, KeyModifiers::shift}},
      {"1", {10, KeyModifiers{}}},
      {"!", {10, KeyModifiers::shift}},
  };
  for (const auto& [character, stroke] : expected) {
    ASSERT_TRUE(map->strokes.contains(character)) << character;
    EXPECT_EQ(map->strokes.at(character), stroke) << character;
  }
  EXPECT_FALSE(map->strokes.contains("z"));
  EXPECT_FALSE(map->shortcutKeys.contains("z"));
  EXPECT_EQ(map->shortcutKeys.at("q"), 24);
}

}  // namespace
