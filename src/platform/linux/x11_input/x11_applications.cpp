/*
 * Turns the window manager's client list into application records, scales window icons to one
 * fixed size and asks for windows to be activated. Lists of property values come through
 * cardinals, which yields an empty vector for a missing or mistyped property, so callers test for
 * emptiness instead of handling errors. Names from .desktop files are cached for the life of the
 * object. Activation is asynchronous: activate sends a request, then checkActivation polls through
 * the scheduler until the window is active or the time is up.
 */
#include "platform/linux/x11_input/x11_applications.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/png_writer.hpp"
#include "platform/linux/x11_input/x11_input_support.hpp"

namespace platform::x11input {
namespace {

constexpr long maxClients = 1024;
// Counted in 32-bit items: 1,048,576 of them, or 4 MiB of property data. A longer value is cut
// there, and iconRGBA then stops at the icon that no longer fits.
constexpr long maxIconWords = 1 << 20;
constexpr std::uint32_t iconSize = 64;

// A property of 32-bit items, as Xlib's longs. Empty when absent.
std::vector<unsigned long> cardinals(Display* d, Window w, Atom property, Atom type, long maxItems) {
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, property, 0, maxItems, False, type, &actualType, &format, &items, &after, &data) !=
      Success)
    return out;
  // Xlib delivers 32-bit items as an array of long, which is 8 bytes wide on 64-bit Linux, so
  // reading them as 32-bit integers would be wrong. With a type mismatch the server sends no
  // items.
  if (data && format == 32 && actualType == type) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + items);
  }
  if (data) XFree(data);
  return out;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Only plain file names may be looked up as .desktop files.
bool isSafeFileName(const std::string& s) {
  // The class is text set by another program. Without slashes or a leading dot, a name such as
  // "../x" can't lead out of the folder it is appended to.
  if (s.empty() || s.size() > 200 || s[0] == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Ordered by precedence, the user's folder first, so a user's own entry wins over the system's.
// HOME counts only when XDG_DATA_HOME is unset or empty. With just HOME=/home/u set, the result is
// /home/u/.local/share/applications, /usr/local/share/applications and /usr/share/applications.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
    folders.push_back(std::string(home) + "/applications");
  else if (const char* h = std::getenv("HOME"); h && *h)
    folders.push_back(std::string(h) + "/.local/share/applications");
  std::string dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) dirs = d;
  std::stringstream stream(dirs);
  for (std::string dir; std::getline(stream, dir, ':');)
    if (!dir.empty()) folders.push_back(dir + "/applications");
  return folders;
}

// A file that can't be opened and one without a usable name give the same answer, so the search
// goes on to the next candidate.
std::optional<std::string> nameInDesktopFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return desktopEntryName(file);
}

}  // namespace

