#pragma once
// Key events through XTest and the current layout through xkbcommon, on the
// host thread's connection.
//
// X key events carry no modifier flags of their own, so the modifier keys are
// pressed and released around each key-down. A key the host holds has the
// server's auto-repeat turned off for its keycode while held: repeats come
// from the key repeater alone. The keys it turned off are listed in a file
// before they are, so that a start after a crash lets go of them and turns
// their repeat back on for every other program. Characters the layout cannot type go through a
// spare keycode bound for the moment. Any client can read that binding, but
// no more than the strokes themselves tell every client of an X display; a
// secret's bindings stay while the secret is typed and are taken away once
// it has been: a client reads a binding when it takes the key event, which
// may be after the press has left here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "input/keyboard_layout.hpp"
#include "protocol/bytes.hpp"
#include "input/keyboard_posting.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"

struct xkb_context;
struct xkb_keymap;

namespace platform::x11input {

// The key codes (8 to 255) a held-keys list names, one decimal number a
// line; any other line is passed over.
std::set<std::uint16_t> parseHeldKeyRecord(protocol::ByteView text);

// What `layout` of a keymap the X server handed over types, as `sourceID`;
// none when xkbcommon cannot follow the keymap's state.
std::optional<input::KeyboardLayoutMap> layoutMapOf(xkb_keymap* keymap, std::uint32_t layout, std::string sourceID);

class X11Keyboard final : public input::KeyEventSink, public input::KeyboardLayoutSource {
 public:
  // None when xkbcommon cannot reach the keyboard. `recordFolder`: where the
  // list of keys left without auto-repeat is kept (one file per X display);
  // none keeps no list.
  static std::unique_ptr<X11Keyboard> create(X11InputDisplay& display,
                                             std::optional<std::filesystem::path> recordFolder = std::nullopt);
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  std::optional<std::uint16_t> defaultKeyCode(input::SpecialKey key) override;
  void postKey(std::uint16_t keyCode, bool down, input::ModifierKeys modifiers, bool autorepeat) override;
  void postUnicode(std::string_view chunk) override;
  bool postOnBoundKey(char32_t scalar) override;
  void releaseBoundKeys() override;

  // Lets go of every key the host holds, each with its auto-repeat as it was.
  void releaseHeldKeys();

  // Presses and releases the key of a keysym, through a spare keycode when
  // the keymap has none. False when nothing could be posted.
  bool tapKeysym(std::uint32_t keysym);

  std::optional<std::string> currentSourceID() override;
  std::optional<input::KeyboardLayoutMap> buildCurrentMap() override;

 private:
  X11Keyboard(X11InputDisplay& display, xkb_context* context, std::int32_t device,
              std::optional<std::filesystem::path> record);
  std::optional<std::uint16_t> spareFor(std::uint32_t keysym);
  void unbind(std::uint16_t keyCode);
  void setAutoRepeat(std::uint16_t keyCode, bool on);
  // Auto-repeat off for a held key, listed first; back to the server's
  // setting at start, listed as restored once the server has it.
  void holdWithoutRepeat(std::uint16_t keyCode);
  void restoreRepeat(std::uint16_t keyCode);
  void restoreRecordedRepeats();
  void writeRecord();

  X11InputDisplay& display_;
  xkb_context* context_;
  std::int32_t device_;
  std::uint64_t idGeneration_ = 0;
  std::optional<std::string> sourceID_;
  std::vector<bool> autoRepeats_;             // the server's per-key setting at start
  std::map<std::uint16_t, bool> held_;        // keycodes the host holds down
  std::optional<std::filesystem::path> record_;
  std::set<std::uint16_t> repeatOff_;         // what the record lists
  bool warnedRecord_ = false;
  std::vector<std::uint16_t> spares_;         // keycodes without symbols
  std::map<std::uint32_t, std::uint16_t> spareBindings_;  // keysym → spare keycode
  std::size_t nextSpare_ = 0;
  std::set<std::uint16_t> secretBindings_;  // spares bound while a secret is typed
  bool warnedNoSpare_ = false;
};

}  // namespace platform::x11input
