/*
 * Presents a portal session's streams and input devices as displays, a capture source and an input
 * sink. attach() replaces the session and stream list together under lock_, and the capture
 * callbacks take the same lock to turn a display number into a node and to open a PipeWire
 * connection. Posted events check the granted devices first, then go out through the session as
 * evdev codes, keysyms or stream-relative positions. Display numbers are stream indexes plus one
 * throughout, so the order of streams_ ties the lists, bounds and capture together.
 */
#include "platform/linux/wayland/portal_desktop.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11/x11_pointer_platform.hpp"
#include "platform/log.hpp"
#include "platform/png_writer.hpp"

namespace platform::wayland {
namespace {

// evdev codes (linux/input-event-codes.h).
constexpr std::int32_t buttonLeft = 0x110;
constexpr std::int32_t buttonRight = 0x111;
constexpr std::int32_t keyLeftControl = 29;
constexpr std::int32_t keyLeftShift = 42;
constexpr std::int32_t keyLeftAlt = 56;
constexpr std::int32_t keyRightAlt = 100;  // the third level on most layouts

constexpr std::uint32_t verticalAxis = 0;
constexpr std::uint32_t horizontalAxis = 1;

// Letters in alphabetical order at their US positions, digits 0 to 9.
constexpr std::array<std::uint16_t, 26> letterKeys = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Zero sits after nine on the key row, so its code 11 comes first here: digit 0 gives 11, digit 1
// gives 2.
constexpr std::array<std::uint16_t, 10> digitKeys = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Decodes UTF-8, skipping malformed bytes.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte matches none
    // of them and gets 0.
    int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + std::size_t(length) > text.size()) {
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits. For E2 82 AC the length is 3 and the mask 0x0F, so the
    // value goes 0x2, 0x82, 0x20AC, the euro sign.
    char32_t value = length == 1 ? c : c & (0xFF >> (length + 1));
    bool ok = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
      ok = ok && (next >> 6) == 0x2;
      value = (value << 6) | (next & 0x3F);
    }
    // After a bad continuation byte only the lead is skipped, so a valid character that starts
    // inside the broken sequence is still found.
    i += ok ? std::size_t(length) : 1;
    if (ok) out.push_back(value);
  }
  return out;
}

// The session's Wayland display is there to be reached.
bool compositorReachable() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!display || !*display) return false;
  // An absolute WAYLAND_DISPLAY is the socket itself; a bare name is looked up in the runtime
  // directory, so wayland-0 under /run/user/1000 becomes /run/user/1000/wayland-0. A bare name
  // without that directory leaves the path empty, which counts as unreachable.
  const auto socket = *display == '/' ? std::filesystem::path(display)
                      : runtime       ? std::filesystem::path(runtime) / display
                                      : std::filesystem::path();
  // With an error code, a failed lookup reads as false instead of throwing.
  std::error_code error;
  return !socket.empty() && std::filesystem::exists(socket, error);
}

}  // namespace

// Joins the feed's last sighting with the place of the stream it names, and answers none when
// either is missing.
std::optional<protocol::Point> PortalPointer::currentLocation() {
  const auto seen = feed_->sighting();
  if (!seen) return std::nullopt;
  const auto stream = stream_(seen->node);
  // The feed outlives a session, so its last sighting may name a node that the current streams no
  // longer have.
  if (!stream) return std::nullopt;
  // The stream's pixels may be finer than the layout's (a scaled monitor).
  const double sx = seen->width > 0 && stream->width > 0 ? double(stream->width) / seen->width : 1.0;
  // A 3840 pixel wide picture of a stream 1920 wide gives a factor of 0.5, so a cursor at pixel
  // 1000 on a stream placed at 1920 is at 2420. An unknown size keeps the factor at 1 and avoids
  // dividing by zero.
  const double sy = seen->height > 0 && stream->height > 0 ? double(stream->height) / seen->height : 1.0;
  return protocol::Point{stream->x + seen->x * sx, stream->y + seen->y * sy};
}

std::optional<protocol::Bytes> PortalPointer::encodePNG(const video::CursorImage& image) {
  // Must come before the casts, which would turn a negative side into a huge unsigned one.
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  auto png = platform::encodePNG(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                                 platform::x11::straightRGBA(image));
  if (png.empty()) return std::nullopt;
  return png;
}