std::vector<std::uint8_t> iconRGBA(std::span<const unsigned long> data) {
  // Pick the smallest icon of at least 64 × 64, else the largest.
  std::size_t best = data.size(), bestArea = 0;
  bool bestBigEnough = false;
  for (std::size_t i = 0; i + 2 <= data.size();) {
    const auto w = data[i], h = data[i + 1];
    // The limit on each side keeps w * h at 16,777,216 or less, so it can't overflow before the
    // comparison with what is left. A bad entry ends the walk, because the next one's position
    // depends on its size, but icons found earlier still count.
    if (w == 0 || h == 0 || w > 4096 || h > 4096 || w * h > data.size() - i - 2) break;
    const std::size_t area = w * h;
    const bool bigEnough = w >= iconSize && h >= iconSize;
    // With square icons of 32, 128, 64 and 256 in that order, 32 is taken as the first, 128
    // replaces it by being big enough, 64 replaces that by being smaller, and 256 is passed over.
    if (best == data.size() || (bigEnough && (!bestBigEnough || area < bestArea)) ||
        (!bigEnough && !bestBigEnough && area > bestArea)) {
      best = i;
      bestArea = area;
      bestBigEnough = bigEnough;
    }
    i += 2 + area;
  }
  if (best == data.size()) return {};
  const auto w = data[best], h = data[best + 1];
  const unsigned long* pixels = data.data() + best + 2;
  std::vector<std::uint8_t> rgba(iconSize * iconSize * 4);
  for (std::uint32_t y = 0; y < iconSize; ++y) {
    for (std::uint32_t x = 0; x < iconSize; ++x) {
      // Average the source pixels under this one (one pixel when enlarging).
      const std::size_t x0 = x * w / iconSize, x1 = std::max<std::size_t>(x0 + 1, (x + 1) * w / iconSize);
      // From a height of 128, output row 5 averages source rows 10 and 11. From a height of 16,
      // both bounds for row 5 come to 1, and the max widens the range to the single row 1, so n
      // below is never zero.
      const std::size_t y0 = y * h / iconSize, y1 = std::max<std::size_t>(y0 + 1, (y + 1) * h / iconSize);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::size_t sy = y0; sy < y1; ++sy) {
        for (std::size_t sx = x0; sx < x1; ++sx) {
          // The pixel is in the low 32 bits of the long; the cast drops the rest.
          const auto argb = static_cast<std::uint32_t>(pixels[sy * w + sx]);
          const std::uint32_t a = argb >> 24;
          // Colours are weighted by alpha so that clear pixels don't darken the edges. Opaque red
          // beside transparent black sums to 65025 red and 255 alpha: red stays 65025 / 255 = 255,
          // while alpha becomes 255 / 2 = 127.
          sum[0] += ((argb >> 16) & 0xFF) * a;
          sum[1] += ((argb >> 8) & 0xFF) * a;
          sum[2] += (argb & 0xFF) * a;
          sum[3] += a;
        }
      }
      const std::uint64_t n = (x1 - x0) * (y1 - y0);
      auto* out = &rgba[(y * iconSize + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = sum[3] ? static_cast<std::uint8_t>(sum[c] / sum[3]) : 0;
      out[3] = static_cast<std::uint8_t>(sum[3] / n);
    }
  }
  return rgba;
}

std::optional<std::string> desktopEntryName(std::istream& text) {
  bool inEntry = false;
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line[0] == '[') {
      // Only the exact header opens the group, so the Name lines of other groups, such as desktop
      // actions, are passed over.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    // Translated keys like "Name[de]=" don't match this prefix. A name that fails the checks below
    // doesn't end the search.
    if (inEntry && line.rfind("Name=", 0) == 0) {
      auto name = line.substr(5);
      if (!name.empty() && name.size() <= 256 && isValidUTF8(name)) return name;
    }
  }
  return std::nullopt;
}

X11RunningApplications::X11RunningApplications(X11InputDisplay& display, input::InputScheduler& scheduler)
    : display_(display), scheduler_(scheduler), alive_(std::make_shared<X11RunningApplications*>(this)) {}

X11RunningApplications::~X11RunningApplications() = default;

// Misses are cached as well, so the folders are searched once per class and an entry installed
// later isn't noticed by this object. Both spellings are tried in one folder before the next, so
// folder order outranks spelling: for class "Editor", editor.desktop in the user's folder wins
// over Editor.desktop in a system one.
std::optional<std::string> X11RunningApplications::desktopName(const std::string& windowClass) {
  if (auto it = names_.find(windowClass); it != names_.end()) return it->second;
  std::optional<std::string> name;
  if (isSafeFileName(windowClass)) {
    std::string lower = windowClass;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& folder : applicationFolders()) {
      for (const auto& base : {windowClass, lower}) {
        if ((name = nameInDesktopFile(folder + "/" + base + ".desktop"))) break;
      }
      if (name) break;
    }
  }
  names_.emplace(windowClass, name);
  return name;
}

