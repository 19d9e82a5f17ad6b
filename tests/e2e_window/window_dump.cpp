/*
 * Reads the JSON tree a host writes out, and drives or inspects an X display for tests. Each
 * public function that needs the display opens its own connection by name and closes it before
 * returning, so no connection is kept between calls. The input functions sync before closing, so
 * the server has processed their requests when they return, though the application may still have
 * to react. The lookups give pointers into the caller's tree, which must outlive them.
 */
#include "e2e_window/window_dump.hpp"

#include <cstdlib>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>
#include <chrono>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace e2e_window {

std::optional<nlohmann::json> readDump(const std::filesystem::path& dump) {
  std::ifstream in(dump);
  if (!in) return std::nullopt;
  // With exceptions turned off the parser marks bad input as discarded, so an empty or cut-off
  // file gives none and the caller can read again.
  auto tree = nlohmann::json::parse(in, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  return tree;
}

const nlohmann::json* dumpItem(const nlohmann::json& tree, const std::string& name, int role) {
  // The tree is const, so indexing cannot add a missing key: "items" must be there, and each item
  // needs a name and a role.
  for (const auto& i : tree["items"])
    if (i["name"] == name && i["role"] == role) return &i;
  return nullptr;
}

const nlohmann::json* dumpItemStartingWith(const nlohmann::json& tree, const std::string& prefix, int role) {
  // An empty prefix matches any name and so gives the first item of the role.
  for (const auto& i : tree["items"])
    if (i["role"] == role && i["name"].get<std::string>().starts_with(prefix)) return &i;
  return nullptr;
}

namespace {

// The first top-level window titled `title` (viewable only, when asked);
// None when there is none.
Window windowNamed(Display* display, const std::string& title, bool viewable) {
  Window target = None;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are listed, from the bottom of the stack up, so of two
  // windows with the same title the lower one is taken.
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && target == None; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name && (!viewable || (XGetWindowAttributes(display, children[i], &attributes) &&
                                          attributes.map_state == IsViewable)))
        target = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return target;
}

}  // namespace

bool closeWindowNamed(const std::string& displayName, const std::string& title) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  bool sent = false;
  // An unmapped window can be asked too. True means that the request was sent, not that the window
  // has closed.
  if (const Window target = windowNamed(display, title, false); target != None) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the data as longs: the protocol atom first, then a timestamp.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(display, target, False, NoEventMask, &event) != 0;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

bool focusWindowNamed(const std::string& displayName, const std::string& title) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  // Setting the focus to a window that is not viewable is a BadMatch error, so only viewable ones
  // are looked up. With None the server drops key events until a focus is set again.
  const Window target = title.empty() ? None : windowNamed(display, title, true);
  const bool found = title.empty() || target != None;
  if (found) XSetInputFocus(display, target, RevertToNone, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return found;
}

bool resizeWindowNamed(const std::string& displayName, const std::string& title, int width, int height) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  const Window target = windowNamed(display, title, true);
  // Both sizes must be above zero, as X answers a zero with a BadValue error.
  if (target != None) XResizeWindow(display, target, unsigned(width), unsigned(height));
  XSync(display, False);
  XCloseDisplay(display);
  return target != None;
}

bool clickItem(const std::string& displayName, const nlohmann::json& item, unsigned button) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  // Halves round down: an item at x 100 with width 51 is clicked at 125. The position is used as a
  // screen coordinate.
  const int x = item["x"].get<int>() + item["width"].get<int>() / 2;
  const int y = item["y"].get<int>() + item["height"].get<int>() / 2;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // The last argument is a delay in milliseconds before the event, so the button goes down 20 ms
  // after the move and up 40 ms later.
  XTestFakeButtonEvent(display, button, True, 20);
  XTestFakeButtonEvent(display, button, False, 40);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool scrollAt(const std::string& displayName, int x, int y, int notches) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // Buttons 4 and 5 are the wheel's up and down.
  const unsigned button = notches < 0 ? 4 : 5;
  // One notch is one press and release: -3 gives three of button 4, and 0 only moves the pointer.
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(display, button, True, 20);
    XTestFakeButtonEvent(display, button, False, 20);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

std::vector<Rgb> screenPixels(const std::string& displayName, const std::vector<std::pair<int, int>>& points) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return {};
  std::vector<Rgb> out;
  for (const auto& [x, y] : points) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    Rgb rgb;
    if (image) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      // Takes the pixel as 8 bits each of red, green and blue from bit 16 down: 0xFF8000 gives
      // 255, 128, 0.
      rgb = {int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
      XDestroyImage(image);
    }
    // A point whose image could not be read still adds a black entry, so the result stays in step
    // with `points`.
    out.push_back(rgb);
  }
  XCloseDisplay(display);
  return out;
}

bool holdKey(const std::string& displayName, const std::string& keysym, bool down) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  // Nothing here lets a pressed key go again, so a call with `down` needs a later one without it.
  if (code != 0) XTestFakeKeyEvent(display, code, down ? True : False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  return code != 0;
}

bool typeText(const std::string& displayName, const std::string& text) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  bool typed = true;
  for (char c : text) {
    // Latin-1 keysyms equal their character codes. The cast keeps a char above 127 from turning
    // negative.
    const KeySym sym = c == '\n' ? XK_Return : c == '\b' ? XK_BackSpace : KeySym(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) {
      // The characters before this one have already been typed when false is returned.
      typed = false;
      break;
    }
    // Level 0 is what the key gives without Shift: for 'A' that is 'a', so Shift is held, while
    // 'a' itself needs none.
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, code, True, 10);
    XTestFakeKeyEvent(display, code, False, 10);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  XCloseDisplay(display);
  return typed;
}

std::vector<std::string> readQrCodes(const std::string& displayName, const std::filesystem::path& shot) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return {};
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image) {
    // The stream closes at the end of this block, which must come before zbarimg opens the file,
    // or the last buffered pixels could be missing.
    std::ofstream out(shot, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const char rgb[3] = {char((pixel >> 16) & 0xFF), char((pixel >> 8) & 0xFF), char(pixel & 0xFF)};
        out.write(rgb, 3);
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  std::string output;
  if (FILE* reader = ::popen(("zbarimg --raw -q '" + shot.string() + "' 2>/dev/null").c_str(), "r")) {
    std::array<char, 512> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), reader)) output.append(chunk.data(), n);
    ::pclose(reader);
  }
  std::vector<std::string> codes;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = output.find('\n', start);
    // The output "abc\n\ndef" gives "abc" and "def": the empty line is skipped, and the last piece
    // counts even without a newline.
    const auto line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) codes.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return codes;
}

}  // namespace e2e_window
