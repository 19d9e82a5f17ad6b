#pragma once
// A real headless GNOME desktop of the test's own: mutter on one virtual
// monitor in a desktop rig, and the desktop portal with its GNOME backend,
// whose own dialog the test answers by typing into it through mutter's
// remote-desktop API.
#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/portal/desktop_rig.hpp"

namespace testsupport {

class GnomeSession {
 public:
  GnomeSession() = default;
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // Empty once everything serves; otherwise what is missing or did not
  // come up (a missing program is a reason to skip).
  std::string start(int width, int height);
  // A program the session needs is not installed.
  bool missingProgram() const { return rig_.missingProgram(); }

  // A program's environment inside this desktop.
  std::map<std::string, std::string> environment() const;
  void enter(std::map<std::string, std::string>& environment) const;
  Child launch(const std::vector<std::string>& argv) const { return rig_.launch(argv); }
  const std::optional<Account>& account() const { return rig_.account(); }
  const std::string& busAddress() const { return rig_.busAddress(); }
  const std::string& runtimeDir() const { return rig_.runtimeDir(); }

  // Keys through mutter's own remote-desktop session, evdev codes; a chord
  // is held together ("56+31" is Alt+S).
  bool press(const std::vector<std::string>& chords);
  // The owner's answers in the portal's dialog: the monitor chosen, with
  // or without "Allow remote interaction", and Share; or Cancel.
  bool share(bool allowRemoteInteraction);

  // The compositor killed outright, or stopped (it answers nothing more).
  void killCompositor();
  void freezeCompositor();

 private:
  DesktopRig rig_;
  Child mutter_;
  std::string keySession_;
};

}  // namespace testsupport
