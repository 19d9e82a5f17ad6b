#pragma once
// A real headless KDE Plasma compositor of the test's own: kwin_wayland on
// one virtual output in a desktop rig, and the desktop portal with its KDE
// backend.
#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/portal/desktop_rig.hpp"

namespace testsupport {

class KdeSession {
 public:
  KdeSession() = default;
  ~KdeSession();
  KdeSession(const KdeSession&) = delete;
  KdeSession& operator=(const KdeSession&) = delete;

  // Empty once everything serves; otherwise what is missing or did not
  // come up (a missing program is a reason to skip).
  std::string start(int width, int height);
  bool missingProgram() const { return rig_.missingProgram(); }

  std::map<std::string, std::string> environment() const { return rig_.environment(); }
  void enter(std::map<std::string, std::string>& environment) const;
  Child launch(const std::vector<std::string>& argv) const { return rig_.launch(argv); }
  const std::optional<Account>& account() const { return rig_.account(); }

  void killCompositor();

 private:
  DesktopRig rig_;
  Child kwin_;
};

}  // namespace testsupport
