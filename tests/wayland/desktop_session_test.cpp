#include "platform/linux/wayland/desktop_session.hpp"

#include <gtest/gtest.h>

#include "platform/linux/wayland/portal_desktop.hpp"

namespace {

using platform::wayland::DesktopSessionKind;

TEST(DesktopSessionKind, TheLoginSessionsWordComesBeforeTheDisplaysInTheEnvironment) {
  struct Case {
    std::optional<std::string_view> sessionType;
    std::optional<std::string_view> waylandDisplay;
    DesktopSessionKind kind;
  };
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
  const Case cases[] = {
      {U'a', 0x61}, {U'~', 0x7e}, {U'\u00e9', 0xe9}, {U'\n', 0xff0d}, {U'\t', 0xff09},
      {U'\u20ac', 0x010020ac}, {U'\U0001F600', 0x0101f600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
    EXPECT_EQ(platform::wayland::keysymOf(c.codePoint), c.keysym);
  }
}

}  // namespace
