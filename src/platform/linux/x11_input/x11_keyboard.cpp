/*
 * Turns key events and text into XTest strokes, and reads the server's keymap into a layout map.
 * Held keys pass through `holdWithoutRepeat` and `restoreRepeat`, which keep `held_`,
 * `repeatOff_`, the record file and the server's auto-repeat in step: the file names a key before
 * its repeat goes off and forgets it only once it is back. Text goes through `spareFor`, which
 * lends a few symbol-less keycodes to characters in turn, passing over those in `secretBindings_`
 * until `releaseBoundKeys`. `currentSourceID` caches the layout's identifier by keyboard
 * generation, and `buildCurrentMap` labels its map with it.
 */
#include "platform/linux/x11_input/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include "platform/file_io.hpp"

#include "platform/linux/x11_input/x11_input_support.hpp"
#include "platform/log.hpp"

namespace platform::x11input {
namespace {

using input::SpecialKey;

// The US key positions of the evdev keymap, for letters and digits the
// layout does not place.
constexpr std::array<std::uint16_t, 26> letterPositions{38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                                        57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};
constexpr std::array<std::uint16_t, 10> digitPositions{19, 10, 11, 12, 13, 14, 15, 16, 17, 18};

std::optional<KeySym> namedKeysym(SpecialKey key) {
  switch (key) {
    case SpecialKey::delete_: return XK_BackSpace;
    case SpecialKey::forwardDelete: return XK_Delete;
    case SpecialKey::return_: return XK_Return;
    case SpecialKey::tab: return XK_Tab;
    case SpecialKey::escape: return XK_Escape;
    case SpecialKey::leftArrow: return XK_Left;
    case SpecialKey::rightArrow: return XK_Right;
    case SpecialKey::upArrow: return XK_Up;
    case SpecialKey::downArrow: return XK_Down;
    case SpecialKey::space: return XK_space;
    case SpecialKey::home: return XK_Home;
    case SpecialKey::end: return XK_End;
    case SpecialKey::pageUp: return XK_Prior;
    case SpecialKey::pageDown: return XK_Next;
    default: break;
  }
  const auto raw = static_cast<std::uint8_t>(key);
  // The function keysyms are consecutive, so 20 gives F1 and 31 gives F12.
  if (raw >= 20 && raw <= 31) return XK_F1 + (raw - 20);
  return std::nullopt;
}

const platform::Logger& log() { return platform::Logger::input(); }


// One record per X server: the name of the display, with anything but
// letters, digits, '.', '-' and '_' as '_'.
std::filesystem::path recordFile(const std::filesystem::path& folder, Display* display) {
  std::string name = DisplayString(display) ? DisplayString(display) : "";
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  // Display ":0" gives "keys-without-repeat_0", so the cleaned name can add no path separator.
  return folder / ("keys-without-repeat" + name);
}

}  // namespace

// The three-character limit keeps `std::stoi` from overflowing, and the range check then drops
// what is no X key code: the lines "38", "7", "300" and "ab" yield only 38. Repeated codes
// collapse in the set.
std::set<std::uint16_t> parseHeldKeyRecord(protocol::ByteView bytes) {
  std::set<std::uint16_t> codes;
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.size() > 3 || !std::all_of(line.begin(), line.end(), ::isdigit)) continue;
    const int code = std::stoi(line);
    if (code >= 8 && code <= 255) codes.insert(static_cast<std::uint16_t>(code));
  }
  return codes;
}

// xkbcommon speaks xcb, so it is given the xcb side of the same Xlib connection rather than one of
// its own. The extension has to be set up before the device can be asked for, and any step that
// fails yields null.
std::unique_ptr<X11Keyboard> X11Keyboard::create(X11InputDisplay& display,
                                                 std::optional<std::filesystem::path> recordFolder) {
  xcb_connection_t* connection = XGetXCBConnection(display.display());
  if (!connection) return nullptr;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return nullptr;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  std::optional<std::filesystem::path> record;
  if (recordFolder) record = recordFile(*recordFolder, display.display());
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(display, context, device, std::move(record)));
}

