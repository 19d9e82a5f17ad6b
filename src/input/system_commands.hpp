#pragma once
// System commands from the phone, carried out with the nearest desktop
// equivalent: key chords, media keys, the login manager, the desktop shell's
// own views, or an honest "unavailable" in the log.
#include <cstdint>
#include <variant>

#include "input/keyboard_posting.hpp"
#include "protocol/payloads/system.hpp"

namespace input {

using protocol::SystemCommand;

enum class MediaKey { mute, volumeUp, volumeDown, playPause, previousTrack, nextTrack };
enum class PowerAction { lockScreen, sleep, restart, shutdown };
// What the desktop shell itself shows: the window overview, the grid of
// applications, its search.
enum class ShellView { overview, applications, search };

const char* describe(SystemCommand command);
const char* describe(MediaKey key);
const char* describe(PowerAction action);

// The platform's side of system commands. Each call returns at once; the
// outcome (and any failure) goes to the log.
class SystemActions {
 public:
  virtual ~SystemActions() = default;
  virtual void postMediaKey(MediaKey key) = 0;
  // Through the login manager, off the host thread, with a time limit.
  virtual void requestPower(PowerAction action) = 0;
  virtual void toggleShowDesktop() = 0;
  // Through the session's shell, off the host thread; `command` names it in
  // the log. Where no shell can be asked, it is reported unavailable.
  virtual void openShellView(ShellView, SystemCommand command) { reportUnavailable(command); }
  // A command with no equivalent here: logged, nothing else.
  virtual void reportUnavailable(SystemCommand command) = 0;
};

struct KeyChord {
  SpecialKey key;
  KeyModifiers modifiers;
  bool operator==(const KeyChord&) const = default;
};
struct ShowDesktop {
  bool operator==(const ShowDesktop&) const = default;
};
struct Unavailable {
  bool operator==(const Unavailable&) const = default;
};
using SystemCommandAction = std::variant<KeyChord, MediaKey, PowerAction, ShowDesktop, ShellView, Unavailable>;

SystemCommandAction systemCommandAction(SystemCommand command);

// `SystemCommand.perform`.
void performSystemCommand(SystemCommand command, KeyboardInjector& keyboard, SystemActions& actions);

}  // namespace input
