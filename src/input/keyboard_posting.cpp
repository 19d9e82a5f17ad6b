/*
 * Turns key, text and secret input into events on the sink. Named letters and digits are looked up
 * in the layout's shortcut keys, while text is looked up in its strokes and otherwise goes out as
 * Unicode. The message function at the end drives both the injector and the repeater, and the
 * order of those two calls keeps repeats between the key-down and the key-up.
 */
#include "input/keyboard_posting.hpp"

#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/small_payloads.hpp"

namespace input {
namespace {

// Letters occupy raw values 40 to 65 and digits 70 to 79, so 42 gives "c" and 73 gives "3". Other
// keys have no character and take the sink's default code.
std::optional<std::string> characterOf(SpecialKey key) {
  const auto raw = static_cast<std::uint8_t>(key);
  if (raw >= 40 && raw <= 65) return std::string(1, static_cast<char>('a' + (raw - 40)));
  if (raw >= 70 && raw <= 79) return std::string(1, static_cast<char>('0' + (raw - 70)));
  return std::nullopt;
}

bool isLineBreak(std::string_view ch) { return ch == "\n" || ch == "\r" || ch == "\r\n"; }

}  // namespace

ModifierKeys shortcutModifierKeys(KeyModifiers m) {
  return {m.contains(KeyModifiers::command) || m.contains(KeyModifiers::control), m.contains(KeyModifiers::option),
          m.contains(KeyModifiers::shift), false};
}

// Differs from the shortcut mapping in where option goes: here it selects the third level and Alt
// stays up. Command and control are ignored, as layout strokes are not built with them.
ModifierKeys strokeModifierKeys(KeyModifiers m) {
  return {false, false, m.contains(KeyModifiers::shift), m.contains(KeyModifiers::option)};
}

std::optional<std::uint16_t> KeyboardInjector::keyCode(SpecialKey key) {
  // With no code, the down, up, repeat and release methods post nothing for this key.
  if (key == SpecialKey::insert) return std::nullopt;
  if (auto c = characterOf(key)) {
    // Without a layout, or when the layout has no key for the character, the lookup falls through
    // to the default code.
    if (const auto* map = cache_.current(layouts_)) {
      if (auto it = map->shortcutKeys.find(*c); it != map->shortcutKeys.end()) return it->second;
    }
  }
  return sink_.defaultKeyCode(key);
}

void KeyboardInjector::postSpecialKeyDown(SpecialKey key, KeyModifiers modifiers) {
  if (auto code = keyCode(key)) sink_.postKey(*code, true, shortcutModifierKeys(modifiers), false);
}

void KeyboardInjector::postSpecialKeyUp(SpecialKey key, KeyModifiers modifiers) {
  if (auto code = keyCode(key)) sink_.postKey(*code, false, shortcutModifierKeys(modifiers), false);
}

void KeyboardInjector::postSpecialKeyTap(SpecialKey key, KeyModifiers modifiers) {
  postSpecialKeyDown(key, modifiers);
  postSpecialKeyUp(key, modifiers);
}

void KeyboardInjector::postRepeat(SpecialKey key, KeyModifiers modifiers) {
  if (auto code = keyCode(key)) sink_.postKey(*code, true, shortcutModifierKeys(modifiers), true);
}

void KeyboardInjector::releaseKey(SpecialKey key) {
  if (auto code = keyCode(key)) sink_.postKey(*code, false, ModifierKeys{}, false);
}

void KeyboardInjector::postStroke(const KeyboardLayoutMap::Stroke& stroke) {
  const auto mods = strokeModifierKeys(stroke.modifiers);
  sink_.postKey(stroke.keyCode, true, mods, false);
  sink_.postKey(stroke.keyCode, false, mods, false);
}

bool KeyboardInjector::typeSecretCharacter(char32_t scalar) {
  // Refuses controls, surrogates and values past U+10FFFF before the scalar is encoded or offered
  // to the sink.
  if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
    return false;
  const auto* map = cache_.current(layouts_);
  // The stroke is copied out so that the lookup string can be overwritten before the key is
  // posted. The overwrite goes through a volatile reference because a compiler may drop plain
  // writes to a string about to be destroyed.
  std::optional<KeyboardLayoutMap::Stroke> stroke;
  if (map) {
    std::string character = protocol::utf8Of(scalar);
    if (auto it = map->strokes.find(character); it != map->strokes.end()) stroke = it->second;
    // A copy of a secret's character goes as soon as it has been looked up.
    for (auto& c : character) static_cast<volatile char&>(c) = 0;
  }
  if (stroke) {
    postStroke(*stroke);
    return true;
  }
  // Reached with no layout too, so a platform that binds its own keys can still type the
  // character.
  return sink_.postOnBoundKey(scalar);
}

bool KeyboardInjector::typeText(std::string_view text) {
  if (text.empty()) return true;
  const auto* map = cache_.current(layouts_);
  const auto characters = protocol::TextInputPayload::chunks(text, 1);  // one Character each

  // A first pass that posts nothing: one character that cannot be typed rejects the whole text, so
  // a refusal never leaves half of it on the screen. Line breaks and tabs are skipped here because
  // they go out as keys.
  for (const auto& ch : characters) {
    if (isLineBreak(ch) || ch == "\t") continue;
    if (map && map->strokes.contains(ch)) continue;
    if (!sink_.canPostUnicode(ch)) return false;
  }

  // Gathers neighbouring characters that have no stroke, so they share Unicode chunks. It is
  // flushed before a stroke, break or tab to keep the text in order: if the layout has a and b but
  // not π, "aπb" posts stroke a, then π, then stroke b.
  std::string pending;
  for (const auto& ch : characters) {
    if (isLineBreak(ch) || ch == "\t") {
      postUnicodeChunks(pending);
      pending.clear();
      if (auto code = keyCode(ch == "\t" ? SpecialKey::tab : SpecialKey::return_)) {
        sink_.postKey(*code, true, ModifierKeys{}, false);
        sink_.postKey(*code, false, ModifierKeys{}, false);
      }
      continue;
    }
    if (map) {
      if (auto it = map->strokes.find(ch); it != map->strokes.end()) {
        postUnicodeChunks(pending);
        pending.clear();
        postStroke(it->second);
        continue;
      }
    }
    pending += ch;
  }
  // Sends what was gathered after the last stroke or break.
  postUnicodeChunks(pending);
  return true;
}

void KeyboardInjector::postUnicodeChunks(std::string_view text) {
  if (text.empty()) return;
  for (const auto& chunk : protocol::TextInputPayload::chunks(text, unicodeChunkLength)) sink_.postUnicode(chunk);
}

KeyboardApplied applyKeyboardMessage(KeyboardInjector& keyboard, KeyRepeater& repeater,
                                     const protocol::ProtocolMessage& message) {
  using protocol::MessageKind;
  auto typed = [](bool all) { return all ? KeyboardApplied::applied : KeyboardApplied::notTyped; };
  switch (message.kind) {
    case MessageKind::specialKey:
      if (auto* p = message.payloadAs<protocol::SpecialKeyPayload>()) {
        if (p->isDown) {
          keyboard.postSpecialKeyDown(p->key, p->modifiers);
          // Armed after the key-down, so that a repeat follows the press it belongs to. A press of
          // a key that does not repeat still ends the previous key's repeat.
          repeater.press(p->key, p->modifiers);
        } else {
          // Stopped before the key-up, since a repeat posted after it would press the key again.
          repeater.release(p->key);
          keyboard.postSpecialKeyUp(p->key, p->modifiers);
        }
        return KeyboardApplied::applied;
      }
      break;
    case MessageKind::textInput:
      if (auto* p = message.payloadAs<protocol::TextInputPayload>()) {
        repeater.cancel();
        return typed(keyboard.typeText(p->text));
      }
      break;
    case MessageKind::keyboardInput:
      if (auto* p = message.payloadAs<protocol::KeyboardInputPayload>()) {
        repeater.cancel();
        if (auto* tap = std::get_if<protocol::KeyboardInputPayload::Tap>(&p->item)) {
          keyboard.postSpecialKeyTap(tap->key, tap->modifiers);
          return KeyboardApplied::applied;
        }
        if (auto* text = std::get_if<protocol::KeyboardInputPayload::Text>(&p->item))
          return typed(keyboard.typeText(text->text));
        // An item that is neither a tap nor text has just ended the repeat and still counts as
        // applied.
        return KeyboardApplied::applied;
      }
      break;
    default:
      break;
  }
  return KeyboardApplied::notKeyboard;
}

void releaseHeldKey(KeyboardInjector& keyboard, KeyRepeater& repeater, SpecialKey key) {
  // An empty optional equals no key, and a repeat of another key keeps running.
  if (repeater.heldKey() == key) repeater.cancel();
  keyboard.releaseKey(key);
}

}  // namespace input