X11Keyboard::X11Keyboard(X11InputDisplay& display, xkb_context* context, std::int32_t device,
                         std::optional<std::filesystem::path> record)
    : display_(display), context_(context), device_(device), record_(std::move(record)) {
  Display* d = display_.display();
  // Must come before the settings are read: otherwise the repeats an earlier run left off would be
  // taken for the server's own and be "restored" to off from then on.
  restoreRecordedRepeats();
  XKeyboardState state;
  XGetKeyboardControl(d, &state);
  autoRepeats_.assign(256, true);
  // The server packs one bit per keycode, eight to a byte: keycode 38 is bit 6 of byte 4.
  for (int code = 0; code < 256; ++code) autoRepeats_[static_cast<std::size_t>(code)] = (state.auto_repeats[code / 8] >> (code % 8)) & 1;

  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(d, &minCode, &maxCode);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (map) {
    // Collects at most eight spares from the top of the keycode range down. The map holds
    // `perCode` symbols for each keycode, and a key counts as spare only when all of them are
    // NoSymbol.
    for (int code = maxCode; code >= minCode && spares_.size() < 8; --code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i) empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
      if (empty) spares_.push_back(static_cast<std::uint16_t>(code));
    }
    XFree(map);
  }
}

// Puts each key's repeat back to the setting read at start, then syncs so that the server has
// handled the releases before the record is removed. A second call finds nothing held and changes
// nothing, so the destructor can call it again.
void X11Keyboard::releaseHeldKeys() {
  Display* d = display_.display();
  // A lost server holds no keys any more, and Xlib would wait on it.
  if (serverLost(d)) {
    held_.clear();
    return;
  }
  for (const auto& [code, _] : held_) {
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    setAutoRepeat(code, autoRepeats_[code]);
  }
  held_.clear();
  XSync(d, False);
  if (repeatOff_.empty()) return;
  repeatOff_.clear();
  writeRecord();
}

X11Keyboard::~X11Keyboard() {
  Display* d = display_.display();
  releaseHeldKeys();
  if (!serverLost(d)) {
    // The constructor accepts only keycodes without symbols as spares, so a binding left behind
    // would cost the next run that spare.
    for (const auto& [_, code] : spareBindings_) unbind(code);
    XSync(d, False);
  }
  xkb_context_unref(context_);
}

std::optional<std::uint16_t> X11Keyboard::defaultKeyCode(SpecialKey key) {
  const auto raw = static_cast<std::uint8_t>(key);
  // Letters and digits come from the tables whatever layout is active: 42 picks entry 2 of the
  // letters, keycode 54, and 70 picks entry 0 of the digits, keycode 19. Other keys are looked up
  // in the current keymap and may have no keycode.
  if (raw >= 40 && raw <= 65) return letterPositions[raw - 40];
  if (raw >= 70 && raw <= 79) return digitPositions[raw - 70];
  auto sym = namedKeysym(key);
  if (!sym) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(display_.display(), *sym);
  if (code == 0) return std::nullopt;
  return code;
}

void X11Keyboard::setAutoRepeat(std::uint16_t keyCode, bool on) {
  XKeyboardControl control;
  control.key = keyCode;
  control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
  // KBKey limits the change to this one key; without it the mode would apply to the whole
  // keyboard.
  XChangeKeyboardControl(display_.display(), KBKey | KBAutoRepeatMode, &control);
}

// Turning repeat on without asking is right because `holdWithoutRepeat` lists only keys whose
// repeat was on at start. The sync comes before the record is rewritten, so the list outlives a
// crash in between. `repeatOff_` is still empty here, so the final `writeRecord` removes the file.
void X11Keyboard::restoreRecordedRepeats() {
  if (!record_) return;
  auto bytes = platform::readFile(*record_, 4096);
  if (!bytes) return;  // no record: the last run left every key as it found it
  // The run that listed them held them down, and the server keeps them so.
  const auto codes = parseHeldKeyRecord(*bytes);
  for (auto code : codes) {
    XTestFakeKeyEvent(display_.display(), code, False, CurrentTime);
    setAutoRepeat(code, true);
  }
  XSync(display_.display(), False);
  if (!codes.empty())
    log().notice("Let go of %ld keys an earlier run left held, with their auto-repeat back on",
                 static_cast<long>(codes.size()));
  writeRecord();
}

