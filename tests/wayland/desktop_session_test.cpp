/*
 * Checks, from tables of inputs and expected results, how the kind of session is chosen from two
 * environment values, which keysym a character becomes, and which keysyms a keymap's text can
 * produce. None of it needs a running compositor, as keymapOf builds the keymaps as text. Each
 * loop names its row with SCOPED_TRACE, so a failure tells which row it came from.
 */
#include "platform/linux/wayland/desktop_session.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/linux/wayland/compositor_keymap.hpp"
#include "platform/linux/wayland/portal_desktop.hpp"

namespace {

using platform::wayland::DesktopSessionKind;

TEST(DesktopSessionKind, TheLoginSessionsWordComesBeforeTheDisplaysInTheEnvironment) {
  struct Case {
    std::optional<std::string_view> sessionType;
    std::optional<std::string_view> waylandDisplay;
    DesktopSessionKind kind;
  };
  // A session type of "x11" wins over a display of "wayland-0". With no session type, "wayland-0"
  // alone gives wayland, and with neither value the answer is x11.
  const Case cases[] = {
      {"wayland", std::nullopt, DesktopSessionKind::wayland},
      {"wayland", "wayland-0", DesktopSessionKind::wayland},
      {"x11", "wayland-0", DesktopSessionKind::x11},
      {"tty", std::nullopt, DesktopSessionKind::x11},
      {std::nullopt, "wayland-0", DesktopSessionKind::wayland},
      {"", "wayland-0", DesktopSessionKind::wayland},
      {std::nullopt, "", DesktopSessionKind::x11},
      {std::nullopt, std::nullopt, DesktopSessionKind::x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sessionType.value_or("(none)") << " / " << c.waylandDisplay.value_or("(none)"));
    EXPECT_EQ(platform::wayland::desktopSessionKind(c.sessionType, c.waylandDisplay), c.kind);
  }
}

TEST(PortalKeysyms, TextBecomesTheKeysymsTheCompositorTypesInItsOwnLayout) {
  struct Case {
    char32_t codePoint;
    std::int32_t keysym;
  };
  // Latin-1 characters keep their code (U+00E9 is 0xe9), while newline and tab become the Return
  // and Tab keys. U+0416 has an older keysym of its own, 0x6f6; a character without one gets its
  // code point plus 0x01000000, so U+1F600 becomes 0x0101f600.
  const Case cases[] = {
      {U'a', 0x61}, {U'~', 0x7e}, {U'\u00e9', 0xe9}, {U'\n', 0xff0d}, {U'\t', 0xff09},
      {U'\u20ac', 0x20ac}, {U'\u0416', 0x6f6}, {U'\U0001F600', 0x0101f600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
    EXPECT_EQ(platform::wayland::keysymOf(c.codePoint), c.keysym);
  }
}

// A keyboard map as a compositor hands it over, whole in itself.
std::string keymapOf(const std::string& symbols) {
  return R"(xkb_keymap {
  xkb_keycodes "test" { minimum = 8; maximum = 255; <AC01> = 38; <AC02> = 39; };
  xkb_types "test" {
    type "ONE_LEVEL" { modifiers = none; map[none] = Level1; level_name[Level1] = "Any"; };
    type "TWO_LEVEL" { modifiers = Shift; map[Shift] = Level2; level_name[Level1] = "Base"; level_name[Level2] = "Shift"; };
  };
  xkb_compatibility "test" { };
  xkb_symbols "test" { )" + symbols + R"( };
};)";
}

TEST(CompositorKeymap, TheKeysymsOfAMapAreEveryLevelOfEveryKey) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::set<std::uint32_t>> keysyms;
  };
  // A two-level key adds both its plain and its Shift keysym, so two of them give four values.
  // Text that does not parse gives no set, which is not the same as an empty one.
  const Case cases[] = {
      {"one level", keymapOf("key <AC01> { [ a ] };"), std::set<std::uint32_t>{0x61}},
      {"two levels on two keys", keymapOf("key <AC01> { type = \"TWO_LEVEL\", [ a, A ] }; key <AC02> { type = \"TWO_LEVEL\", [ eacute, Eacute ] };"),
       std::set<std::uint32_t>{0x61, 0x41, 0xe9, 0xc9}},
      {"not a keyboard map", "xkb_keymap { nonsense", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::wayland::keysymsOfKeymap(c.text), c.keysyms);
  }
}

}  // namespace