// Makes one record per client window, so windows of one class share their identifier, their name
// and, after the last loop, the active mark.
std::vector<input::RunningApplication> X11RunningApplications::runningApplications() {
  Display* d = display_.display();
  const Window root = display_.root();
  const auto clients = cardinals(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW, maxClients);
  const auto active = cardinals(d, root, atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
  const Atom typeAtom = atom(d, "_NET_WM_WINDOW_TYPE"), normal = atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
  const Atom stateAtom = atom(d, "_NET_WM_STATE"), skipTaskbar = atom(d, "_NET_WM_STATE_SKIP_TASKBAR");
  const Atom pidAtom = atom(d, "_NET_WM_PID");

  std::vector<input::RunningApplication> apps;
  std::string activeClass;
  for (unsigned long window : clients) {
    input::RunningApplication app;
    app.handle = window;
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, window, &hint)) {
      // Xlib allocates both strings, so they are freed here once the class is copied. A class that
      // isn't valid UTF-8 leaves the identifier empty, and the name with it.
      if (hint.res_class && isValidUTF8(hint.res_class)) app.bundleIdentifier = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    const auto types = cardinals(d, window, typeAtom, XA_ATOM, 16);
    const auto states = cardinals(d, window, stateAtom, XA_ATOM, 32);
    // A window that states no type counts as a normal one. Otherwise only the first type listed
    // decides, even if the normal type follows it.
    app.isRegular = (types.empty() || types.front() == normal) &&
                    std::find(states.begin(), states.end(), skipTaskbar) == states.end();
    const auto pid = cardinals(d, window, pidAtom, XA_CARDINAL, 1);
    // The host's own windows stay in the list but are never regular.
    if (!pid.empty() && pid.front() == static_cast<unsigned long>(::getpid())) app.isRegular = false;
    if (!app.bundleIdentifier.empty()) {
      app.name = desktopName(app.bundleIdentifier).value_or(app.bundleIdentifier);
      // An active window without a class leaves activeClass empty, and then no record is marked
      // active.
      if (!active.empty() && active.front() == window) activeClass = app.bundleIdentifier;
    }
    apps.push_back(std::move(app));
  }
  // An application is active when any of its windows is.
  for (auto& app : apps) app.isActive = !activeClass.empty() && app.bundleIdentifier == activeClass;
  return apps;
}

protocol::Bytes X11RunningApplications::iconPNG(const input::RunningApplication& application) {
  Display* d = display_.display();
  const auto data = cardinals(d, application.handle, atom(d, "_NET_WM_ICON"), XA_CARDINAL, maxIconWords);
  auto rgba = iconRGBA(data);
  if (rgba.empty()) return {};
  return encodePNG(iconSize, iconSize, rgba);
}

void X11RunningApplications::activate(const input::RunningApplication& application, std::function<void(bool)> done) {
  Display* d = display_.display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  // The event names the window to activate but is sent to the root window, with the masks under
  // which a window manager listens there.
  event.xclient.window = application.handle;
  event.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the request of the user
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, display_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(d);
  // The first check runs at once, so for a window that is already active, done is called before
  // activate returns.
  checkActivation(application.handle, 0, std::move(done));
}

void X11RunningApplications::checkActivation(unsigned long window, std::uint64_t waited,
                                             std::function<void(bool)> done) {
  Display* d = display_.display();
  const auto active = cardinals(d, display_.root(), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
  if (!active.empty() && active.front() == window) {
    done(true);
    return;
  }
  // Tested after the property is read, so the last poll can still succeed. `waited` adds up the
  // requested delays, not measured time: 500 ms in steps of 25 ms makes up to 21 reads.
  if (waited >= activationTimeout) {
    done(false);
    return;
  }
  // alive_ is the only lasting owner of this pointer. Once the object is destroyed the lock fails,
  // the polling ends, and done is not called.
  std::weak_ptr<X11RunningApplications*> weak = alive_;
  scheduler_.callAfter(activationPoll, [weak, window, waited, done = std::move(done)]() mutable {
    if (auto alive = weak.lock()) (*alive)->checkActivation(window, waited + activationPoll, std::move(done));
  });
}

}  // namespace platform::x11input
