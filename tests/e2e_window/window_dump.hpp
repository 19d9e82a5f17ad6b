#pragma once
// What the window end-to-end tests share: the accessibility tree the host
// writes out for tests, read back, and a real click at a place it names.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

namespace e2e_window {

// The accessible roles the tree gives its items: Qt's values, named here so
// that the tests need no Qt.
struct AccessibleRoles {
  static constexpr int menuItemRole = 0x0C;
  static constexpr int dialogRole = 0x12;
  static constexpr int rowRole = 0x1C;
  static constexpr int linkRole = 0x1E;
  static constexpr int listItemRole = 0x22;
  static constexpr int pageTabRole = 0x25;
  static constexpr int graphicRole = 0x28;
  static constexpr int staticTextRole = 0x29;
  static constexpr int editableRole = 0x2A;
  static constexpr int buttonRole = 0x2B;
  static constexpr int checkBoxRole = 0x2C;
  static constexpr int headingRole = 0x414;
};

// Where the window's sidebar ends and its page begins, from the window's left.
inline constexpr int sidebarWidth = 250;

// The last tree the host wrote; none while there is none or it is half written.
std::optional<nlohmann::json> readDump(const std::filesystem::path& dump);

// The first tree that passes `test` within `limit`.
template <typename Test>
std::optional<nlohmann::json> untilDump(const std::filesystem::path& dump, Test test,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto tree = readDump(dump); tree && test(*tree)) return tree;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The item of exactly this name and accessible role.
const nlohmann::json* dumpItem(const nlohmann::json& tree, const std::string& name, int role);
// The first item of this accessible role whose name starts with `prefix`.
const nlohmann::json* dumpItemStartingWith(const nlohmann::json& tree, const std::string& prefix, int role);

// A click of `button` (1 the left, 3 the right) at the middle of `item`,
// through the X server of `display`; false when that display does not open.
bool clickItem(const std::string& display, const nlohmann::json& item, unsigned button = 1);

// Turns the mouse wheel `notches` steps down (up when negative) with the
// pointer at (x, y), through the X server of `display`; false when that
// display does not open.
bool scrollAt(const std::string& display, int x, int y, int notches);

// Asks the top-level window titled `title` to close, as a window manager's
// close button does; false when the display does not open or has no such
// window.
bool closeWindowNamed(const std::string& display, const std::string& title);

// Gives the X input focus to the top-level window titled `title`, as a
// window manager does when the person switches to it, or to no window at all
// for an empty title (the person went to another program); false when the
// display does not open or has no such window.
bool focusWindowNamed(const std::string& display, const std::string& title);

// Resizes the viewable top-level window titled `title`, as the person
// dragging its edge does; false when the display does not open or has no
// such window.
bool resizeWindowNamed(const std::string& display, const std::string& title, int width, int height);

struct Rgb {
  int red = 0, green = 0, blue = 0;
};
// What the X server of `display` shows at each of `points` (screen
// coordinates); empty when the display does not open.
std::vector<Rgb> screenPixels(const std::string& display, const std::vector<std::pair<int, int>>& points);

// Presses (or releases) the key of an X keysym name ("Alt_L") through the
// X server of `display`; false when that display does not open or has no
// such key.
bool holdKey(const std::string& display, const std::string& keysym, bool down);

// Types `text` through the X server of `display`, key by key, with Shift
// where the keymap needs it ('\n' is Return, '\b' BackSpace); false when the
// display does not open or a character has no key.
bool typeText(const std::string& display, const std::string& text);

// Every QR code on the whole screen of `display`, as a phone's camera pointed
// at it would read them: the screen goes to `shot` and through zbarimg.
std::vector<std::string> readQrCodes(const std::string& display, const std::filesystem::path& shot);

}  // namespace e2e_window
