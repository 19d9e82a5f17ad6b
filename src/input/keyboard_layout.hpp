#pragma once
// What the current keyboard layout types: for each character the key and
// modifiers that produce it, and for shortcuts the key that stands for each
// letter and digit. Built by asking the platform's layout translator.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/payloads/keyboard.hpp"

namespace input {

using protocol::KeyModifiers;

struct KeyboardLayoutMap {
  struct Stroke {
    std::uint16_t keyCode = 0;
    KeyModifiers modifiers;  // none, shift, option or shift + option
    bool operator==(const Stroke&) const = default;
  };

  std::string sourceID;
  std::map<std::string, Stroke> strokes;               // one Character (UTF-8) → stroke
  std::map<std::string, std::uint16_t> shortcutKeys;   // "a"…"z", "0"…"9" → key code

  bool operator==(const KeyboardLayoutMap&) const = default;

  // Translation in order of preference.
  static const std::vector<KeyModifiers>& modifierSets();

  // What one key produces under a modifier set (UTF-8), or none.
  using Translate = std::function<std::optional<std::string>(std::uint16_t keyCode, KeyModifiers modifiers)>;
  // What one key produces with the shortcut modifier held, or none.
  using TranslateForShortcut = std::function<std::optional<std::string>(std::uint16_t keyCode)>;

  // The first stroke found for a character wins: no modifiers beat shift,
  // shift beats option, the main keys beat the keypad.
  static KeyboardLayoutMap build(std::string sourceID, const std::vector<std::uint16_t>& primaryKeyCodes,
                                 const std::vector<std::uint16_t>& keypadKeyCodes, const Translate& translate,
                                 const TranslateForShortcut& translateForShortcut);

  // A translation that is usable as a stroke: exactly one Character, with no
  // control scalar and nothing in the function-key range U+F700…U+F8FF.
  static bool isUsableCharacter(std::string_view utf8);
};

// The platform's current keyboard layout.
class KeyboardLayoutSource {
 public:
  virtual ~KeyboardLayoutSource() = default;
  // The current layout's identifier; none when there is no layout.
  virtual std::optional<std::string> currentSourceID() = 0;
  // The map of the current layout; none when it has no layout data.
  virtual std::optional<KeyboardLayoutMap> buildCurrentMap() = 0;
};

// `KeyboardLayoutMap.current`: one map, rebuilt when the layout's identifier
// changes; a failed build clears it.
class KeyboardLayoutCache {
 public:
  const KeyboardLayoutMap* current(KeyboardLayoutSource& source);

 private:
  std::optional<KeyboardLayoutMap> map_;
};

}  // namespace input