// The file mirrors `repeatOff_`: an empty set removes it, and otherwise the whole list is written
// anew. A failed write is logged once per object and does not stop the key from being posted.
void X11Keyboard::writeRecord() {
  if (!record_) return;
  std::error_code ignored;
  if (repeatOff_.empty()) {
    std::filesystem::remove(*record_, ignored);
    return;
  }
  std::string text;
  for (auto code : repeatOff_) text += std::to_string(code) + "\n";
  // The X server dies with the machine, so a crash of this process is all
  // the record has to survive.
  auto written = platform::createDirectories(record_->parent_path());
  if (written)
    written = platform::writeFileAtomically(
        *record_, protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600,
        platform::Durability::processCrash);
  if (!written && !warnedRecord_) {
    log().error("Couldn't keep the list of held keys: %{public}s", written.error().description());
    warnedRecord_ = true;
  }
}

void X11Keyboard::holdWithoutRepeat(std::uint16_t keyCode) {
  held_[keyCode] = true;
  // A key whose repeat was already off is not listed, or the next start would turn it on. The file
  // is written only when the code is new to the set, and before the server is told: a crash in
  // between merely leaves a key listed whose repeat is still on.
  if (autoRepeats_[keyCode] && repeatOff_.insert(keyCode).second) writeRecord();
  setAutoRepeat(keyCode, false);
}

void X11Keyboard::restoreRepeat(std::uint16_t keyCode) {
  setAutoRepeat(keyCode, autoRepeats_[keyCode]);
  if (!repeatOff_.contains(keyCode)) return;
  XSync(display_.display(), False);  // the server has it before the record forgets it
  repeatOff_.erase(keyCode);
  writeRecord();
}

// Codes outside 8 to 255 are dropped before they reach XTest or index `autoRepeats_`. Modifiers
// matter only on the way down; a key-up releases the key alone, and restores repeat only if this
// object held it.
void X11Keyboard::postKey(std::uint16_t keyCode, bool down, input::ModifierKeys modifiers, bool autorepeat) {
  if (keyCode < 8 || keyCode > 255) return;
  Display* d = display_.display();
  if (!down) {
    XTestFakeKeyEvent(d, keyCode, False, CurrentTime);
    if (held_.erase(keyCode)) restoreRepeat(keyCode);
    display_.flushInjected();
    return;
  }
  std::vector<KeyCode> mods;
  auto add = [&](bool wanted, KeySym sym) {
    if (!wanted) return;
    // A modifier the keymap does not have is left out, and the key is still pressed.
    if (KeyCode code = XKeysymToKeycode(d, sym)) mods.push_back(code);
  };
  add(modifiers.control, XK_Control_L);
  add(modifiers.alt, XK_Alt_L);
  add(modifiers.shift, XK_Shift_L);
  add(modifiers.levelThree, XK_ISO_Level3_Shift);
  for (auto code : mods) XTestFakeKeyEvent(d, code, True, CurrentTime);
  if (autorepeat && held_.contains(keyCode)) {
    // The server drops a press of a key that is down; a repeat is a
    // release and a press, as the server's own auto-repeat sends them.
    XTestFakeKeyEvent(d, keyCode, False, CurrentTime);
  } else if (!held_.contains(keyCode)) {
    // Done before the press, so the server never starts repeating the key itself.
    holdWithoutRepeat(keyCode);
  }
  XTestFakeKeyEvent(d, keyCode, True, CurrentTime);
  // The modifiers go up in reverse order while the key stays down, so they do not linger over
  // later strokes.
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  display_.flushInjected();
}

// Returns the keycode already bound to the keysym, or rebinds the next spare in turn. Taking turns
// leaves each binding in place as long as possible: with eight spares and no secret held, the
// ninth new character takes over the first one's key. When secrets hold every spare the result is
// none.
std::optional<std::uint16_t> X11Keyboard::spareFor(std::uint32_t keysym) {
  if (auto it = spareBindings_.find(keysym); it != spareBindings_.end()) return it->second;
  if (spares_.empty()) {
    if (!warnedNoSpare_) log().error("No spare keycode to type characters outside the keyboard layout");
    warnedNoSpare_ = true;
    return std::nullopt;
  }
  // A key a secret still holds keeps its binding: the client may not have
  // read it yet.
  std::optional<std::uint16_t> free;
  for (std::size_t tried = 0; tried < spares_.size() && !free; ++tried) {
    const auto candidate = spares_[nextSpare_++ % spares_.size()];
    if (!secretBindings_.contains(candidate)) free = candidate;
  }
  if (!free) return std::nullopt;
  const auto code = *free;
  // The character that had this keycode must be forgotten, or a later lookup would find the code
  // and type the new character in its place.
  std::erase_if(spareBindings_, [code](const auto& entry) { return entry.second == code; });
  // The same symbol on both levels makes the key type it with or without Shift.
  KeySym syms[2] = {keysym, keysym};
  Display* d = display_.display();
  XChangeKeyboardMapping(d, code, 2, syms, 1);
  // Waits until the server has processed the new mapping before the caller sends a stroke on it.
  XSync(d, False);
  spareBindings_[keysym] = code;
  return code;
}