std::int32_t keysymOf(char32_t codePoint) {
  // Handled before the lookup, which would name a line feed by the Linefeed keysym instead of
  // Return.
  if (codePoint == '\n' || codePoint == '\r') return 0xFF0D;  // Return
  if (codePoint == '\t') return 0xFF09;                        // Tab
  // The keysym a keyboard map names it by (EuroSign, not U20AC), which is
  // the one a compositor finds in its map.
  if (const xkb_keysym_t named = xkb_utf32_to_keysym(codePoint); named != XKB_KEY_NoSymbol)
    return static_cast<std::int32_t>(named);
  return static_cast<std::int32_t>(0x01000000u | codePoint);
}

// The callbacks capture this and run long after construction. lock_, session_, streams_ and
// cursor_ are declared before capture_ and pointer_, so they are built earlier and destroyed later
// than the members that use them; keep that order.
PortalDesktop::PortalDesktop(PowerRequest power)
    : power_(std::move(power)),
      capture_([this]() -> std::optional<int> {
                 std::shared_ptr<PortalSession> session;
                 {
                   // Only the pointer is copied under the lock. The connection is opened outside
                   // it, so a slow portal doesn't hold up attach(), and the copy keeps the session
                   // alive if it is replaced meanwhile.
                   std::lock_guard guard(lock_);
                   session = session_;
                 }
                 if (!session) return std::nullopt;
                 auto fd = session->openPipeWireRemote();
                 if (!fd) return std::nullopt;
                 return *fd;
               },
               [this](std::uint32_t display) -> std::optional<std::uint32_t> {
                 std::lock_guard guard(lock_);
                 // Display 2 reads streams_[1]; 0 and numbers past the end name no stream.
                 if (display == 0 || display > streams_.size()) return std::nullopt;
                 return streams_[display - 1].nodeId;
               },
               cursor_),
      pointer_(cursor_, [this](std::uint32_t node) -> std::optional<PortalStream> {
        // The stream is returned as a copy, so the caller can use it after the lock is released
        // and the list has changed.
        std::lock_guard guard(lock_);
        for (const auto& s : streams_)
          if (s.nodeId == node) return s;
        return std::nullopt;
      }) {}

// A null session detaches: the stream list empties and input stops, since has() then answers
// false.
void PortalDesktop::attach(std::unique_ptr<PortalSession> session) {
  {
    std::lock_guard guard(lock_);
    // The grant has to be read before the next line moves the session away.
    streams_ = session ? session->grant().streams : std::vector<PortalStream>{};
    session_ = std::move(session);
  }
  // A new session's streams have not ended.
  capture_.forgetEndedSource();
  // A headless seat has no keyboard or pointer until a session's first
  // event makes one, and the events that make them are lost (GNOME): a
  // Shift tap and a motion by nothing are given up for them, so the phone's
  // first key and click arrive and the keyboard's map is handed out. Only a
  // real compositor (its display is there) is warmed up and asked for its map.
  if (session_ && compositorReachable()) {
    if (has(portalKeyboard)) tap(keyLeftShift);
    if (has(portalPointer)) (void)session_->pointerMotion(0, 0);
    // The map is fetched once and kept for later sessions; if connecting gave none, the next
    // attach tries again. It comes after the tap, which is what makes the keyboard exist.
    if (has(portalKeyboard) && !keymap_) keymap_ = CompositorKeymap::connect();
  }
  // Called last and without the lock, so a listener sees the new streams and can ask for capture
  // without blocking on lock_, which is not recursive.
  if (onChange_) onChange_();
}

PortalGrantNotes PortalDesktop::notes() const {
  if (!session_) return {};
  return portalGrantNotes(session_->offer(), session_->plan(), session_->grant().devices);
}

// No session counts as closed, and testing that first guards the call through the pointer at the
// end.
bool PortalDesktop::sessionClosed() { return !session_ || capture_.sourceEnded() || session_->closed(); }

bool PortalDesktop::hasScreenCaptureAccess() { return !streams_.empty(); }

void PortalDesktop::fetchShareableContent(std::function<void(video::ContentResult)> done) {
  video::ShareableContent content;
  // Reads streams_ without the lock, which is sound only on the host thread, the one that changes
  // it. The same goes for the other listings below.
  for (std::size_t i = 0; i < streams_.size(); ++i)
    content.displays.push_back({static_cast<std::uint32_t>(i + 1), streams_[i].width, streams_[i].height});
  // The answer is given before this method returns, so the caller must be ready for it at once.
  done(std::move(content));
}

