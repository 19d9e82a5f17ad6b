#pragma once
// A real headless GNOME desktop of the test's own: a session bus with no
// services to start on demand (so no keyring or prompt of the machine's
// answers), PipeWire with WirePlumber, mutter on one virtual monitor, and
// the desktop portal with its GNOME backend, whose own dialog the test
// answers by typing into it through mutter's remote-desktop API.
#include <systemd/sd-bus.h>

#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"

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
  bool missingProgram() const { return missingProgram_; }

  // A program's environment inside this desktop.
  std::map<std::string, std::string> environment() const;
  void enter(std::map<std::string, std::string>& environment) const;
  const std::string& busAddress() const { return busAddress_; }
  const std::string& runtimeDir() const { return runtimeDir_; }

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
  Child launch(const std::vector<std::string>& argv);

  std::string runtimeDir_;
  std::string busAddress_;
  bool missingProgram_ = false;
  Child bus_;
  Child pipewire_;
  Child wireplumber_;
  Child mutter_;
  Child portalBackend_;
  Child portal_;
  sd_bus* client_ = nullptr;
  std::string keySession_;
};

}  // namespace testsupport