// Text that is not valid UTF-8 types nothing at all, while a character that gets no spare is
// skipped and the rest still goes out. Every character uses a spare, even one the layout has, and
// the whole chunk is flushed once.
void X11Keyboard::postUnicode(std::string_view chunk) {
  if (!isValidUTF8(chunk)) return;
  Display* d = display_.display();
  for (char32_t c : utf8Scalars(chunk)) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;  // control characters type nothing
    // Latin-1 characters are their own keysyms, and others are the code point with 0x01000000 set:
    // U+00E9 becomes 0xE9 and U+20AC becomes 0x010020AC.
    const std::uint32_t keysym = c < 0x100 ? c : 0x01000000u | c;
    auto code = spareFor(keysym);
    if (!code) continue;
    XTestFakeKeyEvent(d, *code, True, CurrentTime);
    XTestFakeKeyEvent(d, *code, False, CurrentTime);
  }
  display_.flushInjected();
}

bool X11Keyboard::postOnBoundKey(char32_t scalar) {
  if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0)) return false;
  const std::uint32_t keysym = scalar < 0x100 ? scalar : 0x01000000u | scalar;
  auto code = spareFor(keysym);
  if (!code) return false;
  // From here `spareFor` will not rebind this key. That also covers a binding ordinary text made
  // earlier and this character reuses; it is then removed with the secret's others.
  secretBindings_.insert(*code);
  Display* d = display_.display();
  XTestFakeKeyEvent(d, *code, True, CurrentTime);
  XTestFakeKeyEvent(d, *code, False, CurrentTime);
  display_.flushInjected();
  return true;
}

// Each binding goes from the lookup table as well as from the server; a stale entry would send
// strokes on a key without symbols. The keycodes stay in `spares_` and can be lent again once the
// set is cleared.
void X11Keyboard::releaseBoundKeys() {
  if (secretBindings_.empty()) return;
  for (auto code : secretBindings_) {
    std::erase_if(spareBindings_, [code](const auto& entry) { return entry.second == code; });
    unbind(code);
  }
  secretBindings_.clear();
  XSync(display_.display(), False);
}

void X11Keyboard::unbind(std::uint16_t keyCode) {
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(display_.display(), keyCode, 2, none, 1);
}

bool X11Keyboard::tapKeysym(std::uint32_t keysym) {
  Display* d = display_.display();
  KeyCode code = XKeysymToKeycode(d, keysym);
  // A key already in the keymap is preferred, which spares a mapping change that every client
  // would be told about.
  std::optional<std::uint16_t> chosen = code ? std::optional<std::uint16_t>(code) : spareFor(keysym);
  if (!chosen) return false;
  XTestFakeKeyEvent(d, *chosen, True, CurrentTime);
  XTestFakeKeyEvent(d, *chosen, False, CurrentTime);
  display_.flushInjected();
  return true;
}

// Pumps first, so that a change already queued is counted before the generations are compared.
// `idGeneration_` starts at 0 and the display's counter at 1, so the first call always reads the
// server. The generation is noted before reading, so a failure stays the answer until the next
// keyboard change.
std::optional<std::string> X11Keyboard::currentSourceID() {
  display_.pump();
  if (idGeneration_ == display_.keyboardGeneration()) return sourceID_;
  idGeneration_ = display_.keyboardGeneration();
  Display* d = display_.display();
  XkbStateRec state;
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) {
    sourceID_.reset();
    return sourceID_;
  }
  std::string symbols;
  if (XkbDescPtr desc = XkbAllocKeyboard()) {
    if (XkbGetNames(d, XkbSymbolsNameMask, desc) == Success && desc->names && desc->names->symbols) {
      if (char* name = XGetAtomName(d, desc->names->symbols)) {
        symbols = name;
        XFree(name);
      }
    }
    XkbFreeKeyboard(desc, 0, True);
  }
  // Symbols named "pc+us" with group 1 active give "pc+us#1", so switching groups changes the
  // identifier. If the name cannot be read, only "#" and the group remain.
  sourceID_ = symbols + "#" + std::to_string(state.group);
  return sourceID_;
}

