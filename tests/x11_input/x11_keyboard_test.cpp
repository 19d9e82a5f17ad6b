/*
 * Types through the keyboard injector into an Xvfb server and checks what a probe client receives
 * as X key events. Each test goes from the injector through the X11 keyboard to the server, then
 * collects the probe's events and compares keysyms, text or counts. Some tests also ask the server
 * about its own state, such as whether a key auto-repeats or a keysym is bound. The layout is set
 * to US before the keyboard object is created, because several expectations depend on it.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "platform/linux/x11_input/asio_input_scheduler.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"
#include "platform/linux/x11_input/x11_system_actions.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using input::KeyModifiers;
using input::SpecialKey;
using x11input_test::ProbeEvent;

constexpr unsigned long keysymBackSpace = 0xff08, keysymReturn = 0xff0d, keysymShiftL = 0xffe1;

// Members are destroyed in reverse order, so the injector goes before the keyboard it uses, and
// the Xvfb server goes last. The order of declaration has to stay that way.
struct KeyboardOnXvfb : ::testing::Test {
  x11input_test::Xvfb xvfb;
  std::unique_ptr<x11input_test::Probe> probe;
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  std::unique_ptr<platform::x11input::X11Keyboard> keys;
  std::unique_ptr<input::KeyboardInjector> keyboard;

  // A skip or a failed ASSERT here keeps the test body from running, so the bodies use the
  // pointers without checking them.
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_EQ(x11input_test::run({"setxkbmap", "-display", xvfb.name(), "us"}), 0);
    probe = std::make_unique<x11input_test::Probe>(xvfb.name());
    ASSERT_TRUE(probe->ok());
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    ASSERT_TRUE(display);
    keys = platform::x11input::X11Keyboard::create(*display);
    ASSERT_TRUE(keys);
    // One X11Keyboard fills both roles the injector asks for.
    keyboard = std::make_unique<input::KeyboardInjector>(*keys, *keys);
  }

  // Keeps presses only, so a stroke counts once and not again for its release. The skipped keysym
  // is for a modifier pressed along the way: "Ab\nc" also presses Shift_L for the capital.
  static std::vector<ProbeEvent> presses(const std::vector<ProbeEvent>& events, unsigned long skipKeysym = 0) {
    std::vector<ProbeEvent> out;
    for (const auto& e : events)
      if (e.kind == ProbeEvent::Kind::keyPress && e.keysym != skipKeysym) out.push_back(e);
    return out;
  }
};

TEST_F(KeyboardOnXvfb, AHeldKeyIsListedUntilReleasedAndAListLeftByACrashIsUndoneAtStart) {
  // mkdtemp overwrites the X's in place, so the name must be a writable array.
  char name[] = "/tmp/held-keys-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(name);
  const auto repeats = [this] { return x11input_test::serverRepeatsKey(xvfb.name(), keysymBackSpace); };
  auto recorded = platform::x11input::X11Keyboard::create(*display, folder);
  ASSERT_TRUE(recorded);
  const auto code = recorded->defaultKeyCode(SpecialKey::delete_);
  ASSERT_TRUE(code);

  // Pressing the key turns off the server's repeat for it and writes its code to a file in the
  // folder. Releasing it undoes both.
  recorded->postKey(*code, true, {}, false);
  EXPECT_EQ(repeats(), false);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  {
    std::ifstream in(files[0]);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, std::to_string(*code));
  }
  recorded->postKey(*code, false, {}, false);
  EXPECT_EQ(repeats(), true);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  // Letting go of everything at a quit does the same.
  recorded->postKey(*code, true, {}, false);
  EXPECT_TRUE(std::filesystem::exists(files[0]));
  recorded->releaseHeldKeys();
  EXPECT_EQ(repeats(), true);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  // The first keyboard has to be gone before the leftovers are staged, so that only the next
  // create can clear them.
  recorded.reset();

  // What a killed run leaves: the key without repeat and its list, here with
  // lines that are no key code.
  x11input_test::setServerRepeatsKey(xvfb.name(), keysymBackSpace, false);
  // The one real code sits between bad lines, so reading must carry on past them. X key codes run
  // from 8 to 255, which rules out 4096, -3 and also 7.
  std::ofstream(files[0]) << "junk\n" << *code << "\n4096\n-3\n\n7\n";
  recorded = platform::x11input::X11Keyboard::create(*display, folder);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(repeats(), true);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  recorded.reset();
  std::filesystem::remove_all(folder);
}

TEST_F(KeyboardOnXvfb, TextArrivesAsStrokesOfTheLayout) {
  keyboard->typeText("Ab\nc");
  auto events = presses(probe->collect(500ms), keysymShiftL);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, "A");
  EXPECT_EQ(events[1].text, "b");
  EXPECT_EQ(events[2].keysym, keysymReturn);
  EXPECT_EQ(events[3].text, "c");
}

TEST_F(KeyboardOnXvfb, UntypableTextGoesThroughASpareKeyAndASecretsBindingGoesWithIt) {
  keyboard->typeText("é€");
  auto events = presses(probe->collect(500ms));
  ASSERT_EQ(events.size(), 2u);
  // A Latin-1 character's keysym is its code point, here 0xe9. Others add 0x01000000 to it, so
  // 0x20ac becomes 0x10020ac.
  EXPECT_EQ(events[0].keysym, 0xe9u);       // eacute
  EXPECT_EQ(events[1].keysym, 0x10020acu);  // U+20AC
  EXPECT_TRUE(x11input_test::keysymBound(xvfb.name(), 0xe9)) << "free text keeps its binding for the next time";

  // A secret's "é" is one press carrying that character; once the secret
  // has been typed no key stands for it any more.
  ASSERT_TRUE(keyboard->typeSecretCharacter(U'\u00e9'));
  events = presses(probe->collect(500ms));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].keysym, 0xe9u);
  keyboard->endSecret();
  // The binding goes even though free text had used it earlier, while the euro sign, which was not
  // part of the secret, keeps its own.
  EXPECT_FALSE(x11input_test::keysymBound(xvfb.name(), 0xe9));
  EXPECT_TRUE(x11input_test::keysymBound(xvfb.name(), 0x10020ac));
}

TEST_F(KeyboardOnXvfb, ShortcutsPostTheModifierKeys) {
  keyboard->postSpecialKeyTap(SpecialKey::c, KeyModifiers::command);
  auto events = probe->collect(300ms);
  // Modifiers are not filtered out here, because the test is about Control going down before the
  // letter.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].keysym, 0xffe3u);  // Control_L
  EXPECT_EQ(events[1].keysym, 'c');
}

TEST_F(KeyboardOnXvfb, LayoutMapFollowsTheCurrentLayout) {
  // Key codes name positions: 38 is where a US layout has "a", and 24 is where it has "q" and a
  // French one has "a".
  EXPECT_EQ(keyboard->keyCode(SpecialKey::a), 38);
  ASSERT_EQ(x11input_test::run({"setxkbmap", "-display", xvfb.name(), "fr"}), 0);
  // The new layout may reach the keyboard object after setxkbmap has returned, so the map is read
  // only once the key code has changed.
  ASSERT_TRUE(x11input_test::waitFor([&] { return keyboard->keyCode(SpecialKey::a) == 24; }));
  const auto* map = keyboard->currentLayout();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->strokes.at("a").keyCode, 24);  // the US q position
  EXPECT_EQ(map->strokes.at("@").modifiers, KeyModifiers::option);  // AltGr level
  keyboard->typeText("@");
  auto events = presses(probe->collect(500ms), 0xfe03);  // ISO_Level3_Shift
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "@");
}

TEST_F(KeyboardOnXvfb, HeldDeleteRepeatsAtTheRepeaterRateOnlyAndStops) {
  // The repeater's timers run only while io.run_for is running. Time spent in the probe's collect
  // therefore adds no repeats.
  boost::asio::io_context io;
  platform::x11input::AsioInputScheduler scheduler(io.get_executor());
  input::KeyRepeater repeater(scheduler, [&](SpecialKey k, KeyModifiers m) { keyboard->postRepeat(k, m); });
  input::applyKeyboardMessage(*keyboard, repeater,
                              protocol::ProtocolMessage::specialKey({SpecialKey::delete_, KeyModifiers{}, true}));
  io.run_for(2000ms);
  input::applyKeyboardMessage(*keyboard, repeater,
                              protocol::ProtocolMessage::specialKey({SpecialKey::delete_, KeyModifiers{}, false}));
  io.run_for(200ms);
  const auto held = presses(probe->collect(300ms));
  // One press plus repeats every 50 ms after 400 ms: about 33. The server's
  // own auto-repeat on top would roughly double it.
  EXPECT_GE(held.size(), 20u);
  // (2000 - 400) / 50 gives 32 repeats plus the first press. The bounds leave room for a slow
  // machine but stay under the 66 or so of a doubled rate.
  EXPECT_LE(held.size(), 45u);
  for (const auto& e : held) EXPECT_EQ(e.keysym, keysymBackSpace);
  // Longer than the 400 ms initial delay, so a timer that survived the release would fire within
  // it.
  io.run_for(600ms);
  EXPECT_TRUE(presses(probe->collect(300ms)).empty());
}

TEST_F(KeyboardOnXvfb, MediaKeysArriveAsXF86Keys) {
  platform::x11input::X11SystemActions actions(*display, *keys, nullptr);
  input::performSystemCommand(input::SystemCommand::playPause, *keyboard, actions);
  input::performSystemCommand(input::SystemCommand::volumeUp, *keyboard, actions);
  auto events = presses(probe->collect(400ms));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].keysym, 0x1008FF14u);
  EXPECT_EQ(events[1].keysym, 0x1008FF13u);
}

}  // namespace