std::vector<video::ScreenDescription> PortalDesktop::screens() {
  std::vector<video::ScreenDescription> out;
  for (std::size_t i = 0; i < streams_.size(); ++i) out.push_back({static_cast<std::uint32_t>(i + 1), 60});
  return out;
}

std::map<std::uint32_t, video::DisplayRect> PortalDesktop::displayBounds() {
  std::map<std::uint32_t, video::DisplayRect> out;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const auto& s = streams_[i];
    out[static_cast<std::uint32_t>(i + 1)] = {double(s.x), double(s.y), double(s.width), double(s.height)};
  }
  return out;
}

std::optional<input::DisplayLayout> PortalDesktop::displayLayout() {
  // Without streams there is no layout at all, rather than an empty one whose main display 1 would
  // have no bounds.
  if (streams_.empty()) return std::nullopt;
  input::DisplayLayout layout;
  layout.mainDisplay = 1;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const auto& s = streams_[i];
    layout.bounds[static_cast<std::uint32_t>(i + 1)] = {double(s.x), double(s.y), double(s.width), double(s.height)};
  }
  return layout;
}

std::vector<input::DisplayRect> PortalDesktop::activeDisplayBounds() {
  std::vector<input::DisplayRect> out;
  for (const auto& s : streams_) out.push_back({double(s.x), double(s.y), double(s.width), double(s.height)});
  return out;
}

std::optional<input::DisplayRect> PortalDesktop::mainDisplayBounds() {
  if (streams_.empty()) return std::nullopt;
  const auto& s = streams_.front();
  return input::DisplayRect{double(s.x), double(s.y), double(s.width), double(s.height)};
}

// Finds the stream under a desktop point, moves the pointer there, then presses or releases, so a
// click lands at its own position. Kinds other than down and up just move.
void PortalDesktop::postMouse(input::PointerEventKind kind, protocol::MouseButton button, protocol::Point at, int) {
  // The portal places the pointer on a stream, in that stream's pixels.
  const PortalStream* on = nullptr;
  // Right and bottom edges are exclusive: with two 1920 wide monitors side by side, x = 1920
  // belongs to the second. If streams overlap, the last match is taken.
  for (const auto& s : streams_)
    if (at.x >= s.x && at.y >= s.y && at.x < s.x + s.width && at.y < s.y + s.height) on = &s;
  // A point outside every monitor is sent relative to the first stream, so its offsets may be
  // negative or exceed that stream's size.
  if (!on && !streams_.empty()) on = &streams_.front();
  // has() is false without a session, so this check also protects the calls through session_
  // below.
  if (!on || !has(portalPointer)) return;
  (void)session_->pointerMotionAbsolute(on->nodeId, at.x - on->x, at.y - on->y);
  // Remembers the position asked for, which currentLocation() reports; it is not read back from
  // the compositor.
  location_ = at;
  const std::int32_t code = button == protocol::MouseButton::right ? buttonRight : buttonLeft;
  if (kind == input::PointerEventKind::down) (void)session_->pointerButton(code, true);
  if (kind == input::PointerEventKind::up) (void)session_->pointerButton(code, false);
}

void PortalDesktop::postScroll(std::int32_t vertical, std::int32_t horizontal) {
  // Steps arrive with the opposite sign to the portal's, so a vertical 3 goes out as -3. An axis
  // with no steps sends nothing.
  if (!has(portalPointer)) return;
  // A positive portal step scrolls down or right.
  if (vertical != 0) (void)session_->pointerAxisDiscrete(verticalAxis, -vertical);
  if (horizontal != 0) (void)session_->pointerAxisDiscrete(horizontalAxis, -horizontal);
}

