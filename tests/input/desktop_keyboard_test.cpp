/*
 * Checks how text, special keys and protocol messages turn into key events under a small made-up
 * layout. The fixture's injector asks FixedLayoutSource for the layout and posts into
 * RecordingKeySink, whose event list the tests compare. Characters found in the layout become key
 * strokes, and typed text it lacks goes out as Unicode chunks. Changing layouts.map in the middle
 * of a test stands for the user switching or losing the layout. The last test adds a repeater, to
 * show which messages start and end a repeat.
 */
#include <gtest/gtest.h>

#include "desktop_test_doubles.hpp"
#include "input/keyboard_layout.hpp"
#include "input/keyboard_posting.hpp"

namespace {

using desktop_test::KeyEvent;
using input::KeyboardLayoutMap;
using input::KeyModifiers;
using input::ModifierKeys;
using input::SpecialKey;

// A tiny layout: key 10 types a/A/æ, key 11 types b/B, key 12 is a dead key,
// key 13 types "a" only with option (never wins over key 10), key 30 is the
// keypad "1", key 14 types "1" on the main keys.
KeyboardLayoutMap tinyLayout() {
  // Codes 12, 13 and 31 exercise the skipping rules: no translation at all, a control character
  // without option, and a private-use character.
  auto translate = [](std::uint16_t code, KeyModifiers m) -> std::optional<std::string> {
    const bool shift = m.contains(KeyModifiers::shift), option = m.contains(KeyModifiers::option);
    switch (code) {
      case 10: return option ? (shift ? "Æ" : "æ") : (shift ? "A" : "a");
      case 11: return shift ? "B" : "b";
      case 12: return std::nullopt;
      case 13: return option ? std::optional<std::string>("a") : std::string("\x01");
      case 14: return "1";
      case 30: return "1";
      case 31: return "\xef\x9c\x80";  // U+F700, a function key
      default: return std::nullopt;
    }
  };
  auto shortcut = [](std::uint16_t code) -> std::optional<std::string> {
    if (code == 10) return "Q";  // the key of "a" stands for q in shortcuts
    if (code == 11) return "b";
    if (code == 14) return "1";
    return std::nullopt;
  };
  // The main keys and the keypad keys are separate lists because a main key wins when both type
  // the same character, as 14 and 30 do with "1".
  return KeyboardLayoutMap::build("tiny", {10, 11, 12, 13, 14}, {30, 31}, translate, shortcut);
}

TEST(DesktopKeyboardLayout, FirstStrokeWinsAndUnusableTranslationsAreSkipped) {
  const auto map = tinyLayout();
  EXPECT_EQ(map.sourceID, "tiny");
  EXPECT_EQ(map.strokes.at("a"), (KeyboardLayoutMap::Stroke{10, {}}));
  EXPECT_EQ(map.strokes.at("A"), (KeyboardLayoutMap::Stroke{10, KeyModifiers::shift}));
  // Shift and option together are tried as well, so key 10 yields four strokes.
  EXPECT_EQ(map.strokes.at("Æ"), (KeyboardLayoutMap::Stroke{10, KeyModifiers::shift | KeyModifiers::option}));
  EXPECT_EQ(map.strokes.at("1"), (KeyboardLayoutMap::Stroke{14, {}}));  // main keys beat the keypad
  EXPECT_EQ(map.strokes.size(), 7u);  // a A æ Æ b B 1
  // The shortcut function returned "Q" for key 10; the map files it under lower case. "a" has no
  // entry because no key gives it in shortcuts, though it can still be typed.
  EXPECT_EQ(map.shortcutKeys.at("q"), 10);
  EXPECT_FALSE(map.shortcutKeys.contains("a"));

  // In turn: empty, two characters, a control character, DEL, a private-use function key and a
  // byte that is not valid UTF-8.
  for (const char* bad : {"", "ab", "\n", "\x7f", "\xef\x9c\x80", "\xff"})
    EXPECT_FALSE(KeyboardLayoutMap::isUsableCharacter(bad)) << bad;
  // One character may span several code points: e plus a combining accent, or the two regional
  // indicators of a flag.
  for (const char* good : {"a", "é", "e\xcc\x81", "🇫🇷"}) EXPECT_TRUE(KeyboardLayoutMap::isUsableCharacter(good));
}

struct KeyboardFixture : ::testing::Test {
  desktop_test::RecordingKeySink sink;
  desktop_test::FixedLayoutSource layouts;
  // Built before SetUp fills layouts.map. That works because the layout is looked up when a key is
  // needed, not at construction.
  input::KeyboardInjector keyboard{sink, layouts};
  void SetUp() override { layouts.map = tinyLayout(); }
  // Key strokes leave unicode empty, so this picks out the free-text events in posting order.
  std::vector<std::string> unicodeChunks() const {
    std::vector<std::string> out;
    for (const auto& e : sink.events)
      if (!e.unicode.empty()) out.push_back(e.unicode);
    return out;
  }
};

TEST_F(KeyboardFixture, LettersFollowTheLayoutsShortcutKeys) {
  EXPECT_EQ(keyboard.keyCode(SpecialKey::q), 10);
  EXPECT_EQ(keyboard.keyCode(SpecialKey::a), 1000 + 40);  // not in the layout: the default
  // RecordingKeySink has no code for insert and the layout offers none, so there is no key to
  // press.
  EXPECT_EQ(keyboard.keyCode(SpecialKey::insert), std::nullopt);
  // With no current layout, the one built earlier must not be used: q goes back from 10 to the
  // sink's default.
  layouts.map.reset();
  EXPECT_EQ(keyboard.keyCode(SpecialKey::q), 1000 + 56);
}

TEST_F(KeyboardFixture, LayoutIsBuiltOncePerIdentifier) {
  keyboard.keyCode(SpecialKey::q);
  keyboard.typeText("ab");
  // Two different operations share one build, because the source identifier stayed the same
  // between them.
  EXPECT_EQ(layouts.builds, 1);
  layouts.map->sourceID = "other";
  keyboard.keyCode(SpecialKey::q);
  EXPECT_EQ(layouts.builds, 2);
}

TEST_F(KeyboardFixture, ModifiersMapToDesktopKeys) {
  keyboard.postSpecialKeyTap(SpecialKey::c, KeyModifiers::command);
  keyboard.postSpecialKeyTap(SpecialKey::leftArrow, KeyModifiers::option | KeyModifiers::shift);
  ASSERT_EQ(sink.events.size(), 4u);
  EXPECT_EQ(sink.events[0].modifiers, (ModifierKeys{true, false, false, false}));
  EXPECT_FALSE(sink.events[1].down);
  // Option held with a special key sets the second flag; compare the fourth flag that a layout
  // stroke such as æ sets in the text test.
  EXPECT_EQ(sink.events[2].modifiers, (ModifierKeys{false, true, true, false}));
  keyboard.postSpecialKeyTap(SpecialKey::insert, KeyModifiers::shift);
  // Insert has no key code, so the tap is dropped whole and the count stays at four.
  EXPECT_EQ(sink.events.size(), 4u);
}

TEST_F(KeyboardFixture, TextBecomesStrokesReturnsAndUnicode) {
  keyboard.typeText("ab\nAæ");
  // Option as part of a layout stroke is posted as the fourth modifier, not as the one that option
  // sets on a special key.
  const ModifierKeys none{}, shift{false, false, true, false}, third{false, false, false, true};
  const std::uint16_t ret = 1000 + 3;
  const std::vector<KeyEvent> expected{{10, true, none, false, {}},   {10, false, none, false, {}},
                                       {11, true, none, false, {}},   {11, false, none, false, {}},
                                       {ret, true, none, false, {}},  {ret, false, none, false, {}},
                                       {10, true, shift, false, {}},  {10, false, shift, false, {}},
                                       {10, true, third, false, {}},  {10, false, third, false, {}}};
  EXPECT_EQ(sink.events, expected);

  sink.events.clear();
  keyboard.typeText("a\r\nb\tzé");
  // a, Return, b and Tab give two events each, and "zé" goes out as one chunk: 4 * 2 + 1 = 9. The
  // pair \r\n counts as a single Return.
  ASSERT_EQ(sink.events.size(), 9u);
  EXPECT_EQ(sink.events[2].code, ret);
  EXPECT_EQ(sink.events[6].code, 1000 + 4);  // tab
  EXPECT_EQ(sink.events[8].unicode, "zé");
}

TEST_F(KeyboardFixture, UnicodeGoesOutInChunksOfWholeCharacters) {
  keyboard.typeText(std::string(45, 'z'));
  // A chunk holds at most 20 units, so 45 letters split into 20, 20 and 5.
  EXPECT_EQ(unicodeChunks(), (std::vector<std::string>{std::string(20, 'z'), std::string(20, 'z'), "zzzzz"}));
  sink.events.clear();
  keyboard.typeText(std::string(19, 'z') + "🇫🇷");
  // The flag is one visible character but two code points, so it does not fit in the one place
  // left after 19 letters. It moves whole to the next chunk instead of being cut.
  EXPECT_EQ(unicodeChunks(), (std::vector<std::string>{std::string(19, 'z'), "🇫🇷"}));
}

TEST_F(KeyboardFixture, ASecretsCharactersAreLayoutStrokesAndNeverFreeText) {
  EXPECT_TRUE(keyboard.typeSecretCharacter(U'a'));
  EXPECT_TRUE(keyboard.typeSecretCharacter(U'B'));
  EXPECT_EQ(sink.events.size(), 4u);
  // This sink binds no keys: what the layout lacks is refused unposted.
  for (char32_t c : {U'\u20ac', U'\n', U'\t', char32_t(0xD800)}) EXPECT_FALSE(keyboard.typeSecretCharacter(c)) << std::uint32_t(c);
  EXPECT_EQ(sink.events.size(), 4u);
  EXPECT_TRUE(unicodeChunks().empty());
  layouts.map.reset();
  // Without a layout there are no strokes, so even a plain letter is refused.
  EXPECT_FALSE(keyboard.typeSecretCharacter(U'a'));
}

TEST_F(KeyboardFixture, MessagesDriveTheRepeater) {
  desktop_test::ManualScheduler scheduler;
  input::KeyRepeater repeater(scheduler, [&](SpecialKey k, KeyModifiers m) { keyboard.postRepeat(k, m); });
  input::applyKeyboardMessage(keyboard, repeater,
                              protocol::ProtocolMessage::specialKey({SpecialKey::delete_, KeyModifiers{}, true}));
  EXPECT_EQ(repeater.heldKey(), SpecialKey::delete_);
  // Text ends the running repeat before it is typed, so the second that passes below, well beyond
  // the first repeat delay, adds nothing.
  input::applyKeyboardMessage(keyboard, repeater, protocol::ProtocolMessage::textInput({"b"}));
  EXPECT_EQ(repeater.heldKey(), std::nullopt);
  scheduler.advance(1'000'000'000);
  EXPECT_EQ(sink.events.size(), 3u);  // delete down, b down, b up; no repeat

  input::applyKeyboardMessage(keyboard, repeater,
                              protocol::ProtocolMessage::specialKey({SpecialKey::upArrow, KeyModifiers{}, true}));
  input::releaseHeldKey(keyboard, repeater, SpecialKey::upArrow);
  EXPECT_EQ(repeater.heldKey(), std::nullopt);
  // Releasing a held key must do both: end the repeat and post the key up, or the desktop would
  // still see the key as down.
  EXPECT_EQ(sink.events.back(), (KeyEvent{1000 + 8, false, {}, false, {}}));
}

}  // namespace
