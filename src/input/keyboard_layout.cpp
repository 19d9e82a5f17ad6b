/*
 * Builds a reverse table of a keyboard layout by pressing keys virtually through the translate
 * callbacks and noting what they yield. Unusable results are dropped, and the first key found for
 * a character stays. The cache keeps one such table and compares the source's identifier on each
 * request, so a rebuild happens when the layout changes or no table is held.
 */
#include "input/keyboard_layout.hpp"

#include "protocol/bytes.hpp"
#include "protocol/small_payloads.hpp"

namespace input {
namespace {

// Scalars of valid UTF-8 (callers check validity first).
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, and its remaining bits start the value. For C3 A9
    // the length is 2, C3 leaves 3, and 3 shifted by 6 joined with 29 hex gives U+00E9.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      v = (v << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(v);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

const std::vector<KeyModifiers>& KeyboardLayoutMap::modifierSets() {
  static const std::vector<KeyModifiers> sets{KeyModifiers{}, KeyModifiers::shift, KeyModifiers::option,
                                              KeyModifiers::shift | KeyModifiers::option};
  return sets;
}

bool KeyboardLayoutMap::isUsableCharacter(std::string_view utf8) {
  if (utf8.empty()) return false;
  // Must come before the scalar check, whose decoder does not validate.
  if (!protocol::isValidUTF8(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size())))
    return false;
  if (protocol::TextInputPayload::chunks(utf8, 1).size() != 1) return false;
  for (char32_t c : scalars(utf8)) {
    if (isControl(c) || (c >= 0xF700 && c <= 0xF8FF)) return false;
  }
  return true;
}

KeyboardLayoutMap KeyboardLayoutMap::build(std::string sourceID, const std::vector<std::uint16_t>& primaryKeyCodes,
                                           const std::vector<std::uint16_t>& keypadKeyCodes,
                                           const Translate& translate,
                                           const TranslateForShortcut& translateForShortcut) {
  KeyboardLayoutMap map;
  map.sourceID = std::move(sourceID);
  // The key list is the outer loop, so a main key with shift still beats a bare keypad key.
  // Swapping the loops would change which stroke try_emplace keeps.
  for (const auto* list : {&primaryKeyCodes, &keypadKeyCodes}) {
    for (const auto& modifiers : modifierSets()) {
      for (auto code : *list) {
        auto produced = translate(code, modifiers);
        if (!produced || !isUsableCharacter(*produced)) continue;
        map.strokes.try_emplace(*produced, Stroke{code, modifiers});
      }
    }
  }
  for (auto code : primaryKeyCodes) {
    auto produced = translateForShortcut(code);
    if (!produced || !isUsableCharacter(*produced)) continue;
    // Only the first Character, lower-cased; only ASCII letters and digits.
    char c = (*produced)[0];
    // A lead byte of 80 hex or more belongs to a non-ASCII character, so the key gets no shortcut
    // entry.
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
    map.shortcutKeys.try_emplace(std::string(1, c), code);
  }
  return map;
}

// The returned pointer refers to the cache's own map, so use it before a later call that may
// rebuild or clear that map.
const KeyboardLayoutMap* KeyboardLayoutCache::current(KeyboardLayoutSource& source) {
  auto id = source.currentSourceID();
  if (!id) return nullptr;
  if (map_ && map_->sourceID == *id) return &*map_;
  // A failed build leaves the map empty, so the next call tries again even under the same
  // identifier.
  map_ = source.buildCurrentMap();
  return map_ ? &*map_ : nullptr;
}

}  // namespace input
