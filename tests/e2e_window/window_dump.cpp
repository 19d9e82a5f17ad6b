#include "e2e_window/window_dump.hpp"

#include <fstream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace e2e_window {

std::optional<nlohmann::json> readDump(const std::filesystem::path& dump) {
  std::ifstream in(dump);
  if (!in) return std::nullopt;
  auto tree = nlohmann::json::parse(in, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  return tree;
}

const nlohmann::json* dumpItem(const nlohmann::json& tree, const std::string& name, int role) {
  for (const auto& i : tree["items"])
    if (i["name"] == name && i["role"] == role) return &i;
  return nullptr;
}

bool clickItem(const std::string& displayName, const nlohmann::json& item) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  const int x = item["x"].get<int>() + item["width"].get<int>() / 2;
  const int y = item["y"].get<int>() + item["height"].get<int>() / 2;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, 20);
  XTestFakeButtonEvent(display, 1, False, 40);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool holdKey(const std::string& displayName, const std::string& keysym, bool down) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code != 0) XTestFakeKeyEvent(display, code, down ? True : False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  return code != 0;
}

}  // namespace e2e_window