std::optional<std::uint16_t> PortalDesktop::defaultKeyCode(input::SpecialKey key) {
  using K = input::SpecialKey;
  const auto raw = static_cast<int>(key);
  // The offset from K::a indexes the table, so the enum must keep its letters contiguous and
  // alphabetical: c is offset 2, code 46. The digit and function key ranges rely on the same.
  if (raw >= static_cast<int>(K::a) && raw <= static_cast<int>(K::z)) return letterKeys[std::size_t(raw - int(K::a))];
  if (raw >= static_cast<int>(K::digit0) && raw <= static_cast<int>(K::digit9))
    return digitKeys[std::size_t(raw - int(K::digit0))];
  // F1 to F10 are consecutive codes, 59 to 68; F11 and F12 lie apart and have their own cases
  // below.
  if (raw >= static_cast<int>(K::f1) && raw <= static_cast<int>(K::f10)) return std::uint16_t(59 + raw - int(K::f1));
  switch (key) {
    case K::f11: return 87;
    case K::f12: return 88;
    case K::delete_: return 14;  // Backspace
    case K::forwardDelete: return 111;
    case K::return_: return 28;
    case K::tab: return 15;
    case K::escape: return 1;
    case K::leftArrow: return 105;
    case K::rightArrow: return 106;
    case K::upArrow: return 103;
    case K::downArrow: return 108;
    case K::space: return 57;
    case K::home: return 102;
    case K::end: return 107;
    case K::pageUp: return 104;
    case K::pageDown: return 109;
    case K::insert: return 110;
    default: return std::nullopt;
  }
}

// Wraps each key event in its own modifier presses and releases, so no modifier stays held between
// calls. Control and Alt with a key send 29 and 56 down, the key, then 56 and 29 up.
void PortalDesktop::postKey(std::uint16_t keyCode, bool down, input::ModifierKeys modifiers, bool) {
  if (!has(portalKeyboard)) return;
  std::vector<std::int32_t> held;
  if (modifiers.control) held.push_back(keyLeftControl);
  if (modifiers.alt) held.push_back(keyLeftAlt);
  if (modifiers.shift) held.push_back(keyLeftShift);
  if (modifiers.levelThree) held.push_back(keyRightAlt);
  for (std::int32_t m : held) (void)session_->keyboardKeycode(m, true);
  (void)session_->keyboardKeycode(keyCode, down);
  for (auto m = held.rbegin(); m != held.rend(); ++m) (void)session_->keyboardKeycode(*m, false);
}

// Sends each code point as a keysym press and release, with no modifiers of its own.
void PortalDesktop::postUnicode(std::string_view chunk) {
  if (!has(portalKeyboard)) return;
  for (char32_t c : codePoints(chunk)) {
    const std::int32_t keysym = keysymOf(c);
    (void)session_->keyboardKeysym(keysym, true);
    (void)session_->keyboardKeysym(keysym, false);
  }
}

bool PortalDesktop::canPostUnicode(std::string_view character) {
  if (!has(portalKeyboard)) return false;
  // With no map to consult, text is assumed typeable and is sent.
  if (!keymap_) return true;
  // Uses the same keysymOf() as postUnicode(), so what is checked is what would be sent. One code
  // point the map lacks refuses the whole character.
  for (char32_t c : codePoints(character))
    if (keymap_->types(static_cast<std::uint32_t>(keysymOf(c))) == false) return false;
  return true;
}

void PortalDesktop::tap(std::int32_t keycode) {
  // Checked here because postMediaKey() calls without checking the device or the session.
  if (!has(portalKeyboard)) return;
  (void)session_->keyboardKeycode(keycode, true);
  (void)session_->keyboardKeycode(keycode, false);
}

void PortalDesktop::postMediaKey(input::MediaKey key) {
  using M = input::MediaKey;
  // These are evdev codes, like those of defaultKeyCode().
  switch (key) {
    case M::mute: tap(113); break;
    case M::volumeDown: tap(114); break;
    case M::volumeUp: tap(115); break;
    case M::nextTrack: tap(163); break;
    case M::playPause: tap(164); break;
    case M::previousTrack: tap(165); break;
  }
  platform::Logger::input().info("Posted the %{public}s media key", input::describe(key));
}

void PortalDesktop::requestPower(input::PowerAction action) {
  // Power goes to the callback given at construction, not through the portal; an empty callback
  // drops the request.
  if (power_) power_(action);
}

void PortalDesktop::toggleShowDesktop() {
  platform::Logger::input().error("System command %{public}s isn't available on this desktop",
                                  input::describe(input::SystemCommand::showDesktop));
}

void PortalDesktop::reportUnavailable(input::SystemCommand command) {
  platform::Logger::input().error("System command %{public}s isn't available on this desktop",
                                  input::describe(command));
}

}  // namespace platform::wayland