std::optional<input::KeyboardLayoutMap> X11Keyboard::buildCurrentMap() {
  auto id = currentSourceID();
  if (!id) return std::nullopt;
  XkbStateRec group;
  // The group is asked for again because the identifier may come from the cache and holds it only
  // as text.
  if (XkbGetState(display_.display(), XkbUseCoreKbd, &group) != Success) return std::nullopt;
  xcb_connection_t* connection = XGetXCBConnection(display_.display());
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return std::nullopt;
  auto map = layoutMapOf(keymap, static_cast<std::uint32_t>(group.group), std::move(*id));
  xkb_keymap_unref(keymap);
  return map;
}

// Drives one xkb state through the modifier combinations `build` asks about. Both callbacks
// overwrite the full modifier mask and layout on each call, so nothing carries over between them.
// The state is released right after `build`, so the callbacks must not be used later; the keymap
// stays the caller's.
std::optional<input::KeyboardLayoutMap> layoutMapOf(xkb_keymap* keymap, std::uint32_t layoutIndex,
                                                     std::string sourceID) {
  xkb_state* state = xkb_state_new(keymap);
  if (!state) return std::nullopt;
  auto maskOf = [keymap](const char* name) -> xkb_mod_mask_t {
    const auto index = xkb_keymap_mod_get_index(keymap, name);
    // A modifier the keymap lacks gives an empty mask rather than an invalid shift.
    return index == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << index);
  };
  const xkb_mod_mask_t shift = maskOf(XKB_MOD_NAME_SHIFT), third = maskOf("Mod5"), control = maskOf(XKB_MOD_NAME_CTRL);
  const auto layout = static_cast<xkb_layout_index_t>(layoutIndex);

  std::vector<std::uint16_t> primary, keypad;
  // X key codes run from 8 to 255; XTest refuses any other.
  for (xkb_keycode_t code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
       code <= xkb_keymap_max_keycode(keymap) && code <= 255; ++code) {
    if (xkb_keymap_num_layouts_for_key(keymap, code) == 0) continue;
    const char* name = xkb_keymap_key_get_name(keymap, code);
    const bool isKeypad = name && name[0] == 'K' && name[1] == 'P';
    (isKeypad ? keypad : primary).push_back(static_cast<std::uint16_t>(code));
  }
  auto translate = [&](std::uint16_t code, input::KeyModifiers m) -> std::optional<std::string> {
    xkb_mod_mask_t mask = 0;
    if (m.contains(input::KeyModifiers::shift)) mask |= shift;
    if (m.contains(input::KeyModifiers::option)) {
      // Without a third-level modifier the lookup would return the plain character as if Option
      // had produced it.
      if (third == 0) return std::nullopt;
      mask |= third;
    }
    xkb_state_update_mask(state, mask, 0, 0, 0, 0, layout);
    char buffer[64];
    const int n = xkb_state_key_get_utf8(state, code, buffer, sizeof buffer);
    // The length returned is the one needed, without the terminator, so 64 or more means the text
    // was cut short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  };
  auto translateForShortcut = [&](std::uint16_t code) -> std::optional<std::string> {
    xkb_state_update_mask(state, control, 0, 0, 0, 0, layout);
    // Asks for the keysym, not the text, because xkbcommon turns text under Control into control
    // characters: the C key would give U+0003 instead of "c". Keysyms without a character, such as
    // arrows, give none.
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, code);
    const std::uint32_t scalar = xkb_keysym_to_utf32(sym);
    if (scalar == 0) return std::nullopt;
    return utf8Of(scalar);
  };
  auto map = input::KeyboardLayoutMap::build(std::move(sourceID), primary, keypad, translate, translateForShortcut);
  xkb_state_unref(state);
  return map;
}

}  // namespace platform::x11input
