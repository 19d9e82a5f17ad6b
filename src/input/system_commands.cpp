/*
 * Translates a phone's system command into an action and carries it out. The translation is a pure
 * function returning a variant, and the dispatcher routes each alternative either to the keyboard
 * injector or to one method of the platform's actions. Keeping the two apart lets the mapping be
 * examined without posting a key or requesting a power change. A new command needs a case in both
 * its name table and the mapping.
 */
#include "input/system_commands.hpp"

namespace input {

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// missing case. The final return covers values outside the enumeration. The results are string
// literals, which callers need not free.
const char* describe(SystemCommand command) {
  switch (command) {
    case SystemCommand::missionControl: return "missionControl";
    case SystemCommand::launchpad: return "launchpad";
    case SystemCommand::spotlight: return "spotlight";
    case SystemCommand::appSwitcher: return "appSwitcher";
    case SystemCommand::showDesktop: return "showDesktop";
    case SystemCommand::lockScreen: return "lockScreen";
    case SystemCommand::sleep: return "sleep";
    case SystemCommand::mute: return "mute";
    case SystemCommand::volumeUp: return "volumeUp";
    case SystemCommand::volumeDown: return "volumeDown";
    case SystemCommand::playPause: return "playPause";
    case SystemCommand::previousTrack: return "previousTrack";
    case SystemCommand::nextTrack: return "nextTrack";
    case SystemCommand::restart: return "restart";
    case SystemCommand::shutdown: return "shutdown";
  }
  return "unknown";
}

const char* describe(MediaKey key) {
  switch (key) {
    case MediaKey::mute: return "mute";
    case MediaKey::volumeUp: return "volumeUp";
    case MediaKey::volumeDown: return "volumeDown";
    case MediaKey::playPause: return "playPause";
    case MediaKey::previousTrack: return "previousTrack";
    case MediaKey::nextTrack: return "nextTrack";
  }
  return "unknown";
}

const char* describe(PowerAction action) {
  switch (action) {
    case PowerAction::lockScreen: return "lockScreen";
    case PowerAction::sleep: return "sleep";
    case PowerAction::restart: return "restart";
    case PowerAction::shutdown: return "shutdown";
  }
  return "unknown";
}

// Chooses by the type of the returned value: a key chord, a media key and a power action become
// different variant alternatives. The names match across the enumerations, but their numeric
// values need not, so each command is mapped by hand instead of cast.
SystemCommandAction systemCommandAction(SystemCommand command) {
  switch (command) {
    // Overviews, the launcher and search differ per desktop, with no common
    // key or EWMH request to reach them: the shell is asked by name.
    case SystemCommand::missionControl: return ShellView::overview;
    case SystemCommand::launchpad: return ShellView::applications;
    case SystemCommand::spotlight: return ShellView::search;
    case SystemCommand::appSwitcher: return KeyChord{SpecialKey::tab, KeyModifiers::option};  // Alt-Tab
    case SystemCommand::showDesktop: return ShowDesktop{};
    case SystemCommand::lockScreen: return PowerAction::lockScreen;
    case SystemCommand::sleep: return PowerAction::sleep;
    case SystemCommand::restart: return PowerAction::restart;
    case SystemCommand::shutdown: return PowerAction::shutdown;
    case SystemCommand::mute: return MediaKey::mute;
    case SystemCommand::volumeUp: return MediaKey::volumeUp;
    case SystemCommand::volumeDown: return MediaKey::volumeDown;
    case SystemCommand::playPause: return MediaKey::playPause;
    case SystemCommand::previousTrack: return MediaKey::previousTrack;
    case SystemCommand::nextTrack: return MediaKey::nextTrack;
  }
  // Reached only by a value that no case handles; the dispatcher then reports it as unavailable.
  return Unavailable{};
}

// Exactly one branch runs, since the variant holds one alternative at a time. For example,
// volumeUp maps to a MediaKey, fails the chord test and is posted as a media key.
void performSystemCommand(SystemCommand command, KeyboardInjector& keyboard, SystemActions& actions) {
  // A named local, because the pointers that get_if returns below point into it.
  const auto action = systemCommandAction(command);
  if (auto* chord = std::get_if<KeyChord>(&action)) {
    keyboard.postSpecialKeyTap(chord->key, chord->modifiers);
  } else if (auto* key = std::get_if<MediaKey>(&action)) {
    actions.postMediaKey(*key);
  } else if (auto* power = std::get_if<PowerAction>(&action)) {
    actions.requestPower(*power);
  } else if (std::holds_alternative<ShowDesktop>(action)) {
    actions.toggleShowDesktop();
  } else if (auto* view = std::get_if<ShellView>(&action)) {
    // The command travels along with the view because the default implementation reports it as
    // unavailable.
    actions.openShellView(*view, command);
  } else {
    // The remaining alternative is Unavailable; one added to the variant without its own branch
    // would end up here too.
    actions.reportUnavailable(command);
  }
}

}  // namespace input
