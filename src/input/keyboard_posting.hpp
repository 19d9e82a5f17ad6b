#pragma once
// Keyboard injection: named keys with modifiers, and free text typed as key
// strokes of the current layout where it has them, else as Unicode input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/keyboard_layout.hpp"
#include "input/key_repeat.hpp"
#include "protocol/message.hpp"
#include "protocol/payloads/keyboard.hpp"

namespace input {

using protocol::SpecialKey;

// The modifier keys held around one key event. Shortcuts: the phone's
// command and control both hold Control, option holds Alt. Layout strokes:
// option is the third level (AltGr).
struct ModifierKeys {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool levelThree = false;
  bool operator==(const ModifierKeys&) const = default;
};

ModifierKeys shortcutModifierKeys(KeyModifiers modifiers);
ModifierKeys strokeModifierKeys(KeyModifiers modifiers);

// The platform's key events. All calls on the host thread.
class KeyEventSink {
 public:
  virtual ~KeyEventSink() = default;
  // The platform key code of a named key when the layout does not decide it.
  virtual std::optional<std::uint16_t> defaultKeyCode(SpecialKey key) = 0;
  // One key event with the given modifier keys held around it. `autorepeat`
  // marks a repeat of a key that is already down.
  virtual void postKey(std::uint16_t keyCode, bool down, ModifierKeys modifiers, bool autorepeat) = 0;
  // Text the layout cannot type (at most 20 UTF-16 units, whole Characters).
  virtual void postUnicode(std::string_view chunk) = 0;
  // Whether postUnicode can type this Character at all; a desktop that
  // would drop it without a word says no, and the text is not typed.
  virtual bool canPostUnicode(std::string_view) { return true; }
  // One character of a secret that the layout cannot type, pressed on a key
  // bound to it until releaseBoundKeys(). False, with nothing posted, where
  // the platform binds no keys of its own.
  virtual bool postOnBoundKey(char32_t) { return false; }
  virtual void releaseBoundKeys() {}
};

class KeyboardInjector {
 public:
  static constexpr std::size_t unicodeChunkLength = 20;

  KeyboardInjector(KeyEventSink& sink, KeyboardLayoutSource& layouts) : sink_(sink), layouts_(layouts) {}

  // Letters and digits through the layout's shortcut keys; none for `insert`.
  std::optional<std::uint16_t> keyCode(SpecialKey key);

  void postSpecialKeyDown(SpecialKey key, KeyModifiers modifiers);
  void postSpecialKeyUp(SpecialKey key, KeyModifiers modifiers);
  void postSpecialKeyTap(SpecialKey key, KeyModifiers modifiers);
  // One automatic repeat of a held key (the key repeater's `post`).
  void postRepeat(SpecialKey key, KeyModifiers modifiers);
  // Lifts a held key with no modifiers, for released held input.
  void releaseKey(SpecialKey key);

  // False (and nothing posted) when the text holds a character the layout
  // cannot type and the desktop cannot post otherwise.
  bool typeText(std::string_view text);
  // One character of a secret: a stroke of the current layout, else a key
  // bound to it until endSecret(). False when neither can type it.
  bool typeSecretCharacter(char32_t scalar);
  // Takes away the keys bound for a secret.
  void endSecret() { sink_.releaseBoundKeys(); }
  void postUnicodeChunks(std::string_view text);

  const KeyboardLayoutMap* currentLayout() { return cache_.current(layouts_); }

 private:
  void postStroke(const KeyboardLayoutMap::Stroke& stroke);

  KeyEventSink& sink_;
  KeyboardLayoutSource& layouts_;
  KeyboardLayoutCache cache_;
};

// What applying a message did.
enum class KeyboardApplied { notKeyboard, applied, notTyped };
// Applies an admitted `specialKey`, `textInput` or `keyboardInput` message
// with the key repeater as the keyboard mapping says: `notTyped` for text
// that nothing could type, `notKeyboard` for any other message.
KeyboardApplied applyKeyboardMessage(KeyboardInjector& keyboard, KeyRepeater& repeater,
                                     const protocol::ProtocolMessage& message);

// Lifts one key of released held input: ends its repeat, posts a bare key-up.
void releaseHeldKey(KeyboardInjector& keyboard, KeyRepeater& repeater, SpecialKey key);

}  // namespace input
